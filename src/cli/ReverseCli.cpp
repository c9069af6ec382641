#include "cli/ReverseCli.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "cli/CliWindow.h"
#include "commands/ReverseCommand.h"
#include "engine/Error.h"
#include "engine/ImageCheck.h"

namespace tolvane::cli {

ReverseCli::ReverseCli(CLI::App& parent)
    : m_app(parent.add_subcommand("reverse", "Write the undo patch of a PPF 2.0 patch")) {
    m_app->add_option("SOURCE", m_source, "the PPF 2.0 patch to reverse")->required();
    m_app->add_option("IMAGE", m_image, "the unpatched disc image the patch was made for")->required();
    m_app->add_option("REVERSE", m_reverse, "where to write the reverse patch (default: SOURCE less its last "
                                            "four characters, plus -rev.ppf)");
    m_app->add_flag("--debug", m_debug, "also write a log of the records to REVERSE less .ppf, plus -debug.txt");
    m_app->add_flag("--strict", m_strict, "refuse, writing nothing, when the image does not fit the patch");
}

bool ReverseCli::chosen() const { return m_app->parsed(); }

int ReverseCli::run() {
    // A misfit is worth a warning, never a change to the reverse patch; errors are left to the Reverse command,
    // which reports them in its own words.
    try {
        const engine::ImageFit fit = engine::checkImage(m_source, m_image);
        for (const std::string& line : fit.problems()) {
            std::cerr << "tolvane-cli: warning: " << line << '\n';
        }
        if (m_strict && !fit.fits()) {
            std::cerr << "tolvane-cli: the image does not fit the patch, so no reverse patch was written (leave out "
                         "--strict to write it all the same).\n";
            return 1;
        }
    } catch (const engine::EngineError&) {
    }

    CliWindow window(m_source, m_image, m_reverse, m_debug);
    const commands::CommandOutcome outcome = commands::reverseCommand(window);
    window.finishProgress();
    if (outcome.ok) {
        std::cout << outcome.message << '\n';
        return 0;
    }
    std::cerr << "tolvane-cli: " << outcome.message << '\n';
    return 1;
}

}  // namespace tolvane::cli
