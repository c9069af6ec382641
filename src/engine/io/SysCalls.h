#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>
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
    int (*stat)(const char* path, struct stat* st);
    int (*lstat)(const char* path, struct stat* st);
    int (*access)(const char* path, int mode);
    int (*flock)(int fd, int operation);
    // Gives an unnamed file (O_TMPFILE) the name `to`.
    int (*linkUnnamed)(int fd, const char* to);
    // A second descriptor of the same open file, close-on-exec; it shares the first one's flock.
    int (*dup)(int fd);
    int (*ftruncate)(int fd, off_t length);
    // For the holes of a sparse file (SEEK_DATA, SEEK_HOLE).
    off_t (*lseek)(int fd, off_t offset, int whence);
    // Saves a file's bytes written so far ahead of its last flush, from a thread of its own.
    int (*fdatasync)(int fd);
    // The free space of the file system that holds an open file, for refusing an output it has no room for.
    int (*fstatvfs)(int fd, struct statvfs* st);

    // How the image reader gets image bytes: through a mapping where the system gives one, and with positioned
    // reads spread over reader threads. A table whose pread is to see (or fail) every image read turns both off:
    // every image byte then comes through its pread, on the calling thread.
    bool mapImages = true;
    // Whether the table's calls may be made from several threads at once: the image reader's reads, the sector
    // checks and a CHD's hunks, decoded on the worker threads, go through it from each of them. A table that is
    // not safe so (a test's, that counts or fails calls in order) says false, and they all stay on the calling
    // thread.
    bool readOnThreads = true;
};

// The table in force; tests may replace entries and must restore them (see ScopedSysCalls in the tests).
SysCalls& sysCalls();

// The table of the real system calls.
const SysCalls& realSysCalls();

}  // namespace tolvane::engine
