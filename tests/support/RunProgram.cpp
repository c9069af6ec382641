/*
 * Runs a program to its end through RunningProgram, whose wait() drains both pipes, so the outputs
 * are complete when they are copied.
 */
#include "support/RunProgram.h"

#include <cstdlib>

#include "support/RunningProgram.h"

namespace tolvane::testing {

std::filesystem::path binDir() {
    const char* dir = std::getenv("TOLVANE_BIN_DIR");
    return dir != nullptr ? std::filesystem::path(dir) : std::filesystem::path("build/bin");
}

ProgramResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    RunningProgram running(program, arguments);
    const int exitCode = running.wait();
    return ProgramResult{exitCode, running.out(), running.err()};
}

std::string expand(std::string text, const std::string& dir) {
    // The search resumes behind the inserted text, so an "@" within `dir` is not expanded again.
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.size())) {
        text.replace(at, 1, dir);
    }
    return text;
}

}  // namespace tolvane::testing
