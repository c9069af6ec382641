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

}  // namespace tolvane::testing
