/*
 * Finds an installed xdelta3 and wraps its encode and decode runs, handing the exit code and error
 * text back for the caller to check. A test first runs the skip macro, since the wrappers start
 * the program without checking that it was found.
 */
#pragma once

// Runs Debian's xdelta3, the maker and applier the VCDIFF tests hold Tolvane against.

#include <filesystem>
#include <string>
#include <vector>

#include "support/RunProgram.h"

namespace tolvane::testing {

inline std::filesystem::path xdelta3Path() {
    for (const char* candidate : {"/usr/bin/xdelta3", "/usr/local/bin/xdelta3"}) {
        if (std::filesystem::exists(candidate)) {
            return candidate;
        }
    }
    // An empty path means not installed; the skip macro tests for exactly this.
    return {};
}

// xdelta3 -e -f FLAGS -s SOURCE TARGET PATCH; the result of the run.
inline ProgramResult xdelta3Encode(const std::vector<std::string>& flags, const std::filesystem::path& source,
                                   const std::filesystem::path& target, const std::filesystem::path& patch) {
    std::vector<std::string> args{"-e", "-f"};
    args.insert(args.end(), flags.begin(), flags.end());
    args.insert(args.end(), {"-s", source.string(), target.string(), patch.string()});
    return runProgram(xdelta3Path(), args);
}

inline ProgramResult xdelta3Decode(const std::filesystem::path& source, const std::filesystem::path& patch,
                                   const std::filesystem::path& output) {
    return runProgram(xdelta3Path(), {"-d", "-f", "-s", source.string(), patch.string(), output.string()});
}

}  // namespace tolvane::testing

// GTEST_SKIP returns from the enclosing function, so use this directly in a test body; inside a
// helper it would leave only the helper. The including file must bring in GoogleTest itself.
#define TOLVANE_NEED_XDELTA3()                                                         \
    do {                                                                               \
        if (::tolvane::testing::xdelta3Path().empty()) {                               \
            GTEST_SKIP() << "xdelta3 is not installed (scripts/setup.sh installs it)"; \
        }                                                                              \
    } while (0)
