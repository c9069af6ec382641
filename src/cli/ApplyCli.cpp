#include "cli/ApplyCli.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "cli/DatNotes.h"
#include "cli/EdcOptions.h"
#include "cli/FormatCli.h"
#include "cli/FormatNames.h"
#include "cli/TrackLayout.h"
#include "engine/image/Images.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/ppfops/Apply.h"

namespace tolvane::cli {

namespace {

// The kind of the image, by its bytes; a file that could not be opened is left to the apply to report.
const engine::image::ImageKind& kindOfImage(const std::optional<engine::File>& image) {
    return image ? engine::image::kindOf(*image) : engine::image::plainFile();
}

// Whether the image's patched disc goes into files of its kind (a CUE sheet's track files): in place, or into a copy
// whose name asks for its kind.
bool filesOutput(const engine::image::ImageKind& input, const std::string& output) {
    return input.writeFiles != nullptr && (output.empty() || &engine::image::kindForOutput(output, input) == &input);
}

// Refuses a copy whose name asks for a kind of image that the input's patched disc is not written as: a BIN under
// that name (an ECM image's disc named .cue).
void refuseMisnamedCopy(const std::string& path, const std::optional<engine::File>& image, const std::string& output) {
    const engine::image::ImageKind& input = kindOfImage(image);
    if (engine::image::writtenKind(input, path, output) != nullptr || input.name == "CHD" ||
        engine::image::isPlainFile(input) || filesOutput(input, output) ||
        engine::image::isPlainFile(engine::image::kindForOutput(output, engine::image::plainFile()))) {
        return;
    }
    const bool sheet = input.name == "CUE";
    throw engine::EngineError(engine::quoted(path) + (sheet ? " is a CUE sheet" : " is an ECM image") +
                                  ", whose patched disc is written as one BIN (-o OUT.bin)" +
                                  (sheet ? ", as a new sheet with its track files (-o OUT.cue)" : "") +
                                  ", as an ECM image (-o OUT.ecm) or as a CHD (-o OUT.chd), not as a new " +
                                  (sheet ? "image of that name" : "CUE sheet") + ". Nothing was written.",
                              engine::EngineError::Kind::General, engine::EngineError::Changes::None);
}

// Finishes the moves of an apply onto a sheet's files (in place, or a new sheet at `target`) that was killed once
// it had committed to them, before anything reads the sheet.
void finishInterrupted(const std::string& target) {
    if (const auto moved = engine::image::finishInterruptedWrite(target)) {
        std::cout << "An earlier apply that wrote the files of " << engine::quoted(target)
                  << " did not finish; finished it (" << *moved << (*moved == 1 ? " file" : " files")
                  << " moved into place).\n";
    }
}

// Whether both name one file that is there.
bool sameFile(const std::string& a, const std::string& b) {
    engine::FileId first;
    engine::FileId second;
    return engine::identify(a, first) && engine::identify(b, second) && first == second;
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
                           formatNamesThat(&engine::FormatAbilities::forcedApply, "and") +
                           ": write past failed checks, with -o too");
    options().add_flag(
        "--undo", m_undo,
        "write the PPF 3.0 patch's undo data instead of its patch data, to undo it on the patched image");
    addFixEdcOption(options(), m_fixEdc);
    addTrackOption(options(), m_track);
    addDatOption(options(), m_dats);
}

int ApplyCli::run() {
    finishInterrupted(m_output.empty() ? m_image : m_output);
    const std::optional<engine::File> patch = openInput(m_patch);
    const engine::FormatDescriptor& format = patchFormatOf(patch);
    // In place, the file that tells the image's kind is the one a PPF patch patches byte by byte.
    std::optional<engine::File> image = m_output.empty() ? openImageToPatch(m_image) : openInput(m_image);
    refuseMisreadImage(m_image, image, format);
    // A patch made for one track's file patches that file alone, as a BIN.
    const std::string layout = patchedLayout(m_image, image, patch, format, m_track);
    // A sheet's or an ECM image's patched disc is a BIN, which would replace the image or take its kind's name.
    if (!m_output.empty() && !sameFile(m_output, layout)) {
        refuseMisnamedCopy(layout, image, m_output);
    } else if (image) {
        // An image whose kind writes itself anew (a CHD, an ECM image) or its own files (a CUE sheet) is patched in
        // place through that writer.
        const engine::image::ImageKind& kind = kindOfImage(image);
        if (kind.write == nullptr && kind.writeFiles == nullptr) {
            engine::refuseUnwritableInPlace(layout, *image);
        }
    } else {
        engine::refuseUnwritableInPlace(layout);
    }
    // Loaded before anything is written, so that a DAT that cannot be read refuses the command with nothing changed.
    const std::unique_ptr<engine::dat::Catalog> catalog = knownDats(m_dats);
    const engine::ApplyRequest request{.image = layout,
                                       .patch = m_patch,
                                       .output = m_output,
                                       .force = m_force,
                                       .undo = m_undo,
                                       .fixEdc = m_fixEdc && format.can.sectorFix,
                                       .patchFile = handed(patch),
                                       .imageFile = handed(image)};
    engine::ApplyResult done;
    int status = 0;
    try {
        status = applyWith(request, format, &done);
    } catch (const engine::EngineError& e) {
        // A PPF apply in place refuses a misfit by throwing; the words of a wrong source follow its message.
        if (!catalog || e.kind() != engine::EngineError::Kind::General) {
            throw;
        }
        std::cerr << "tolvane-cli: " << e.what() << '\n';
        noteWrongSource(request, format, {}, *catalog);
        return 1;
    }
    if (catalog && status == 0) {
        noteRestoredDump(done, m_output.empty() ? layout : m_output, m_undo, *catalog);
    } else if (catalog) {
        noteWrongSource(request, format, done.checks, *catalog);
    }
    if (m_fixEdc && !format.can.sectorFix) {
        std::cerr << "tolvane-cli: warning: --fix-edc works with "
                  << formatNamesThat(&engine::FormatAbilities::sectorFix, "and")
                  << " patches only; no EDC/ECC was recomputed.\n";
    }
    return status;
}

}  // namespace tolvane::cli
