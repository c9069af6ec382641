#pragma once

#include <cstdint>
#include <vector>

#include "engine/io/ProgressObserver.h"

namespace tolvane::testing {

// Writes down the maximum and every position a run reports; with stopAfter, asks the run to stop at that report.
class RecordingProgress final : public engine::ProgressObserver {
public:
    void started(std::int64_t max) override { maximum = max; }
    bool advanced(std::int64_t position) override {
        values.push_back(position);
        return stopAfter == 0 || values.size() < stopAfter;
    }

    std::int64_t maximum = -1;
    std::vector<std::int64_t> values;
    std::size_t stopAfter = 0;  // 0: never
};

}  // namespace tolvane::testing
