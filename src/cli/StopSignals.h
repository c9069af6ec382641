#pragma once

#include <csignal>
#include <cstdint>

namespace tolvane::cli {

// While one lives, SIGINT, SIGTERM and SIGHUP do not kill the process: they ask the run to stop (see
// engine/StopRequest.h), so that the engine fails it as a stopped run, its temporary files go and its
// destinations stay as they were. Every writing command makes one at the start of its run(); main then exits
// with stoppedStatus().
class StopOnSignals {
public:
    StopOnSignals();
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;
    StopOnSignals(StopOnSignals&&) = delete;
    StopOnSignals& operator=(StopOnSignals&&) = delete;

private:
    struct sigaction m_saved[3]{};
};

// The exit status for a run that failed after a stop signal: 128 plus the signal, as shells report a command
// that a signal ended. `status` itself when no signal came or the run finished all the same.
int stoppedStatus(int status);

// Called with every progress value a command-line run reports; nothing in the shipped program sets it. Test builds
// use it to hold a run at a chosen point.
using ProgressHook = void (*)(std::int64_t position, std::int64_t maximum);
ProgressHook& progressHook();

}  // namespace tolvane::cli
