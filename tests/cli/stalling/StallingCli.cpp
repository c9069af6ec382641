// tolvane-cli for the tests of stopped and killed runs: the same program, held at a chosen point until a signal
// comes, so that a test interrupts it exactly there instead of guessing with a timer.
//
//   TOLVANE_TEST_STALL_PERCENT=N      hold once the run's progress reaches N percent
//   TOLVANE_TEST_STALL_CALL=fsync:K   hold before the K-th (from 0) flush to disk; rename:K, before a move into place
//   TOLVANE_TEST_NO_UNNAMED_FILES=1   behave as on a file system without unnamed temporary files
//   TOLVANE_TEST_FAIL_CALL=pwrite:K   the K-th (from 0) write and every one after it fail as on a full disk;
//                                     fsync:K or rename:K, that one call fails with EIO
//   TOLVANE_TEST_COUNT_CALLS=1        say on stderr at the end how many writes, flushes and moves the run made:
//                                     "tolvane-cli: calls pwrite=N fsync=N rename=N", then the writes and
//                                     flushes made before the first move into place and the highest percent its
//                                     progress reached: "before-move pwrite=N fsync=N progress=P", then
//                                     which flushes were of a folder: "folder-fsync=K,K"
//
// When it holds, it says "tolvane-cli: stalled for a test" on stderr; a stop signal (SIGINT, SIGTERM, SIGHUP) lets
// it go on, and SIGKILL ends it there.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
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
std::string g_failCall;
int g_failIndex = -1;
// Counted on whatever thread makes the call: an engine writes from threads of its own too.
std::atomic<int> g_counts[3] = {0, 0, 0};  // pwrite, fsync, rename
int g_beforeMove[2] = {-1, -1};
std::int64_t g_reached =
    -1;  // the highest percent the run's progress reached  // pwrite and fsync, as the first move into place began

void stall() {
    std::fputs("tolvane-cli: stalled for a test\n", stderr);
    std::fflush(stderr);
    while (!engine::stopRequested()) {
        ::usleep(1000);
    }
}

void atProgress(std::int64_t position, std::int64_t maximum) {
    if (maximum > 0) {
        g_reached = std::max(g_reached, position * 100 / maximum);
    }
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

// Whether this call, the `index`-th of its kind, is to fail: a write from the chosen one on, anything else only
// the chosen one.
bool failsHere(const char* call, int index) {
    if (g_failCall != call) {
        return false;
    }
    return g_failCall == "pwrite" ? index >= g_failIndex : index == g_failIndex;
}

std::string g_folderFsyncs;  // the indices of the flushes that were of a folder, comma-separated

int stallingFsync(int fd) {
    heldHere("fsync");
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        g_folderFsyncs += (g_folderFsyncs.empty() ? "" : ",") + std::to_string(g_counts[1].load());
    }
    if (failsHere("fsync", g_counts[1]++)) {
        errno = EIO;
        return -1;
    }
    return engine::realSysCalls().fsync(fd);
}

int stallingRename(const char* from, const char* to) {
    heldHere("rename");
    if (g_beforeMove[0] < 0) {
        g_beforeMove[0] = g_counts[0];
        g_beforeMove[1] = g_counts[1];
    }
    if (failsHere("rename", g_counts[2]++)) {
        errno = EIO;
        return -1;
    }
    return engine::realSysCalls().rename(from, to);
}

ssize_t countedPwrite(int fd, const void* buf, size_t count, off_t offset) {
    if (failsHere("pwrite", g_counts[0]++)) {
        errno = ENOSPC;
        return -1;
    }
    return engine::realSysCalls().pwrite(fd, buf, count, offset);
}

// "name:K" into its two parts; K is 0 when left out.
void splitCall(const std::string& wanted, std::string& name, int& index) {
    const auto colon = wanted.find(':');
    name = wanted.substr(0, colon);
    index = colon == std::string::npos ? 0 : std::atoi(wanted.c_str() + colon + 1);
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
    }
    tolvane::cli::progressHook() = atProgress;
    if (const char* call = std::getenv("TOLVANE_TEST_STALL_CALL")) {
        splitCall(call, g_stallCall, g_stallIndex);
    }
    if (const char* call = std::getenv("TOLVANE_TEST_FAIL_CALL")) {
        splitCall(call, g_failCall, g_failIndex);
    }
    const bool counting = std::getenv("TOLVANE_TEST_COUNT_CALLS") != nullptr;
    engine::sysCalls().fsync = stallingFsync;
    engine::sysCalls().rename = stallingRename;
    engine::sysCalls().pwrite = countedPwrite;
    if (std::getenv("TOLVANE_TEST_NO_UNNAMED_FILES") != nullptr) {
        engine::sysCalls().open = openWithoutUnnamedFiles;
    }
    const int code = tolvane::cli::runCli(argc, argv);
    if (counting) {
        const bool moved = g_beforeMove[0] >= 0;
        std::fprintf(stderr,
                     "tolvane-cli: calls pwrite=%d fsync=%d rename=%d before-move pwrite=%d fsync=%d progress=%lld "
                     "folder-fsync=%s\n",
                     g_counts[0].load(), g_counts[1].load(), g_counts[2].load(),
                     moved ? g_beforeMove[0] : g_counts[0].load(), moved ? g_beforeMove[1] : g_counts[1].load(),
                     static_cast<long long>(g_reached), g_folderFsyncs.c_str());
    }
    return code;
}
