#include "cli/ReverseCli.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "cli/TerminalProgress.h"
#include "commands/ReverseCommand.h"
#include "engine/chd/OpenImage.h"
#include "engine/io/File.h"
#include "engine/ops/ImageCheck.h"

namespace tolvane::cli {

ReverseCli::ReverseCli(CLI::App& parent)
    : Command(parent, "reverse", "Write the undo patch of a PPF patch (1.0, 2.0 or 3.0)",
              "SOURCE IMAGE [REVERSE] [--debug] [--strict]") {
    options().add_option("SOURCE", m_source, "the PPF patch to reverse")->required();
    options().add_option("IMAGE", m_image, "the unpatched disc image the patch was made for")->required();
    options().add_option("REVERSE", m_reverse,
                         "where to write the reverse patch (default: SOURCE less its last "
                         "four characters, plus -rev.ppf)");
    options().add_flag("--debug", m_debug, "also write a log of the records to REVERSE less .ppf, plus -debug.txt");
    options().add_flag("--strict", m_strict, "refuse, writing nothing, when the image does not fit the patch");
}

int ReverseCli::run() {
    const auto warn = [](const std::optional<engine::ImageFit>& fit) {
        for (const std::string& line : fit ? fit->problems() : std::vector<std::string>{}) {
            std::cerr << "tolvane-cli: warning: " << line << '\n';
        }
    };
    // A misfit is worth a warning, never a change to the reverse patch; errors are left to the Reverse command,
    // which reports them in its own words. The check looks at the records as the reversal's walk hands them out,
    // so it costs no second pass over the files; its warnings come before the outcome. With --strict it must
    // finish before anything is written, so it runs first, on its own.
    std::optional<engine::File> patchFile;
    std::optional<engine::ImageReader> imageFile;
    std::unique_ptr<engine::ImageChecker> checker;
    if (m_strict) {
        std::optional<engine::ImageFit> fit;
        try {
            fit = engine::checkImage(m_source, m_image);
        } catch (const std::exception&) {
        }
        warn(fit);
        if (fit && !fit->fits()) {
            std::cerr << "tolvane-cli: the image does not fit the patch, so no reverse patch was written (leave out "
                         "--strict to write it all the same).\n";
            return 1;
        }
    } else {
        try {
            patchFile = engine::File::openForReading(m_source);
            imageFile = engine::chd::openImageReader(engine::File::openForReading(m_image));
            checker = std::make_unique<engine::ImageChecker>(*patchFile, *imageFile, m_image);
        } catch (const std::exception&) {
            checker.reset();
        }
    }

    commands::ReverseOptions options;
    options.everyVersion = true;
    options.logNameOnlyForDebug = true;
    options.alsoSee = checker.get();
    TerminalProgress progress("Reversing");
    const commands::CommandOutcome outcome =
        commands::reverseFiles({m_source, m_image, m_reverse, m_debug}, options, progress);
    progress.finish();
    if (checker && outcome.ok) {
        try {
            warn(checker->finish());
        } catch (const std::exception&) {
            // What the check cannot read says nothing about the reverse patch, which is written.
        }
    }
    if (outcome.ok) {
        std::cout << outcome.message << '\n';
        return 0;
    }
    std::cerr << "tolvane-cli: " << outcome.message << '\n';
    return 1;
}

}  // namespace tolvane::cli
