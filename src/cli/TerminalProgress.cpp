#include "cli/TerminalProgress.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tolvane::cli {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kQuietStart = std::chrono::milliseconds(700);
constexpr auto kRedrawEvery = std::chrono::milliseconds(200);

// For the tests of interrupted runs only: TOLVANE_TEST_STALL_PERCENT=N makes the run say so on stderr and wait
// for a signal once it is N percent done, so that a test can interrupt it at a known point.
int stallPercentFromEnvironment() {
    const char* value = std::getenv("TOLVANE_TEST_STALL_PERCENT");
    return value != nullptr ? std::atoi(value) : -1;
}

void onSignal(int /*signal*/) {
    TerminalProgress::stop();
}

}  // namespace

volatile std::sig_atomic_t TerminalProgress::s_stopRequested = 0;

TerminalProgress::TerminalProgress(std::string label)
    : m_label(std::move(label)),
      m_terminal(::isatty(STDERR_FILENO) == 1),
      m_stallPercent(stallPercentFromEnvironment()) {}

TerminalProgress::~TerminalProgress() {
    finish();
    if (m_signals) {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
    }
}

void TerminalProgress::stopOnSignals() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    m_signals = true;
}

void TerminalProgress::started(std::int64_t maximum) {
    m_maximum = maximum;
    m_start = Clock::now();
    m_lastDraw = m_start;
}

bool TerminalProgress::advanced(std::int64_t position) {
    if (m_stallPercent >= 0 && m_maximum > 0 && position * 100 >= m_stallPercent * m_maximum) {
        std::fputs("tolvane-cli: stalled for a test\n", stderr);
        std::fflush(stderr);
        m_stallPercent = -1;
        while (!stopRequested()) {
            ::pause();
        }
    }
    if (stopRequested()) {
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
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(m_label.size()) + 10, "");
        std::fflush(stderr);
        m_drawn = false;
    }
}

}  // namespace tolvane::cli
