#include "cli/ReverseCli.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "cli/CliWindow.h"
#include "commands/ReverseCommand.h"

namespace tolvane::cli {

ReverseCli::ReverseCli(CLI::App& parent)
    : m_app(parent.add_subcommand("reverse", "Write the undo patch of a PPF 2.0 patch")) {
    m_app->add_option("SOURCE", m_source, "the PPF 2.0 patch to reverse")->required();
    m_app->add_option("IMAGE", m_image, "the unpatched disc image the patch was made for")->required();
    m_app->add_option("REVERSE", m_reverse, "where to write the reverse patch (default: SOURCE less its last "
                                            "four characters, plus -rev.ppf)");
    m_app->add_flag("--debug", m_debug, "also write a log of the records to REVERSE less .ppf, plus -debug.txt");
}

bool ReverseCli::chosen() const { return m_app->parsed(); }

int ReverseCli::run() {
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
