#include "cli/ApplyCli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <iostream>

#include "cli/EdcOptions.h"
#include "cli/FormatCli.h"
#include "cli/FormatNames.h"
#include "cli/TerminalProgress.h"
#include "engine/image/Images.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/ops/Apply.h"
#include "engine/ops/ChdApply.h"
#include "engine/ops/ImageCheck.h"
#include "engine/ppf/PatchLayout.h"

namespace tolvane::cli {

namespace {

std::string summary(const engine::ApplySummary& s) {
    std::string text = std::to_string(s.records) + (s.records == 1 ? " record, " : " records, ") +
                       std::to_string(s.dataBytes) +
                       (s.bytes == engine::ApplyBytes::Undo ? " bytes of undo data" : " bytes of data");
    if (s.sizeAfter > s.sizeBefore) {
        text +=
            "; the image grew from " + std::to_string(s.sizeBefore) + " to " + std::to_string(s.sizeAfter) + " bytes";
    }
    return text;
}

// What --fix-edc did, or that it found no raw CD image to do it on.
void noteCodes(const engine::ApplySummary& s, bool asked) {
    noteFixedCodes(asked, s.fixedCodes, s.codesRecomputed, s.codesLeftAsFound);
}

void noteGrowth(const engine::ApplySummary& s) {
    if (s.undoMayLeaveGrowth()) {
        std::cout << "Note: the patch writes up to the image's last byte. If applying it made the image longer, "
                     "the undo could not take that back: PPF cannot shrink an image, so it keeps its "
                  << s.sizeAfter << " bytes.\n";
    }
}

// The kind of the image, by its bytes; a file that cannot be opened is left to the apply to report.
const engine::image::ImageKind& kindOfImage(const std::string& image) {
    try {
        return engine::image::kindOf(engine::File::openForReading(image));
    } catch (const engine::EngineError&) {
        return engine::image::plainFile();
    }
}

// Whether the image's kind writes a patched disc as a new image of its own (a CHD).
bool isPacked(const std::string& image) {
    return kindOfImage(image).write != nullptr;
}

// Whether the copy at `output` is written as an image of the input's kind rather than as the disc's bytes.
bool packedOutput(const std::string& image, const std::string& output) {
    const engine::image::ImageKind& input = kindOfImage(image);
    return input.write != nullptr && &engine::image::kindForOutput(output, input) == &input;
}

// Refuses a copy whose name asks for a kind of image that the input's patched disc is not written as: a BIN under
// that name (a CUE sheet's or an ECM image's disc named .cue, .ecm or .chd).
void refuseMisnamedCopy(const std::string& image, const std::string& output) {
    const engine::image::ImageKind& input = kindOfImage(image);
    if (input.write != nullptr || engine::image::isPlainFile(input) ||
        engine::image::isPlainFile(engine::image::kindForOutput(output, engine::image::plainFile()))) {
        return;
    }
    const bool sheet = input.name == "CUE";
    throw engine::EngineError(engine::quoted(image) + (sheet ? " is a CUE sheet" : " is an ECM image") +
                                  ", whose patched disc is written as one BIN (-o OUT.bin), not as a new " +
                                  (sheet ? "sheet with its track files" : "ECM image") +
                                  " nor as a CHD. Nothing was written.",
                              engine::EngineError::Kind::General, engine::EngineError::Changes::None);
}

// Whether both name one file that is there.
bool sameFile(const std::string& a, const std::string& b) {
    engine::FileId first;
    engine::FileId second;
    return engine::identify(a, first) && engine::identify(b, second) && first == second;
}

engine::ApplyBytes bytesFor(bool undo) {
    return undo ? engine::ApplyBytes::Undo : engine::ApplyBytes::Patch;
}

}  // namespace

ApplyCli::ApplyCli(CLI::App& parent)
    : Command(parent, "apply", "Apply a " + formatNames("or") + " patch (a source or a reverse one) to an image",
              "IMAGE PATCH [-o OUTPUT] [--force] [--undo] [--fix-edc]") {
    options().add_option("IMAGE", m_image, "the image to patch")->required();
    options().add_option("PATCH", m_patch, "the patch (" + formatNamesWithVersions("or") + ")")->required();
    options()
        .add_option("-o,--output", m_output, "write a patched copy here and leave IMAGE alone")
        ->check(CLI::Validator([](const std::string& v) { return v.empty() ? "-o needs a file name" : ""; }, "FILE"));
    options().add_flag("--force", m_force,
                       "patch in place even when the image does not fit the patch; " +
                           formatNamesWithEntryPoints("and") + ": write past failed checks, with -o too");
    options().add_flag(
        "--undo", m_undo,
        "write the PPF 3.0 patch's undo data instead of its patch data, to undo it on the patched image");
    addFixEdcOption(options(), m_fixEdc);
}

int ApplyCli::run() {
    const engine::FormatDescriptor* format = patchFormatOf(m_patch);
    refuseMisreadImage(m_image, format);
    if (format != nullptr && format->run != nullptr) {
        // A sheet's or an ECM image's patched disc is a BIN, which would replace the image or take its kind's name.
        if (m_output.empty() || sameFile(m_output, m_image)) {
            engine::refuseUnwritableInPlace(m_image);
        } else {
            refuseMisnamedCopy(m_image, m_output);
        }
        return applyWith({m_image, m_patch, m_output, m_force, m_undo, m_fixEdc}, *format);
    }
    return m_output.empty() ? inPlace() : toCopy();
}

int ApplyCli::toCopy() {
    // A copy named as a sheet or a CHD would be a BIN under that name.
    refuseMisnamedCopy(m_image, m_output);
    if (m_undo) {
        // A patch that cannot be undone is refused before any warning about the image.
        engine::requireUndoData(engine::readPatch(engine::File::openForReading(m_patch)).shape, m_patch);
    }
    // The image stays as it is, so a misfit is only worth a warning.
    try {
        const engine::ImageFit fit = engine::checkImageFor(m_patch, m_image, bytesFor(m_undo));
        warn(m_undo ? engine::undoProblems(fit) : fit.problems());
    } catch (const engine::EngineError&) {
        // The apply below reports what is wrong with the files.
    }
    TerminalProgress progress(m_undo ? "Undoing" : "Applying");
    const engine::ApplySummary result = [&] {
        try {
            // A CHD gives a CHD where the copy's name says so, else the BIN it holds.
            if (packedOutput(m_image, m_output)) {
                return engine::applyToChd(m_image, m_patch, m_output, progress, bytesFor(m_undo), false, m_fixEdc);
            }
            return engine::applyToCopy(m_image, m_patch, m_output, progress, bytesFor(m_undo), m_fixEdc);
        } catch (const engine::EngineError& e) {
            if (e.kind() == engine::EngineError::Kind::OutputIsImage) {
                throw engine::EngineError(std::string(e.what()) + " Leave out -o to patch it in place.", e.kind());
            }
            throw;
        }
    }();
    progress.finish();
    std::cout << "Wrote the " << (m_undo ? "undone" : "patched") << " copy " << engine::quoted(m_output) << ": "
              << summary(result) << ".\n";
    noteCodes(result, m_fixEdc);
    noteGrowth(result);
    return 0;
}

int ApplyCli::inPlace() {
    if (isPacked(m_image)) {
        return chdInPlace();
    }
    engine::InPlaceApply apply(m_image, m_patch, bytesFor(m_undo));
    if (const auto rollback = apply.rollBackInterrupted()) {
        std::cout << "An earlier apply"
                  << (rollback->patchName.empty() ? "" : std::string(" of ") + engine::quoted(rollback->patchName))
                  << " on " << engine::quoted(m_image);
        if (rollback->changedNothing()) {
            std::cout << " did not finish, but the image holds what it held before that apply; its undo data was "
                         "removed.\n";
        } else {
            std::cout << " did not finish; rolled the image back (" << rollback->bytes << " bytes put back, size "
                      << rollback->restoredSize << " bytes).\n";
        }
    }

    const engine::ImageFit fit = apply.check();
    const std::vector<std::string> problems = m_undo ? engine::undoProblems(fit) : fit.problems();
    if (!problems.empty()) {
        warn(problems);
        if (!m_force) {
            if (m_undo) {
                std::cerr << "tolvane-cli: the image is not the one the patch made, so it was not changed; use "
                             "--force to write the undo data all the same, or -o to write an undone copy.\n";
            } else {
                std::cerr << "tolvane-cli: the image does not fit the patch, so it was not changed; use --force to "
                             "patch it all the same, or -o to write a patched copy.\n";
            }
            return 1;
        }
    }

    TerminalProgress progress(m_undo ? "Undoing" : "Applying");
    // Said only once it is true: a failure before this changes nothing, and says so.
    const engine::ApplySummary result = apply.apply(
        progress,
        [&] {
            progress.finish();
            std::cout << "Keeping undo data in " << engine::quoted(apply.journal())
                      << " while patching; if this run is interrupted, the next \"tolvane-cli apply\" on the image "
                      << "rolls it back." << std::endl;
        },
        m_fixEdc);
    progress.finish();
    std::cout << (m_undo ? "Undid the patch on " : "Patched ") << engine::quoted(m_image)
              << " in place: " << summary(result) << ".\n";
    noteCodes(result, m_fixEdc);
    noteGrowth(result);
    return 0;
}

// A CHD is patched in place through a new image that replaces it once complete: nothing to roll back, so no
// undo data beside it; whether the image fits is decided as for a BIN.
int ApplyCli::chdInPlace() {
    if (m_undo) {
        engine::requireUndoData(engine::readPatch(engine::File::openForReading(m_patch)).shape, m_patch);
    }
    const engine::ImageFit fit = engine::checkImageFor(m_patch, m_image, bytesFor(m_undo));
    const std::vector<std::string> problems = m_undo ? engine::undoProblems(fit) : fit.problems();
    if (!problems.empty()) {
        warn(problems);
        if (!m_force) {
            std::cerr << "tolvane-cli: the image does not fit the patch, so it was not changed; use --force to "
                      << (m_undo ? "write the undo data" : "patch it") << " all the same, or -o to write a "
                      << (m_undo ? "undone" : "patched") << " copy.\n";
            return 1;
        }
    }
    TerminalProgress progress(m_undo ? "Undoing" : "Applying");
    const engine::ApplySummary result =
        engine::applyToChd(m_image, m_patch, m_image, progress, bytesFor(m_undo), true, m_fixEdc);
    progress.finish();
    std::cout << (m_undo ? "Undid the patch on " : "Patched ") << engine::quoted(m_image)
              << " in place: " << summary(result) << ".\n";
    noteCodes(result, m_fixEdc);
    return 0;
}

}  // namespace tolvane::cli
