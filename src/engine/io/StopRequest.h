#pragma once

namespace tolvane::engine {

// A request to stop whatever the process is writing, made by a signal handler. Progress observers that see it
// stop the walk, and ReplacingFile refuses to move a file into place once it has been made, so that a run
// stopped at any moment before the first file is moved leaves everything as it was.
//
// Safe to call from a signal handler; `signal` is kept for the exit status.
void requestStop(int signal) noexcept;
// The signal that asked for the stop; 0 when none did.
int stopSignal() noexcept;
inline bool stopRequested() noexcept {
    return stopSignal() != 0;
}
// Throws a Stopped error saying "The check was stopped." once a stop was asked for: between a check's tasks.
void stopCheckIfAsked();
// For tests that run several stopped runs in one process.
void clearStopRequest() noexcept;

}  // namespace tolvane::engine
