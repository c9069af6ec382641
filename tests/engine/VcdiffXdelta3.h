#pragma once

// Runs Debian's xdelta3, the maker and applier the VCDIFF tests hold Tolvane against.

#include <cstdlib>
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

// Skips a test that needs xdelta3 where it is not installed; fails it instead when TOLVANE_REQUIRE_TOOLS=1, so
// that a run meant to hold Tolvane to xdelta3 cannot pass without it.
#define TOLVANE_NEED_XDELTA3()                                                                       \
    do {                                                                                             \
        if (::tolvane::testing::xdelta3Path().empty()) {                                             \
            const char* const require = std::getenv("TOLVANE_REQUIRE_TOOLS");                        \
            if (require != nullptr && std::string(require) == "1") {                                 \
                GTEST_FAIL() << "xdelta3 is not installed, and TOLVANE_REQUIRE_TOOLS=1 asks for it"; \
            }                                                                                        \
            GTEST_SKIP() << "xdelta3 is not installed (scripts/setup.sh installs it)";               \
        }                                                                                            \
    } while (0)
