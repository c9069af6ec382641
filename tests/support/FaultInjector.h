#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/io/SysCalls.h"

namespace tolvane::engine {

// Puts the system-call table back as it was, however the test ends.
class ScopedSysCalls {
public:
    ScopedSysCalls() : m_saved(sysCalls()) {}
    ScopedSysCalls(const ScopedSysCalls&) = delete;
    ScopedSysCalls& operator=(const ScopedSysCalls&) = delete;
    ScopedSysCalls(ScopedSysCalls&&) = delete;
    ScopedSysCalls& operator=(ScopedSysCalls&&) = delete;
    ~ScopedSysCalls() { sysCalls() = m_saved; }

private:
    SysCalls m_saved;
};

enum class Call {
    Open,
    Close,
    Pread,
    Pwrite,
    Fstat,
    Fsync,
    Fchmod,
    Rename,
    Unlink,
    Stat,
    Lstat,
    Access,
    Flock,
    Link,
    Dup,
    Ftruncate,
    Lseek,
    Fdatasync,
};

const char* callName(Call call);

// One system call as the file layer made it, with the file it concerned.
struct TracedCall {
    Call call;
    int index;  // how many calls of this kind came before it
    std::filesystem::path file;
};

// What the chosen call does instead of its job.
enum class Fault {
    Fail,       // returns -1 with the chosen errno
    Interrupt,  // returns -1 with EINTR once, then works as usual when retried
    Short,      // a read or write that moves only part of what was asked, as the kernel may
    Shrunk,     // a read that finds the end of the file, as if another program had just cut it short
    Lost,       // a write that says it wrote everything and wrote nothing, as a failing disk may
};

// Routes every call of the file layer through itself, writes each one down and makes one chosen call fail.
// Only one may exist at a time.
class FaultInjector {
public:
    FaultInjector();
    FaultInjector(const FaultInjector&) = delete;
    FaultInjector& operator=(const FaultInjector&) = delete;
    FaultInjector(FaultInjector&&) = delete;
    FaultInjector& operator=(FaultInjector&&) = delete;
    ~FaultInjector();

    // Makes the `index`-th call (0-based) of kind `call` from now on misbehave, and no other.
    void inject(Call call, int index, Fault fault, int error = 0);
    // Makes another call misbehave as well, counted the same way.
    void alsoInject(Call call, int index, Fault fault, int error = 0);
    // Makes the file system one without unnamed files (O_TMPFILE), so that the named way is taken.
    void withoutUnnamedFiles(bool without = true) { m_withoutUnnamed = without; }
    // The name under which the trace shows an unnamed file until it is given one.
    static std::filesystem::path unnamedIn(const std::filesystem::path& folder) { return folder / "(unnamed)"; }
    // Forgets the trace and the counts, so that a new run starts from zero.
    void reset();

    const std::vector<TracedCall>& trace() const { return m_trace; }
    // Whether a chosen fault has happened.
    bool fired() const { return m_fired; }
    // How many calls of kind `call` have been made.
    int count(Call call) const;

private:
    static FaultInjector* s_current;

    static int open(const char* path, int flags, mode_t mode);
    static int close(int fd);
    static ssize_t pread(int fd, void* buf, size_t count, off_t offset);
    static ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset);
    static int fstat(int fd, struct stat* st);
    static int fsync(int fd);
    static int fchmod(int fd, mode_t mode);
    static int rename(const char* from, const char* to);
    static int unlink(const char* path);
    static int stat(const char* path, struct stat* st);
    static int lstat(const char* path, struct stat* st);
    static int access(const char* path, int mode);
    static int flock(int fd, int operation);
    static int linkUnnamed(int fd, const char* to);
    static int dup(int fd);
    static int ftruncate(int fd, off_t length);
    static off_t lseek(int fd, off_t offset, int whence);
    static int fdatasync(int fd);

    struct Planned {
        Call call;
        int index;
        Fault fault;
        int error;
    };

    // Writes the call down; true when this is one to misbehave (m_fault then says how), with errno set for Fail
    // and Interrupt.
    bool note(Call call, const std::filesystem::path& file);
    std::filesystem::path fileOf(int fd) const;

    ScopedSysCalls m_restore;
    // A file being written saves its bytes ahead from a thread of its own: the trace and the counts are shared.
    mutable std::mutex m_lock;
    std::vector<TracedCall> m_trace;
    std::map<Call, int> m_counts;
    std::map<int, std::filesystem::path> m_files;  // open descriptors
    std::vector<Planned> m_planned;
    Fault m_fault = Fault::Fail;  // of the call being made
    int m_error = 0;
    bool m_fired = false;
    bool m_withoutUnnamed = false;
};

}  // namespace tolvane::engine
