#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace tolvane::engine {

// Every system call the file layer makes goes through this table, so that tests can make any one of them fail
// at a chosen moment and prove that a failed run leaves nothing behind.
struct SysCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*pread)(int fd, void* buf, size_t count, off_t offset);
    ssize_t (*pwrite)(int fd, const void* buf, size_t count, off_t offset);
    int (*fstat)(int fd, struct stat* st);
    int (*fsync)(int fd);
    int (*fchmod)(int fd, mode_t mode);
    int (*rename)(const char* from, const char* to);
    int (*unlink)(const char* path);
};

// The table in force; tests may replace entries and must restore them (see ScopedSysCalls in the tests).
SysCalls& sysCalls();

// The table of the real system calls.
const SysCalls& realSysCalls();

}  // namespace tolvane::engine
