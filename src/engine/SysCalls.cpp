/*
 * Keeps two tables of file calls: a constant one of the system's own, and a mutable copy, set up
 * on first use, that callers can alter.
 */
#include "engine/SysCalls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace tolvane::engine {

namespace {

// ::open is variadic, so its address does not fit the table's three-argument pointer.
int realOpen(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}

const SysCalls kReal{
    realOpen, ::close, ::pread, ::pwrite, ::fstat, ::fsync, ::fchmod, ::rename, ::unlink,
};

}  // namespace

SysCalls& sysCalls() {
    static SysCalls current = kReal;
    return current;
}

const SysCalls& realSysCalls() {
    return kReal;
}

}  // namespace tolvane::engine
