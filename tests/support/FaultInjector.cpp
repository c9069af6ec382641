/*
 * Stands between the file layer and the real system calls. The constructor fills the call table
 * with the static functions below, which reach the living object through s_current. Each of them
 * passes its call to note(), which traces and counts it and says whether it was planned to
 * misbehave; if not, most go on to realSysCalls(). m_files follows descriptors from open, dup and
 * linkUnnamed to close, so that calls on a bare descriptor can be traced with a file.
 */
#include "support/FaultInjector.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace tolvane::engine {

// The replacements are static and get no object, so this is their only way to the trace and the
// plans.
FaultInjector* FaultInjector::s_current = nullptr;

const char* callName(Call call) {
    switch (call) {
        case Call::Open:
            return "open";
        case Call::Close:
            return "close";
        case Call::Pread:
            return "pread";
        case Call::Pwrite:
            return "pwrite";
        case Call::Fstat:
            return "fstat";
        case Call::Fsync:
            return "fsync";
        case Call::Fchmod:
            return "fchmod";
        case Call::Rename:
            return "rename";
        case Call::Unlink:
            return "unlink";
        case Call::Stat:
            return "stat";
        case Call::Lstat:
            return "lstat";
        case Call::Access:
            return "access";
        case Call::Flock:
            return "flock";
        case Call::Link:
            return "link";
        case Call::Dup:
            return "dup";
        case Call::Ftruncate:
            return "ftruncate";
        case Call::Lseek:
            return "lseek";
        case Call::Fdatasync:
            return "fdatasync";
    }
    return "?";
}

FaultInjector::FaultInjector() {
    // Throwing here leaves the first injector at work: s_current is untouched, and m_restore,
    // already built, puts back the table it saved, which is the first one's.
    if (s_current != nullptr) {
        throw std::logic_error("only one FaultInjector at a time");
    }
    s_current = this;
    // The values follow the field order of SysCalls. fstatvfs stays the real one, neither traced
    // nor failed. As the whole table is replaced, a FakeFreeSpace has to be made after the
    // injector and end before it.
    sysCalls() = SysCalls{open, close, pread, pwrite, fstat, fsync, fchmod, rename, unlink, stat, lstat, access, flock,
                          linkUnnamed, dup, ftruncate, lseek, fdatasync, realSysCalls().fstatvfs,
                          // Every image read through pread here, on this thread, where it can be failed.
                          false, false};
}

// The table is put back only after this body, when m_restore is destroyed, so no file call may
// still be under way on another thread.
FaultInjector::~FaultInjector() {
    s_current = nullptr;
}

void FaultInjector::inject(Call call, int index, Fault fault, int error) {
    m_planned.clear();
    alsoInject(call, index, fault, error);
}

// The index counts from now: after three pwrites, index 0 is stored as 3 and hits the fourth.
// Earlier plans stay, but fired() starts again from false.
void FaultInjector::alsoInject(Call call, int index, Fault fault, int error) {
    m_planned.push_back(Planned{call, m_counts[call] + index, fault, error});
    m_fired = false;
}

// Plans go too, because their indexes rest on the old counts; inject() therefore comes after
// reset(). The files of open descriptors and the choice of withoutUnnamedFiles() are kept.
void FaultInjector::reset() {
    m_trace.clear();
    m_counts.clear();
    m_planned.clear();
    m_fired = false;
}

int FaultInjector::count(Call call) const {
    const auto it = m_counts.find(call);
    return it == m_counts.end() ? 0 : it->second;
}

bool FaultInjector::note(Call call, const std::filesystem::path& file) {
    const std::lock_guard lock(m_lock);
    // The count rises whether or not the call fails, so a plan hits once. If pread 2 is
    // interrupted, its retry is pread 3 and goes through.
    const int index = m_counts[call]++;
    m_trace.push_back(TracedCall{call, index, file});
    const auto planned = std::find_if(m_planned.begin(), m_planned.end(),
                                      [&](const Planned& p) { return p.call == call && p.index == index; });
    if (planned == m_planned.end()) {
        return false;
    }
    m_fault = planned->fault;
    m_error = planned->error;
    m_fired = true;
    // The other faults leave errno alone and need a call that knows them: Short is for pread and
    // pwrite, Shrunk for pread, Lost for pwrite.
    if (m_fault == Fault::Fail) {
        errno = m_error;
    } else if (m_fault == Fault::Interrupt) {
        errno = EINTR;
    }
    return true;
}

// Takes m_lock itself, so it must not be called with the lock held. A descriptor that was not
// opened through the table shows as "fd 7", for example.
std::filesystem::path FaultInjector::fileOf(int fd) const {
    const std::lock_guard lock(m_lock);
    const auto it = m_files.find(fd);
    return it == m_files.end() ? std::filesystem::path("fd " + std::to_string(fd)) : it->second;
}

int FaultInjector::open(const char* path, int flags, mode_t mode) {
    // O_TMPFILE is made of several bits, one of them O_DIRECTORY, so all of them have to be
    // compared.
    const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
    // Refused before note(), so these tries are not in the trace and do not shift the indexes of
    // planned opens.
    if (unnamed && s_current->m_withoutUnnamed) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const std::filesystem::path file = unnamed ? unnamedIn(path) : std::filesystem::path(path);
    if (s_current->note(Call::Open, file)) {
        return -1;
    }
    const int fd = realSysCalls().open(path, flags, mode);
    if (fd >= 0) {
        const std::lock_guard lock(s_current->m_lock);
        s_current->m_files[fd] = file;
    }
    return fd;
}

int FaultInjector::close(int fd) {
    const bool misbehave = s_current->note(Call::Close, s_current->fileOf(fd));
    {
        // Erased before the real close: once the number is free, another thread's open may get it,
        // and its new entry would be lost.
        const std::lock_guard lock(s_current->m_lock);
        s_current->m_files.erase(fd);
    }
    // Linux frees the descriptor whatever close() answers, so the failing close really closes it.
    const int result = realSysCalls().close(fd);
    if (misbehave) {
        // Set again, since the real close since note() may have changed errno.
        errno = s_current->m_fault == Fault::Interrupt ? EINTR : s_current->m_error;
        return -1;
    }
    return result;
}

ssize_t FaultInjector::pread(int fd, void* buf, size_t count, off_t offset) {
    if (s_current->note(Call::Pread, s_current->fileOf(fd))) {
        if (s_current->m_fault == Fault::Shrunk) {
            return 0;
        }
        // Half of a single byte would be 0, which a reader takes for the end of the file, so such
        // a call fails instead. A read of 4096 bytes becomes one of 2048.
        if (s_current->m_fault != Fault::Short || count < 2) {
            return -1;
        }
        count /= 2;
    }
    return realSysCalls().pread(fd, buf, count, offset);
}

ssize_t FaultInjector::pwrite(int fd, const void* buf, size_t count, off_t offset) {
    if (s_current->note(Call::Pwrite, s_current->fileOf(fd))) {
        // Claims the full count without touching the file, so only a later look at the contents
        // can tell.
        if (s_current->m_fault == Fault::Lost) {
            return static_cast<ssize_t>(count);
        }
        if (s_current->m_fault != Fault::Short || count < 2) {
            return -1;
        }
        count /= 2;
    }
    return realSysCalls().pwrite(fd, buf, count, offset);
}

// Here and in the one-line calls below, a planned fault skips the real call, so the file and *st
// stay as they were.
int FaultInjector::fstat(int fd, struct stat* st) {
    return s_current->note(Call::Fstat, s_current->fileOf(fd)) ? -1 : realSysCalls().fstat(fd, st);
}

int FaultInjector::fsync(int fd) {
    // These tests look at what reaches the user and what is left in the folder, not at what survives a power
    // cut; a real flush in each of their hundreds of runs would only make them slow.
    return s_current->note(Call::Fsync, s_current->fileOf(fd)) ? -1 : 0;
}

int FaultInjector::fdatasync(int fd) {
    return s_current->note(Call::Fdatasync, s_current->fileOf(fd)) ? -1 : 0;  // no real flush, as for fsync
}

int FaultInjector::fchmod(int fd, mode_t mode) {
    return s_current->note(Call::Fchmod, s_current->fileOf(fd)) ? -1 : realSysCalls().fchmod(fd, mode);
}

// Traced under the old name. m_files is not changed, so calls on an open descriptor go on showing
// the name it had.
int FaultInjector::rename(const char* from, const char* to) {
    return s_current->note(Call::Rename, from) ? -1 : realSysCalls().rename(from, to);
}

int FaultInjector::unlink(const char* path) {
    return s_current->note(Call::Unlink, path) ? -1 : realSysCalls().unlink(path);
}

int FaultInjector::stat(const char* path, struct stat* st) {
    return s_current->note(Call::Stat, path) ? -1 : realSysCalls().stat(path, st);
}

int FaultInjector::lstat(const char* path, struct stat* st) {
    return s_current->note(Call::Lstat, path) ? -1 : realSysCalls().lstat(path, st);
}

int FaultInjector::access(const char* path, int mode) {
    return s_current->note(Call::Access, path) ? -1 : realSysCalls().access(path, mode);
}

int FaultInjector::flock(int fd, int operation) {
    return s_current->note(Call::Flock, s_current->fileOf(fd)) ? -1 : realSysCalls().flock(fd, operation);
}

int FaultInjector::linkUnnamed(int fd, const char* to) {
    if (s_current->note(Call::Link, to)) {
        return -1;
    }
    const int result = realSysCalls().linkUnnamed(fd, to);
    // From here on the descriptor is traced under its new name instead of "(unnamed)".
    if (result == 0) {
        const std::lock_guard lock(s_current->m_lock);
        s_current->m_files[fd] = to;
    }
    return result;
}

int FaultInjector::dup(int fd) {
    if (s_current->note(Call::Dup, s_current->fileOf(fd))) {
        return -1;
    }
    const int copy = realSysCalls().dup(fd);
    if (copy >= 0) {
        // Looked up before the lock is taken, as fileOf() locks the same mutex. The copy needs its
        // own entry because close() erases by number.
        std::filesystem::path file = s_current->fileOf(fd);
        const std::lock_guard lock(s_current->m_lock);
        s_current->m_files[copy] = std::move(file);
    }
    return copy;
}

int FaultInjector::ftruncate(int fd, off_t length) {
    return s_current->note(Call::Ftruncate, s_current->fileOf(fd)) ? -1 : realSysCalls().ftruncate(fd, length);
}

// -1 is also how the real lseek reports an error; the descriptor's position does not move.
off_t FaultInjector::lseek(int fd, off_t offset, int whence) {
    return s_current->note(Call::Lseek, s_current->fileOf(fd)) ? -1 : realSysCalls().lseek(fd, offset, whence);
}

}  // namespace tolvane::engine
