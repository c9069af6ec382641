#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::testing {

// A program started in the background, for tests that interrupt it: its output can be watched while it runs
// and it can be sent signals. Killed and reaped at the end if still running.
class RunningProgram {
public:
    RunningProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::vector<std::pair<std::string, std::string>>& environment = {});
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    RunningProgram(RunningProgram&&) = delete;
    RunningProgram& operator=(RunningProgram&&) = delete;
    ~RunningProgram();

    // Reads the outputs until stderr holds `text`; false when the program ended or the time ran out first.
    bool waitForError(const std::string& text, std::chrono::milliseconds timeout);
    void signal(int number);
    // Waits for the end and reads the rest of the outputs. Returns the exit code, or -1 when a signal ended it.
    int wait();

    int terminatingSignal() const { return m_signal; }
    const std::string& out() const { return m_out; }
    const std::string& err() const { return m_err; }

private:
    // Reads what is there, waiting up to `timeout`; false when both outputs are closed.
    bool pump(std::chrono::milliseconds timeout);

    pid_t m_pid = -1;
    int m_outFd = -1;
    int m_errFd = -1;
    bool m_reaped = false;
    int m_signal = 0;
    int m_exitCode = -1;
    std::string m_out;
    std::string m_err;
};

}  // namespace tolvane::testing
