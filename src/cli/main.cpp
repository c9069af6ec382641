#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <iterator>

#include "cli/AddUndoCli.h"
#include "cli/ApplyCli.h"
#include "cli/CheckCli.h"
#include "cli/InfoCli.h"
#include "cli/ReverseCli.h"
#include "cli/VerifyCli.h"

int main(int argc, char** argv) {
    CLI::App app("Tolvane: makes undo patches for PPF patches (1.0, 2.0 and 3.0)", "tolvane-cli");
    app.set_version_flag("--version", std::string("tolvane-cli ") + TOLVANE_VERSION);
    app.require_subcommand(1);
    tolvane::cli::ReverseCli reverse(app);
    tolvane::cli::InfoCli info(app);
    tolvane::cli::CheckCli check(app);
    tolvane::cli::VerifyCli verify(app);
    tolvane::cli::ApplyCli apply(app);
    tolvane::cli::AddUndoCli addUndo(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        const std::pair<bool, const char*> usages[] = {
            {reverse.chosen(), tolvane::cli::ReverseCli::kUsage}, {info.chosen(), tolvane::cli::InfoCli::kUsage},
            {check.chosen(), tolvane::cli::CheckCli::kUsage},     {verify.chosen(), tolvane::cli::VerifyCli::kUsage},
            {apply.chosen(), tolvane::cli::ApplyCli::kUsage},     {addUndo.chosen(), tolvane::cli::AddUndoCli::kUsage},
        };
        // The chosen command's usage line, or all of them when none was recognised.
        const bool one = std::any_of(std::begin(usages), std::end(usages), [](const auto& u) { return u.first; });
        std::cerr << "tolvane-cli: " << e.what() << '\n';
        const char* lead = "usage: ";
        for (const auto& [chosen, usage] : usages) {
            if (chosen || !one) {
                std::cerr << lead << usage << '\n';
                lead = "       ";
            }
        }
        std::cerr << "(see tolvane-cli --help)\n";
        return 2;
    }
    if (reverse.chosen()) {
        return reverse.run();
    }
    if (info.chosen()) {
        return info.run();
    }
    if (check.chosen()) {
        return check.run();
    }
    if (verify.chosen()) {
        return verify.run();
    }
    if (apply.chosen()) {
        return apply.run();
    }
    if (addUndo.chosen()) {
        return addUndo.run();
    }
    return 2;
}
