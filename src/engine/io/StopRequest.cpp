/*
 * Keeps the last stop signal in one process-wide flag and turns it into an exception on request.
 */
#include "engine/io/StopRequest.h"

#include <csignal>

#include "engine/io/Error.h"

namespace tolvane::engine {

namespace {

// A handler may write this type; 0 means no stop.
volatile std::sig_atomic_t s_signal = 0;

}  // namespace

void requestStop(int signal) noexcept {
    s_signal = signal;
}

int stopSignal() noexcept {
    return s_signal;
}

void stopCheckIfAsked() {
    if (stopRequested()) {
        throw EngineError("The check was stopped.", EngineError::Kind::Stopped);
    }
}

void clearStopRequest() noexcept {
    s_signal = 0;
}

}  // namespace tolvane::engine
