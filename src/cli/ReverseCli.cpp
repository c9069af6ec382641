#include "cli/ReverseCli.h"

#include <CLI/CLI.hpp>
#include <future>
#include <iostream>
#include <optional>
#include <vector>

#include "cli/CliWindow.h"
#include "cli/StopSignals.h"
#include "commands/ReverseCommand.h"
#include "engine/ImageCheck.h"

namespace tolvane::cli {

ReverseCli::ReverseCli(CLI::App& parent)
    : m_app(parent.add_subcommand("reverse", "Write the undo patch of a PPF patch (1.0, 2.0 or 3.0)")) {
    m_app->add_option("SOURCE", m_source, "the PPF patch to reverse")->required();
    m_app->add_option("IMAGE", m_image, "the unpatched disc image the patch was made for")->required();
    m_app->add_option("REVERSE", m_reverse,
                      "where to write the reverse patch (default: SOURCE less its last "
                      "four characters, plus -rev.ppf)");
    m_app->add_flag("--debug", m_debug, "also write a log of the records to REVERSE less .ppf, plus -debug.txt");
    m_app->add_flag("--strict", m_strict, "refuse, writing nothing, when the image does not fit the patch");
}

bool ReverseCli::chosen() const {
    return m_app->parsed();
}

int ReverseCli::run() {
    const StopOnSignals stop;
    // A misfit is worth a warning, never a change to the reverse patch; errors are left to the Reverse command,
    // which reports them in its own words. The check only reads, so it runs beside the reversal and costs
    // little time; its warnings come before the outcome. With --strict it must finish first.
    auto check = std::async(std::launch::async, [source = m_source, image = m_image]() {
        try {
            return std::optional<engine::ImageFit>(engine::checkImage(source, image));
        } catch (const std::exception&) {
            return std::optional<engine::ImageFit>();
        }
    });
    const auto warn = [](const std::optional<engine::ImageFit>& fit) {
        for (const std::string& line : fit ? fit->problems() : std::vector<std::string>{}) {
            std::cerr << "tolvane-cli: warning: " << line << '\n';
        }
    };
    if (m_strict) {
        const auto fit = check.get();
        warn(fit);
        if (fit && !fit->fits()) {
            std::cerr << "tolvane-cli: the image does not fit the patch, so no reverse patch was written (leave out "
                         "--strict to write it all the same).\n";
            return 1;
        }
    }

    CliWindow window(m_source, m_image, m_reverse, m_debug);
    commands::ReverseOptions options;
    options.everyVersion = true;
    const commands::CommandOutcome outcome = commands::reverseCommand(window, options);
    window.finishProgress();
    if (!m_strict) {
        warn(check.get());
    }
    if (outcome.ok) {
        std::cout << outcome.message << '\n';
        return 0;
    }
    std::cerr << "tolvane-cli: " << outcome.message << '\n';
    return 1;
}

}  // namespace tolvane::cli
