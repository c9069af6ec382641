#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>

#include "engine/Ppf20.h"

namespace tolvane::cli {

// Draws "<label>... N%" on stderr when it is a terminal and the run lasts more than a moment, and stops the
// run once stop() has been called (from a signal handler, for instance).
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

    // Safe to call from a signal handler.
    static void stop() { s_stopRequested = 1; }
    static bool stopRequested() { return s_stopRequested != 0; }
    // Stops the run on SIGINT and SIGTERM while this object lives, so that the caller can clean up.
    void stopOnSignals();

    // Clears the progress line, if one was drawn.
    void finish();

private:
    static volatile std::sig_atomic_t s_stopRequested;

    std::string m_label;
    bool m_terminal;
    bool m_drawn = false;
    bool m_signals = false;
    std::int64_t m_maximum = 0;
    std::uint32_t m_calls = 0;
    int m_stallPercent = -1;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastDraw;
};

}  // namespace tolvane::cli
