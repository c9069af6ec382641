#pragma once

namespace tolvane::cli {

// The whole of tolvane-cli: parses the arguments, runs the command and returns the exit status. Output that
// could not be written to stdout makes the run fail, whatever the command said.
int runCli(int argc, char** argv);

}  // namespace tolvane::cli
