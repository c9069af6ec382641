#pragma once

#include <string>

#include "commands/WindowPort.h"

namespace tolvane::commands {

// The external PPF applier, looked up on PATH.
inline constexpr const char* kApplierProgram = "applyppf.exe";

// The line shown before the applier starts: the program, the image and the patch, separated by single blanks.
std::string applierCommandLine(const std::string& imagePath, const std::string& patchPath);

// Why `program` could not be started, as the end of a sentence: what a search of `searchPath` (a PATH value)
// finds under that name and what keeps it from running. For a window whose program start failed; it looks,
// it does not try to start anything.
std::string whyProgramCannotStart(const std::string& program, const std::string& searchPath);

// What the Apply PPF button (Command5) does: show the command line, start the applier on the disc image and the
// source patch (two whole arguments, no shell), and show the started process's identifier or why it failed.
CommandOutcome applyCommand(WindowPort& window);

}  // namespace tolvane::commands
