#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tolvane::engine {

// The header line of the debug log, and the log's line ending.
inline constexpr std::string_view kDebugLogHeader = "Patch Loc    Bin Loc     Data Length";
inline constexpr std::string_view kDebugLogLineEnd = "\r\n";

// Receives the walk's progress. Positions are 1-based, like the debug log's "Patch Loc": the maximum is the
// position just behind the record area, and the last value reported equals it.
class ProgressObserver {
public:
    ProgressObserver() = default;
    ProgressObserver(const ProgressObserver&) = delete;
    ProgressObserver& operator=(const ProgressObserver&) = delete;
    ProgressObserver(ProgressObserver&&) = delete;
    ProgressObserver& operator=(ProgressObserver&&) = delete;
    virtual ~ProgressObserver() = default;

    virtual void started(std::int64_t maximum) = 0;
    // Called after every record; returning false stops the run, which then fails and writes nothing.
    virtual bool advanced(std::int64_t position) = 0;
};

// An observer for callers that do not show progress.
class NoProgress final : public ProgressObserver {
public:
    void started(std::int64_t /*maximum*/) override {}
    bool advanced(std::int64_t /*position*/) override { return true; }
};

struct Ppf20Job {
    std::filesystem::path source;                   // the PPF 2.0 patch to reverse
    std::filesystem::path image;                    // the unpatched disc image, only ever read
    std::filesystem::path reversePatch;             // where the reverse patch goes
    std::optional<std::filesystem::path> debugPpf;  // where the debug log goes, if one is wanted
};

struct Ppf20Summary {
    std::int64_t records = 0;
    std::int64_t dataBytes = 0;
};

// Writes the reverse patch of job.source: a copy stamped "*UNDO*" whose every record carries the image's bytes
// at the record's target offset. The reverse patch and the log appear only when the whole walk succeeded;
// on any failure an EngineError says why and the destinations are as they were.
Ppf20Summary ppf20(const Ppf20Job& job, ProgressObserver& progress);

}  // namespace tolvane::engine
