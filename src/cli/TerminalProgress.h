#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "engine/io/ProgressObserver.h"

namespace tolvane::cli {

// Draws "<label>... N%" on stderr when it is a terminal and the run lasts more than a moment, and stops the
// run once a stop has been asked for (see StopSignals.h).
class TerminalProgress final : public engine::ProgressObserver {
public:
    explicit TerminalProgress(std::string label);
    ~TerminalProgress() override;
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;
    TerminalProgress(TerminalProgress&&) = delete;
    TerminalProgress& operator=(TerminalProgress&&) = delete;

    void started(std::int64_t maximum) override;
    bool advanced(std::int64_t position) override;

    // Clears the progress line, if one was drawn.
    void finish();

private:
    std::string m_label;
    bool m_terminal;
    bool m_drawn = false;
    std::int64_t m_maximum = 0;
    std::uint32_t m_calls = 0;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastDraw;
};

}  // namespace tolvane::cli
