#include "cli/StopSignals.h"

#include "engine/io/StopRequest.h"

namespace tolvane::cli {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void onSignal(int signal) {
    engine::requestStop(signal);
}

}  // namespace

StopOnSignals::StopOnSignals() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Restarted calls: a stop is seen where the run looks for it, never as a failed read or write.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) {
        sigaction(kSignals[i], &action, &m_saved[i]);
    }
}

StopOnSignals::~StopOnSignals() {
    for (int i = 0; i < 3; ++i) {
        sigaction(kSignals[i], &m_saved[i], nullptr);
    }
}

int stoppedStatus(int status) {
    const int signal = engine::stopSignal();
    return status != 0 && signal != 0 ? 128 + signal : status;
}

ProgressHook& progressHook() {
    static ProgressHook hook = nullptr;
    return hook;
}

}  // namespace tolvane::cli
