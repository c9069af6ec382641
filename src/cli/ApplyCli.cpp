/*
 * Writes a patch's data, or with --undo its undo data, onto a disc image. run() first offers the
 * request to the handlers of other formats, then goes one of two ways: with an output name
 * toCopy() leaves the image alone and treats a misfit as a warning, without one inPlace() changes
 * the image itself and refuses a misfit unless --force is given. In place, a journal of undo data
 * guards the write, and a run that was cut short is rolled back before anything else is done.
 */
#include "cli/ApplyCli.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "cli/OtherFormats.h"
#include "cli/TerminalProgress.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/ops/Apply.h"
#include "engine/ops/ImageCheck.h"
#include "engine/ppf/PatchLayout.h"

namespace tolvane::cli {

namespace {

// Growth is mentioned only when the size went up: 1000 bytes before and 1200 after adds the
// sentence, equal sizes add nothing.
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

void noteGrowth(const engine::ApplySummary& s) {
    if (s.undoMayLeaveGrowth()) {
        std::cout << "Note: the patch writes up to the image's last byte. If applying it made the image longer, "
                     "the undo could not take that back: PPF cannot shrink an image, so it keeps its "
                  << s.sizeAfter << " bytes.\n";
    }
}

engine::ApplyBytes bytesFor(bool undo) {
    return undo ? engine::ApplyBytes::Undo : engine::ApplyBytes::Patch;
}

}  // namespace

ApplyCli::ApplyCli(CLI::App& parent)
    : Command(parent, "apply", "Apply a PPF patch (a source or a reverse one) to a disc image",
              "IMAGE PATCH [-o OUTPUT] [--force] [--undo]") {
    options().add_option("IMAGE", m_image, "the disc image")->required();
    options().add_option("PATCH", m_patch, "the PPF 1.0, 2.0 or 3.0 patch")->required();
    // An empty name has to be refused while parsing. run() takes an empty m_output to mean "in
    // place", so -o "" would otherwise change the very image the user wanted left alone.
    options()
        .add_option("-o,--output", m_output, "write a patched copy here and leave IMAGE alone")
        ->check(CLI::Validator([](const std::string& v) { return v.empty() ? "-o needs a file name" : ""; }, "FILE"));
    options().add_flag("--force", m_force, "patch in place even when the image does not fit the patch");
    options().add_flag(
        "--undo", m_undo,
        "write the PPF 3.0 patch's undo data instead of its patch data, to undo it on the patched image");
}

int ApplyCli::run() {
    // The test is whether a status came back, not what it is: a 0 from another format's handler
    // also ends the command here. Only an empty result lets the patch go on to the PPF code below.
    if (const auto status = routeApply({m_image, m_patch, m_output, m_force, m_undo})) {
        return *status;
    }
    return m_output.empty() ? inPlace() : toCopy();
}

int ApplyCli::toCopy() {
    if (m_undo) {
        // A patch that cannot be undone is refused before any warning about the image.
        engine::requireUndoData(engine::readPatch(engine::File::openForReading(m_patch)).shape, m_patch);
    }
    // The image stays as it is, so a misfit is only worth a warning.
    try {
        // The check is told which bytes will be written, because an undo expects the patched image
        // and a normal apply the unpatched one. An EngineError here is dropped, since it must not
        // stop the run before the apply has made its own attempt.
        const engine::ImageFit fit = engine::checkImageFor(m_patch, m_image, bytesFor(m_undo));
        warn(m_undo ? engine::undoProblems(fit) : fit.problems());
    } catch (const engine::EngineError&) {
        // The apply below reports what is wrong with the files.
    }
    TerminalProgress progress(m_undo ? "Undoing" : "Applying");
    // The lambda is called at once, so that result can be const although its value comes out of a
    // try block.
    const engine::ApplySummary result = [&] {
        try {
            return engine::applyToCopy(m_image, m_patch, m_output, progress, bytesFor(m_undo));
        } catch (const engine::EngineError& e) {
            // The engine's message knows nothing of command-line options, so the advice about -o
            // is added here. The kind is passed on unchanged; errors of other kinds are rethrown
            // as they came.
            if (e.kind() == engine::EngineError::Kind::OutputIsImage) {
                throw engine::EngineError(std::string(e.what()) + " Leave out -o to patch it in place.", e.kind());
            }
            throw;
        }
    }();
    progress.finish();
    std::cout << "Wrote the " << (m_undo ? "undone" : "patched") << " copy " << engine::quoted(m_output) << ": "
              << summary(result) << ".\n";
    noteGrowth(result);
    return 0;
}

int ApplyCli::inPlace() {
    engine::InPlaceApply apply(m_image, m_patch, bytesFor(m_undo));
    // This has to come before check(). An interrupted run may have left the image half patched,
    // and the fit must be judged on the restored bytes. The rollback stands even if the new patch
    // is then refused.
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
    // The problems are printed with --force too; the flag only skips the refusal. Returning here
    // means apply() was never called, so this patch has written nothing.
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
    const engine::ApplySummary result = apply.apply(progress, [&] {
        // The progress display is ended first so that the message gets a line of its own.
        // std::endl also flushes, which puts the journal's name on the screen before patching goes
        // on; a killed process would lose text still sitting in the buffer.
        progress.finish();
        std::cout << "Keeping undo data in " << engine::quoted(apply.journal())
                  << " while patching; if this run is interrupted, the next \"tolvane-cli apply\" on the image "
                  << "rolls it back." << std::endl;
    });
    progress.finish();
    std::cout << (m_undo ? "Undid the patch on " : "Patched ") << engine::quoted(m_image)
              << " in place: " << summary(result) << ".\n";
    noteGrowth(result);
    return 0;
}

}  // namespace tolvane::cli
