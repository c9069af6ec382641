#pragma once

// Runs a program as the benchmark times it: no shell, output to /dev/null, errors kept for the report.

#include <string>
#include <vector>

namespace tolvane::bench {

struct Command {
    std::vector<std::string> arguments;    // arguments[0] is the program, looked up on PATH
    std::vector<std::string> environment;  // extra NAME=VALUE entries
};

struct Finished {
    double seconds = 0;     // wall time from start to exit
    double cpuSeconds = 0;  // user + system time of the program and the children it waited for
    int exitCode = -1;
    std::string errors;  // what it wrote on stderr, when it failed
};

Finished run(const Command& command);

// The command as one line, for messages.
std::string show(const Command& command);

}  // namespace tolvane::bench
