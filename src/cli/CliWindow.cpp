/*
 * Lets code written against WindowPort run without a window, with stderr standing in for the
 * progress bar. setProgressMaximum() starts the clock and has to come before the values;
 * finishProgress() wipes the line before other output.
 */
#include "cli/CliWindow.h"

#include <unistd.h>

#include <cstdio>

#include "cli/StopSignals.h"
#include "engine/StopRequest.h"

namespace tolvane::cli {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kQuietStart = std::chrono::milliseconds(700);
constexpr auto kRedrawEvery = std::chrono::milliseconds(200);

}  // namespace

CliWindow::CliWindow(std::string patch, std::string image, std::string reversePatch, bool debug)
    : m_patch(std::move(patch)),
      m_image(std::move(image)),
      m_reversePatch(std::move(reversePatch)),
      m_debug(debug),
      m_terminal(::isatty(STDERR_FILENO) == 1) {}

void CliWindow::setProgressMaximum(std::int64_t maximum) {
    m_maximum = maximum;
    m_start = Clock::now();
    m_lastDraw = m_start;
}

// The hook sees every value, but the clock is read only on each 1024th call. A line appears at the
// earliest 700 ms after the start and then at most every 200 ms. The test for a positive maximum
// also guards the division.
void CliWindow::setProgressValue(std::int64_t value) {
    if (progressHook() != nullptr) {
        progressHook()(value, m_maximum);
    }
    // Looking at the clock on every record would cost more than the record itself.
    if (!m_terminal || m_maximum <= 0 || (++m_calls & 0x3FF) != 0) {
        return;
    }
    const auto now = Clock::now();
    if (now - m_start < kQuietStart || now - m_lastDraw < kRedrawEvery) {
        return;
    }
    m_lastDraw = now;
    m_drawn = true;
    std::fprintf(stderr, "\rReversing... %3d%%", static_cast<int>(value * 100 / m_maximum));
    std::fflush(stderr);
}

bool CliWindow::pumpEvents() {
    return !engine::stopRequested();
}

void CliWindow::finishProgress() {
    if (m_drawn) {
        // Twenty spaces cover the longest line, "Reversing... 100%", which has 17 characters.
        std::fprintf(stderr, "\r%*s\r", 20, "");
        std::fflush(stderr);
        m_drawn = false;
    }
}

commands::StartedProgram CliWindow::startProgram(const std::string& program,
                                                 const std::vector<std::string>& /*arguments*/) {
    return commands::StartedProgram{false, 0, "the command-line tool does not start " + program};
}

}  // namespace tolvane::cli
