/*
 * Supplies the table of real system calls and a changeable copy of it, which is the table in
 * force.
 */
#include "engine/io/SysCalls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace tolvane::engine {

namespace {

int realOpen(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}

int realLinkUnnamed(int fd, const char* to) {
    // Through /proc, which any user may do; AT_EMPTY_PATH needs a privilege that most users lack.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to, AT_SYMLINK_FOLLOW) == 0) {
        return 0;
    }
    // The second attempt may change errno, so the first one's error is kept and reported when both
    // fail.
    const int error = errno;
    if (::linkat(fd, "", AT_FDCWD, to, AT_EMPTY_PATH) == 0) {
        return 0;
    }
    errno = error;
    return -1;
}

int realDup(int fd) {
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

// Filled by position: the entries must keep the order of the fields in SysCalls.
const SysCalls kReal{
    realOpen, ::close,     ::pread, ::pwrite,    ::fstat,    ::fsync, ::fchmod,
    ::rename, ::unlink,    ::stat,  ::lstat,     ::access,   ::flock, realLinkUnnamed,
    realDup,  ::ftruncate, ::lseek, ::fdatasync, ::fstatvfs, true,    true,
};

}  // namespace

SysCalls& sysCalls() {
    // Copied once, on the first call.
    static SysCalls current = kReal;
    return current;
}

const SysCalls& realSysCalls() {
    return kReal;
}

}  // namespace tolvane::engine
