/*
 * Turns a run's progress reports into one percentage line on stderr, redrawn in place. started()
 * sets the scale and the clock, advanced() takes each position and answers false once a stop was
 * asked for, and finish(), which the destructor also runs, wipes what was drawn.
 */
#include "cli/TerminalProgress.h"

#include <unistd.h>

#include <cstdio>

#include "cli/StopSignals.h"
#include "engine/io/StopRequest.h"

namespace tolvane::cli {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kQuietStart = std::chrono::milliseconds(700);
constexpr auto kRedrawEvery = std::chrono::milliseconds(200);

}  // namespace

TerminalProgress::TerminalProgress(std::string label)
    : m_label(std::move(label)), m_terminal(::isatty(STDERR_FILENO) == 1) {}

TerminalProgress::~TerminalProgress() {
    finish();
}

void TerminalProgress::started(std::int64_t maximum) {
    m_maximum = maximum;
    m_start = Clock::now();
    m_lastDraw = m_start;
}

bool TerminalProgress::advanced(std::int64_t position) {
    if (progressHook() != nullptr) {
        progressHook()(position, m_maximum);
    }
    // Tested ahead of the drawing limits, so a stop is seen on every call, even with no terminal.
    if (engine::stopRequested()) {
        return false;
    }
    // Looking at the clock on every record would cost more than the record itself.
    if (!m_terminal || m_maximum <= 0 || (++m_calls & 0x3F) != 0) {
        return true;
    }
    const auto now = Clock::now();
    if (now - m_start < kQuietStart || now - m_lastDraw < kRedrawEvery) {
        return true;
    }
    m_lastDraw = now;
    m_drawn = true;
    std::fprintf(stderr, "\r%s... %3d%%", m_label.c_str(), static_cast<int>(position * 100 / m_maximum));
    std::fflush(stderr);
    return true;
}

void TerminalProgress::finish() {
    if (m_drawn) {
        // The text after the label takes 8 columns up to 100%, so 10 blanks cover it.
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(m_label.size()) + 10, "");
        std::fflush(stderr);
        m_drawn = false;
    }
}

}  // namespace tolvane::cli
