#include "commands/ApplyCommand.h"

#include <vector>

namespace tolvane::commands {

std::string applierCommandLine(const std::string& imagePath, const std::string& patchPath) {
    return std::string(kApplierProgram) + " " + imagePath + " " + patchPath;
}

CommandOutcome applyCommand(WindowPort& window) {
    window.showMessage(applierCommandLine(window.imagePath(), window.patchPath()));

    // The line shown is only for the user to read; the applier gets each path as one argument, blanks and all.
    const std::vector<std::string> arguments{window.imagePath(), window.patchPath()};
    const StartedProgram started = window.startProgram(kApplierProgram, arguments);
    const std::string message = started.started
                                    ? std::to_string(started.id)
                                    : std::string("Could not start ") + kApplierProgram + ": " + started.error;
    window.showMessage(message);
    return CommandOutcome{started.started, message};
}

}  // namespace tolvane::commands
