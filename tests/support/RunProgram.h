#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tolvane::testing {

struct ProgramResult {
    int exitCode = -1;  // -1 when killed by a signal
    std::string out;
    std::string err;
};

// The folder holding the built programs (TOLVANE_BIN_DIR, set by CTest).
std::filesystem::path binDir();

// `text` with every "@" replaced by `dir`: the contract tables name files in the test's folder as "@/name".
std::string expand(std::string text, const std::string& dir);

// Runs `program` with `arguments` (no shell) to completion, capturing both outputs; stdin is empty.
ProgramResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace tolvane::testing
