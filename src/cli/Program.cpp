#include "cli/Program.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cli/AddUndoCli.h"
#include "cli/ApplyCli.h"
#include "cli/CheckCli.h"
#include "cli/Command.h"
#include "cli/FormatNames.h"
#include "cli/IdentifyCli.h"
#include "cli/ImageInfoCli.h"
#include "cli/InfoCli.h"
#include "cli/ReverseCli.h"
#include "cli/StopSignals.h"
#include "cli/VerifyCli.h"
#include "engine/cue/CueImage.h"
#include "engine/io/File.h"

namespace tolvane::cli {

namespace {

// The first word that is not an option, when it names no command.
std::string unknownCommand(int argc, char** argv, std::span<Command* const> commands) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word.empty() || word.front() == '-') {
            continue;
        }
        for (const Command* command : commands) {
            if (command->name() == word) {
                return {};
            }
        }
        return std::string(word);
    }
    return {};
}

// A run whose files are in place but whose folder could not be flushed has not made them last: it says so, as a
// failed write (exit status 1).
int unflushedFolders() {
    const std::vector<engine::FailedFolderFlush> failed = engine::takeFailedFolderFlushes();
    for (const engine::FailedFolderFlush& folder : failed) {
        std::cerr << "tolvane-cli: " << engine::unflushedFolderMessage(folder) << '\n';
    }
    return failed.empty() ? 0 : 1;
}

// Whatever a command throws fails its run in one way: the message on stderr, exit status 1. `wroteItsFiles` says
// whether a writing command finished its work, so that a report lost afterwards does not leave its files in doubt.
int runCommand(Command& command, bool& wroteItsFiles) {
    std::optional<StopOnSignals> stop;
    if (command.writes()) {
        stop.emplace();
    }
    try {
        const int status = command.run();
        wroteItsFiles = command.writes() && status == 0;
        return status;
    } catch (const std::exception& e) {
        std::cerr << "tolvane-cli: " << e.what() << '\n';
        return 1;
    }
}

int parseAndRun(int argc, char** argv, bool& wroteItsFiles) {
    CLI::App app("Tolvane: makes undo patches for " + formatNamesInFull("and") + " patches", "tolvane-cli");
    app.set_version_flag("--version", std::string("tolvane-cli ") + TOLVANE_VERSION);
    app.require_subcommand(1);
    ReverseCli reverse(app);
    InfoCli info(app);
    CheckCli check(app);
    VerifyCli verify(app);
    ApplyCli apply(app);
    AddUndoCli addUndo(app);
    ImageInfoCli imageInfo(app);
    IdentifyCli identify(app);
    // In the order of the usage text.
    Command* const commands[] = {&reverse, &info, &check, &verify, &apply, &addUndo, &imageInfo, &identify};

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // The chosen command's usage line, or all of them when none was recognised.
        const bool one = std::any_of(std::begin(commands), std::end(commands),
                                     [](const Command* command) { return command->chosen(); });
        const std::string unknown = one ? std::string() : unknownCommand(argc, argv, commands);
        if (!unknown.empty()) {
            std::cerr << "tolvane-cli: unknown command \"" << unknown << "\"\n";
        } else {
            std::cerr << "tolvane-cli: " << e.what() << '\n';
        }
        const char* lead = "usage: ";
        for (const Command* command : commands) {
            if (command->chosen() || !one) {
                std::cerr << lead << command->usage() << '\n';
                lead = "       ";
            }
        }
        std::cerr << "(see tolvane-cli --help)\n";
        return 2;
    }
    for (Command* command : commands) {
        if (command->chosen()) {
            return runCommand(*command, wroteItsFiles);
        }
    }
    return 2;
}

// A run whose report never reached stdout (a full disk, /dev/full, a closed file) has not done what it was asked.
int closeStdout(int status, bool wroteItsFiles) {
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
              << (error != 0 ? std::strerror(error) : "")
              << (wroteItsFiles ? " (the command did its work: its files were written; only its report is lost)" : "")
              << '\n';
    return status == 0 ? 1 : status;
}

}  // namespace

int runCli(int argc, char** argv) {
    bool wroteItsFiles = false;
    (void)engine::takeFailedFolderFlushes();
    // A sheet's track files, opened once for the whole run.
    const engine::cue::TrackFilesOfRun trackFiles;
    int status = stoppedStatus(parseAndRun(argc, argv, wroteItsFiles));
    // Told once the run is done, whatever stopped it meanwhile: its files are in place either way.
    if (status == 0) {
        status = unflushedFolders();
    }
    return closeStdout(status, wroteItsFiles);
}

}  // namespace tolvane::cli
