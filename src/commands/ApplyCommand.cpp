#include "commands/ApplyCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

namespace tolvane::commands {

namespace {

enum class Found { Nothing, Folder, NotExecutable, Executable };

Found look(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return Found::Nothing;
    }
    if (S_ISDIR(st.st_mode)) {
        return Found::Folder;
    }
    return ::access(path.c_str(), X_OK) == 0 ? Found::Executable : Found::NotExecutable;
}

// The interpreter a script names on its first line ("#!/bin/sh -e" gives "/bin/sh"), if it is a script.
std::string interpreterOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string line;
    if (!std::getline(file, line) || line.rfind("#!", 0) != 0) {
        return {};
    }
    const std::size_t from = line.find_first_not_of(" \t", 2);
    if (from == std::string::npos) {
        return {};
    }
    return line.substr(from, line.find_first_of(" \t\r", from) - from);
}

// Why the executable file at `path` would not run.
std::string whyNotRun(const std::string& path) {
    const std::string interpreter = interpreterOf(path);
    if (!interpreter.empty()) {
        switch (look(interpreter)) {
            case Found::Nothing:
                return path + " is a script for " + interpreter + ", which does not exist.";
            case Found::Folder:
                return path + " is a script for " + interpreter + ", which is a folder, not a program.";
            case Found::NotExecutable:
                return path + " is a script for " + interpreter + ", which is not marked as executable.";
            case Found::Executable:
                break;
        }
    }
    return path + " is there and marked as executable, but the system would not run it.";
}

// Every message ends with a full stop.
std::string sentence(const std::string& text) {
    return !text.empty() && text.back() == '.' ? text : text + ".";
}

}  // namespace

std::string whyProgramCannotStart(const std::string& program, const std::string& searchPath) {
    std::vector<std::string> candidates;
    if (program.find('/') != std::string::npos) {
        candidates.push_back(program);
    } else {
        // As the system searches: in order, an empty entry meaning the current folder.
        std::size_t from = 0;
        while (true) {
            const std::size_t end = searchPath.find(':', from);
            const std::string folder = searchPath.substr(from, end == std::string::npos ? end : end - from);
            candidates.push_back(folder.empty() ? program : (folder + "/").append(program));
            if (end == std::string::npos) {
                break;
            }
            from = end + 1;
        }
    }

    std::string unusable;  // the first thing of that name found that is not a program
    for (const std::string& candidate : candidates) {
        switch (look(candidate)) {
            case Found::Nothing:
                break;
            case Found::Executable:
                return whyNotRun(candidate);
            case Found::Folder:
                if (unusable.empty()) {
                    unusable = candidate + " is a folder, not a program.";
                }
                break;
            case Found::NotExecutable:
                if (unusable.empty()) {
                    unusable = candidate + " is not marked as executable.";
                }
                break;
        }
    }
    if (!unusable.empty()) {
        return unusable;
    }
    return "no program of that name was found on the PATH.";
}

std::string applierCommandLine(const std::string& imagePath, const std::string& patchPath) {
    return std::string(kApplierProgram) + " " + imagePath + " " + patchPath;
}

CommandOutcome applyCommand(WindowPort& window) {
    window.showMessage(applierCommandLine(window.imagePath(), window.patchPath()));

    // The line shown is only for the user to read; the applier gets each path as one argument, blanks and all.
    const std::vector<std::string> arguments{window.imagePath(), window.patchPath()};
    const StartedProgram started = window.startProgram(kApplierProgram, arguments);
    const std::string message =
        started.started ? std::to_string(started.id)
                        : std::string("Could not start ") + kApplierProgram + ": " + sentence(started.error);
    window.showMessage(message);
    return CommandOutcome{started.started, message};
}

}  // namespace tolvane::commands
