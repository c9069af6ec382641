#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/io/ProgressObserver.h"

namespace tolvane::testing {

// A writer under test, for the sweeps below: its folder, where a run puts what it writes, how its inputs are put
// back before each run, the run itself (its refusal's message, "" when it succeeded) and the check that a refused
// run left the folder as it was.
struct WriterUnderFaults {
    std::filesystem::path folder;
    std::filesystem::path written;
    std::function<void()> prepare;
    std::function<std::string(engine::ProgressObserver&)> run;
    std::function<void()> expectUntouched;
};

// A clean run, then one run for each system call of the kinds a writer makes (open, pread, pwrite, fstat, fsync,
// close, rename, link) that the clean run made, with that call failing with EIO: the run either fails, naming
// the system's reason and no temporary file, and leaves the folder as it was, or it succeeds where only a
// failure that comes too late to matter may pass unseen, and writes exactly what the clean run wrote.
void expectEachFailingCallLeavesTheFolder(const WriterUnderFaults& writer);

// A clean run counts the progress reports (there must be some; `expectedReports`, when not 0, says how many),
// then one run stopped at each report in turn: each says it was stopped and leaves the folder as it was.
void expectAStopAtEachReportWritesNothing(const WriterUnderFaults& writer, std::size_t expectedReports = 0);

}  // namespace tolvane::testing
