#pragma once

#include "engine/ppfops/Reverse.h"
#include "support/TestFiles.h"

namespace tolvane::testing {

// A reversal in `dir` of fix.ppf on game.bin into fix-rev.ppf, with the log fix-rev-debug.txt when asked for.
inline engine::ReverseJob reverseJob(const TempDir& dir, bool withLog = false) {
    engine::ReverseJob job{dir / "fix.ppf", dir / "game.bin", dir / "fix-rev.ppf", std::nullopt};
    if (withLog) {
        job.debugLog = dir / "fix-rev-debug.txt";
    }
    return job;
}

// The reversal as the window runs it: the source read as PPF 2.0 whatever its signature says.
inline engine::ReverseSummary reverseAsPpf20(engine::ReverseJob job, engine::ProgressObserver& progress) {
    job.readAs = engine::PpfVersion::Ppf20;
    return engine::reversePatch(job, progress).summary;
}

}  // namespace tolvane::testing
