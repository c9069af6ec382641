#pragma once

#include "engine/ops/Ppf20.h"
#include "support/TestFiles.h"

namespace tolvane::testing {

// A reversal in `dir` of fix.ppf on game.bin into fix-rev.ppf, with the log fix-rev-debug.txt when asked for.
inline engine::Ppf20Job reverseJob(const TempDir& dir, bool withLog = false) {
    engine::Ppf20Job job{dir / "fix.ppf", dir / "game.bin", dir / "fix-rev.ppf", std::nullopt};
    if (withLog) {
        job.debugPpf = dir / "fix-rev-debug.txt";
    }
    return job;
}

}  // namespace tolvane::testing
