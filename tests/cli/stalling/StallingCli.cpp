// tolvane-cli for the tests of stopped and killed runs: the same program, held at a chosen point until a signal
// comes, so that a test interrupts it exactly there instead of guessing with a timer.
//
//   TOLVANE_TEST_STALL_PERCENT=N      hold once the run's progress reaches N percent
//   TOLVANE_TEST_STALL_CALL=fsync:K   hold before the K-th (from 0) flush to disk; rename:K, before a move into place
//   TOLVANE_TEST_NO_UNNAMED_FILES=1   behave as on a file system without unnamed temporary files
//
// When it holds, it says "tolvane-cli: stalled for a test" on stderr; a stop signal (SIGINT, SIGTERM, SIGHUP) lets
// it go on, and SIGKILL ends it there.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/Program.h"
#include "cli/StopSignals.h"
#include "engine/io/StopRequest.h"
#include "engine/io/SysCalls.h"

namespace {

namespace engine = tolvane::engine;

int g_stallPercent = -1;
std::string g_stallCall;
int g_stallIndex = -1;
int g_calls = 0;

void stall() {
    std::fputs("tolvane-cli: stalled for a test\n", stderr);
    std::fflush(stderr);
    while (!engine::stopRequested()) {
        ::usleep(1000);
    }
}

void atProgress(std::int64_t position, std::int64_t maximum) {
    if (g_stallPercent >= 0 && maximum > 0 && position * 100 >= g_stallPercent * maximum) {
        g_stallPercent = -1;
        stall();
    }
}

bool heldHere(const char* call) {
    if (g_stallCall == call && g_calls++ == g_stallIndex) {
        stall();
        return true;
    }
    return false;
}

int stallingFsync(int fd) {
    heldHere("fsync");
    return engine::realSysCalls().fsync(fd);
}

int stallingRename(const char* from, const char* to) {
    heldHere("rename");
    return engine::realSysCalls().rename(from, to);
}

int openWithoutUnnamedFiles(const char* path, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return engine::realSysCalls().open(path, flags, mode);
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* percent = std::getenv("TOLVANE_TEST_STALL_PERCENT")) {
        g_stallPercent = std::atoi(percent);
        tolvane::cli::progressHook() = atProgress;
    }
    if (const char* call = std::getenv("TOLVANE_TEST_STALL_CALL")) {
        const std::string wanted = call;
        const auto colon = wanted.find(':');
        g_stallCall = wanted.substr(0, colon);
        g_stallIndex = colon == std::string::npos ? 0 : std::atoi(wanted.c_str() + colon + 1);
        engine::sysCalls().fsync = stallingFsync;
        engine::sysCalls().rename = stallingRename;
    }
    if (std::getenv("TOLVANE_TEST_NO_UNNAMED_FILES") != nullptr) {
        engine::sysCalls().open = openWithoutUnnamedFiles;
    }
    return tolvane::cli::runCli(argc, argv);
}
