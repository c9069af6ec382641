#include "cli/Program.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string_view>

#include "cli/AddUndoCli.h"
#include "cli/ApplyCli.h"
#include "cli/CheckCli.h"
#include "cli/InfoCli.h"
#include "cli/ReverseCli.h"
#include "cli/StopSignals.h"
#include "cli/VerifyCli.h"

namespace tolvane::cli {

namespace {

// The first word that is not an option, when it names no command.
std::string unknownCommand(int argc, char** argv, const CLI::App& app) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word.empty() || word.front() == '-') {
            continue;
        }
        for (const CLI::App* command : app.get_subcommands({})) {
            if (command->get_name() == word) {
                return {};
            }
        }
        return std::string(word);
    }
    return {};
}

int parseAndRun(int argc, char** argv) {
    CLI::App app("Tolvane: makes undo patches for PPF patches (1.0, 2.0 and 3.0)", "tolvane-cli");
    app.set_version_flag("--version", std::string("tolvane-cli ") + TOLVANE_VERSION);
    app.require_subcommand(1);
    ReverseCli reverse(app);
    InfoCli info(app);
    CheckCli check(app);
    VerifyCli verify(app);
    ApplyCli apply(app);
    AddUndoCli addUndo(app);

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
            {reverse.chosen(), ReverseCli::kUsage}, {info.chosen(), InfoCli::kUsage},
            {check.chosen(), CheckCli::kUsage},     {verify.chosen(), VerifyCli::kUsage},
            {apply.chosen(), ApplyCli::kUsage},     {addUndo.chosen(), AddUndoCli::kUsage},
        };
        // The chosen command's usage line, or all of them when none was recognised.
        const bool one = std::any_of(std::begin(usages), std::end(usages), [](const auto& u) { return u.first; });
        const std::string unknown = one ? std::string() : unknownCommand(argc, argv, app);
        if (!unknown.empty()) {
            std::cerr << "tolvane-cli: unknown command \"" << unknown << "\"\n";
        } else {
            std::cerr << "tolvane-cli: " << e.what() << '\n';
        }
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

// A run whose report never reached stdout (a full disk, /dev/full, a closed file) has not done what it was asked.
int closeStdout(int status) {
    errno = 0;
    bool lost = !std::cout.flush();
    lost = std::fflush(stdout) != 0 || lost;
    lost = std::ferror(stdout) != 0 || lost;
    int error = errno;
    if (std::fclose(stdout) != 0) {
        lost = true;
        error = error != 0 ? error : errno;
    }
    if (!lost) {
        return status;
    }
    std::cerr << "tolvane-cli: the output could not be written" << (error != 0 ? ": " : "")
              << (error != 0 ? std::strerror(error) : "") << '\n';
    return status == 0 ? 1 : status;
}

}  // namespace

int runCli(int argc, char** argv) {
    return closeStdout(stoppedStatus(parseAndRun(argc, argv)));
}

}  // namespace tolvane::cli
