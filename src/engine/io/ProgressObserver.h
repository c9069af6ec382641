#pragma once

#include <cstdint>

namespace tolvane::engine {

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

}  // namespace tolvane::engine
