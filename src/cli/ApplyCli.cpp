#include "cli/ApplyCli.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "cli/StopSignals.h"
#include "cli/TerminalProgress.h"
#include "engine/Apply.h"
#include "engine/Error.h"
#include "engine/File.h"
#include "engine/ImageCheck.h"

namespace tolvane::cli {

namespace {

void warn(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        std::cerr << "tolvane-cli: warning: " << line << '\n';
    }
}

std::string summary(const engine::ApplySummary& s) {
    std::string text = std::to_string(s.records) + (s.records == 1 ? " record, " : " records, ") +
                       std::to_string(s.dataBytes) + " bytes of data";
    if (s.sizeAfter > s.sizeBefore) {
        text +=
            "; the image grew from " + std::to_string(s.sizeBefore) + " to " + std::to_string(s.sizeAfter) + " bytes";
    }
    return text;
}

}  // namespace

ApplyCli::ApplyCli(CLI::App& parent)
    : m_app(parent.add_subcommand("apply", "Apply a PPF 2.0 patch (a source or a reverse one) to a disc image")) {
    m_app->add_option("IMAGE", m_image, "the disc image")->required();
    m_app->add_option("PATCH", m_patch, "the PPF 2.0 patch")->required();
    m_app->add_option("-o,--output", m_output, "write a patched copy here and leave IMAGE alone")
        ->check(CLI::Validator([](const std::string& v) { return v.empty() ? "-o needs a file name" : ""; }, "FILE"));
    m_app->add_flag("--force", m_force, "patch in place even when the image does not fit the patch");
}

bool ApplyCli::chosen() const {
    return m_app->parsed();
}

int ApplyCli::run() {
    const StopOnSignals stop;
    try {
        return m_output.empty() ? inPlace() : toCopy();
    } catch (const std::exception& e) {
        std::cerr << "tolvane-cli: " << e.what() << '\n';
        return 1;
    }
}

int ApplyCli::toCopy() {
    // The image stays as it is, so a misfit is only worth a warning.
    try {
        warn(engine::checkImage(m_patch, m_image).problems());
    } catch (const engine::EngineError&) {
        // The apply below reports what is wrong with the files.
    }
    TerminalProgress progress("Applying");
    const engine::ApplySummary result = engine::applyToCopy(m_image, m_patch, m_output, progress);
    progress.finish();
    std::cout << "Wrote the patched copy " << engine::quoted(m_output) << ": " << summary(result) << ".\n";
    return 0;
}

int ApplyCli::inPlace() {
    engine::InPlaceApply apply(m_image, m_patch);
    if (const auto rollback = apply.rollBackInterrupted()) {
        if (rollback->restored) {
            std::cout << "An earlier apply"
                      << (rollback->patchName.empty() ? "" : std::string(" of ") + engine::quoted(rollback->patchName))
                      << " on " << engine::quoted(m_image) << " did not finish; rolled the image back ("
                      << rollback->bytes << " bytes put back, size " << rollback->restoredSize << " bytes).\n";
        } else {
            std::cout << "An earlier apply on " << engine::quoted(m_image)
                      << " was stopped before it changed the image; its unfinished undo data was removed.\n";
        }
    }

    const engine::ImageFit fit = apply.check();
    if (!fit.fits()) {
        warn(fit.problems());
        if (!m_force) {
            std::cerr << "tolvane-cli: the image does not fit the patch, so it was not changed; use --force to "
                         "patch it all the same, or -o to write a patched copy.\n";
            return 1;
        }
    }

    std::cout << "Keeping undo data in " << engine::quoted(apply.journal())
              << " while patching; if this run is interrupted, "
              << "the next \"tolvane-cli apply\" on the image rolls it back." << std::endl;
    TerminalProgress progress("Applying");
    const engine::ApplySummary result = apply.apply(progress);
    progress.finish();
    std::cout << "Patched " << engine::quoted(m_image) << " in place: " << summary(result) << ".\n";
    return 0;
}

}  // namespace tolvane::cli
