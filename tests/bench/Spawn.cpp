/*
 * Starts a program directly through posix_spawnp, waits for it and reports its wall time, CPU time
 * and exit code. Its stderr goes to a temporary file instead of a pipe, so the parent has nothing
 * to drain while the clock runs, and the text is read back only after a failure. A second function
 * turns the same command into one line for messages.
 */
#include "Spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tolvane::bench {

Finished run(const Command& command) {
    char errorsPath[] = "/tmp/tolvane-bench-stderr-XXXXXX";
    const int errorsFd = ::mkstemp(errorsPath);
    if (errorsFd < 0) {
        throw std::runtime_error(std::string("cannot make a temporary file: ") + std::strerror(errno));
    }
    ::close(errorsFd);

    // These pointers borrow the strings of `command`, which outlive the call. The cast only
    // satisfies the `char*` signature, as posix_spawnp does not write to the arguments.
    std::vector<char*> argv;
    argv.reserve(command.arguments.size() + 1);
    for (const auto& a : command.arguments) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        environment.emplace_back(*e);
    }
    environment.insert(environment.end(), command.environment.begin(), command.environment.end());
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    // Pointers are taken only once `environment` has its final size: growing the vector moves its
    // strings, and a short string keeps its characters inside the object that moved.
    for (auto& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorsPath, O_WRONLY | O_TRUNC, 0);

    Finished finished;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so the message uses `spawned` and not errno.
    if (spawned != 0) {
        ::unlink(errorsPath);
        throw std::runtime_error("cannot start " + command.arguments[0] + ": " + std::strerror(spawned));
    }
    int status = 0;
    struct rusage usage {};
    // wait4 also fills in the resource usage of this one child; a signal that interrupts the wait
    // just restarts it.
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error(std::string("wait4: ") + std::strerror(errno));
        }
    }
    finished.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * t.tv_usec; };
    finished.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    // A death by signal becomes 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
    finished.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (finished.exitCode != 0) {
        std::ifstream in(errorsPath);
        std::ostringstream text;
        text << in.rdbuf();
        finished.errors = text.str();
    }
    ::unlink(errorsPath);
    return finished;
}

std::string show(const Command& command) {
    std::string line;
    for (const auto& e : command.environment) {
        line += e + " ";
    }
    for (const auto& a : command.arguments) {
        // Each environment entry already ends in a space, so none is added after it: `A=1 ` and
        // `prog`, `-x` give `A=1 prog -x`.
        line += (line.empty() || line.back() == ' ' ? "" : " ") + a;
    }
    return line;
}

}  // namespace tolvane::bench
