#pragma once

// Runs Debian's xdelta3, the maker and applier the VCDIFF tests hold Tolvane against.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/OutsideTools.h"
#include "support/RunProgram.h"

namespace tolvane::testing {

// Where a test needs it, TOLVANE_NEED_TOOL("xdelta3") comes first (support/OutsideTools.h).
inline std::filesystem::path xdelta3Path() {
    return findOnPath("xdelta3");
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
