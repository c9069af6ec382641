/*
 * Starts a child process with its stdout and stderr on two pipes and gathers what it writes in
 * memory. All reading goes through pump(), which waitForError() and wait() call in a loop; a
 * descriptor of -1 marks a pipe that has ended. wait() drains both pipes before it collects the
 * exit status, because a child blocked on a full pipe would not end. Once the status is collected,
 * m_reaped keeps the process id from being used again.
 */
#include "support/RunningProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace tolvane::testing {

RunningProgram::RunningProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                               const std::vector<std::pair<std::string, std::string>>& environment) {
    int out[2];
    int err[2];
    // Close-on-exec keeps these descriptors out of the started program; the copies dup2 makes on 1
    // and 2 do not carry the flag and stay open.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (auto& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);

    // A failed execv ends the child with 127, so the caller sees it as an exit code and not as an
    // exception.
    m_pid = ::fork();
    if (m_pid == 0) {
        for (const auto& [name, value] : environment) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    m_outFd = out[0];
    m_errFd = err[0];
}

RunningProgram::~RunningProgram() {
    if (!m_reaped && m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        wait();
    }
    for (const int fd : {m_outFd, m_errFd}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

bool RunningProgram::pump(std::chrono::milliseconds timeout) {
    // poll() ignores entries with a negative descriptor, so one pipe can be closed while the other
    // is still read.
    pollfd fds[2] = {{m_outFd, POLLIN, 0}, {m_errFd, POLLIN, 0}};
    if (m_outFd < 0 && m_errFd < 0) {
        return false;
    }
    ::poll(fds, 2, static_cast<int>(timeout.count()));
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
        // A hang-up can leave bytes in the pipe, so it is read as well; the pipe is closed only
        // when read() gives 0 or an error.
        if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0) {
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                ::close(fds[i].fd);
                (i == 0 ? m_outFd : m_errFd) = -1;
            } else {
                (i == 0 ? m_out : m_err).append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    return m_outFd >= 0 || m_errFd >= 0;
}

bool RunningProgram::waitForError(const std::string& text, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (m_err.find(text) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !pump(std::min(left, std::chrono::milliseconds(100)))) {
            return m_err.find(text) != std::string::npos;
        }
    }
    return true;
}

void RunningProgram::signal(int number) {
    if (!m_reaped) {
        ::kill(m_pid, number);
    }
}

int RunningProgram::wait() {
    while (pump(std::chrono::milliseconds(1000))) {
    }
    if (!m_reaped) {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_reaped = true;
        m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        m_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return m_exitCode;
}

}  // namespace tolvane::testing
