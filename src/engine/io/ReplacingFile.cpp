#include "engine/io/ReplacingFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include "engine/io/Error.h"
#include "engine/io/FreeSpace.h"
#include "engine/io/StopRequest.h"
#include "engine/io/SysCalls.h"

namespace tolvane::engine {

namespace {

constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kSuffixLength = 8;

std::filesystem::path followLinks(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path current = path;
    // A bounded walk: a loop of links is reported instead of followed for ever.
    for (int hops = 0; hops < 40; ++hops) {
        if (!std::filesystem::is_symlink(current, ec)) {
            return current;
        }
        std::filesystem::path target = std::filesystem::read_symlink(current, ec);
        if (ec) {
            return current;
        }
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    throw EngineError("Cannot write " + quoted(path) + ": it is a loop of symbolic links.");
}

std::string hiddenPrefix(const std::string& name) {
    return "." + name + ".part-";
}

bool isHiddenName(const std::string& candidate, const std::string& prefix) {
    if (candidate.size() != prefix.size() + kSuffixLength || candidate.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    return candidate.find_first_not_of(kAlphabet, prefix.size()) == std::string::npos;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the hidden files that runs writing `name` in `folder` left when they were killed. A running writer
// holds an flock on its own, so a file that can be locked has nobody left to finish it; one that cannot be
// opened, examined or locked is left alone. Best effort: a failure here is no reason to refuse the run.
void removeLeftovers(const std::filesystem::path& folder, const std::string& name) {
    const std::string prefix = hiddenPrefix(name);
    std::error_code ec;
    std::filesystem::directory_iterator it(folder.empty() ? std::filesystem::path(".") : folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::filesystem::path path = it->path();
        if (!isHiddenName(path.filename().string(), prefix)) {
            continue;
        }
        const int fd = sysCalls().open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
        if (fd < 0) {
            continue;
        }
        struct stat held {};
        struct stat named {};
        // The name must still be the file that was locked: another cleaner may have removed it meanwhile.
        if (sysCalls().fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && sysCalls().flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            sysCalls().lstat(path.c_str(), &named) == 0 && sameFile(held, named)) {
            sysCalls().unlink(path.c_str());
        }
        sysCalls().close(fd);
    }
}

EngineError failedStep(const std::filesystem::path& shownName, const char* step, int error) {
    return EngineError("Cannot write " + quoted(shownName) + ": " + step + ": " + std::strerror(error) + ".");
}

EngineError cannotCreate(const std::filesystem::path& shownName, const std::filesystem::path& folder, int error) {
    const std::string where = folder.empty() ? std::string("the current folder") : "the folder " + quoted(folder);
    return EngineError("Cannot write " + quoted(shownName) + ": cannot create a file in " + where + ": " +
                       std::strerror(error) + ".");
}

}  // namespace

void removeLeftoversOf(const std::filesystem::path& destination) {
    const std::filesystem::path real = replacedFile(destination);
    removeLeftovers(real.parent_path(), real.filename().string());
}

std::string hiddenPartName(const std::string& name) {
    static std::mt19937_64 generator{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
    std::string hidden = hiddenPrefix(name);
    for (std::size_t i = 0; i < kSuffixLength; ++i) {
        hidden += kAlphabet[generator() % (sizeof(kAlphabet) - 1)];
    }
    return hidden;
}

std::filesystem::path replacedFile(const std::filesystem::path& destination) {
    return followLinks(destination);
}

ReplacingFile::ReplacingFile(const std::filesystem::path& destination)
    : m_shownName(destination), m_destination(followLinks(destination)) {
    struct stat st {};
    bool exists = sysCalls().stat(m_destination.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        throw EngineError("Cannot write " + quoted(m_shownName) + ": " + std::strerror(errno) + ".");
    }
    if (exists) {
        if (S_ISDIR(st.st_mode)) {
            throw EngineError("Cannot write " + quoted(m_shownName) + ": it is a folder.");
        }
        if (!S_ISREG(st.st_mode)) {
            throw EngineError("Cannot write " + quoted(m_shownName) + ": it is not a regular file.");
        }
        // Replacing by rename would sidestep a file's read-only mark; honour it as a plain copy would.
        if ((st.st_mode & 0222) == 0 || sysCalls().access(m_destination.c_str(), W_OK) != 0) {
            throw EngineError("Cannot write " + quoted(m_shownName) + ": the file is read-only.");
        }
    }
    if (m_destination.filename().empty()) {
        throw EngineError("Cannot write " + quoted(m_shownName) + ": it names no file.");
    }

    removeLeftovers(m_destination.parent_path(), m_destination.filename().string());
    openUnnamed();
    if (!m_file.isOpen()) {
        openNamed();
    }
    const int fd = m_file.descriptor();
    m_held = sysCalls().dup(fd);
    if (m_held < 0 || (exists && sysCalls().fchmod(fd, st.st_mode & 07777) != 0)) {
        const int error = errno;
        m_file = File();
        if (m_held >= 0) {
            sysCalls().close(std::exchange(m_held, -1));
        }
        if (!m_unnamed) {
            sysCalls().unlink(m_temporary.c_str());
        }
        throw EngineError("Cannot write " + quoted(m_shownName) + ": " + std::strerror(error) + ".");
    }
}

void ReplacingFile::openUnnamed() {
    const std::filesystem::path folder = m_destination.parent_path();
    // Naming an unnamed file goes through /proc (see SysCalls.cpp); without it, only a named file will do.
    if (sysCalls().access("/proc/self/fd", X_OK) != 0) {
        return;
    }
    const int fd = sysCalls().open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        // The file system (or the kernel) has no unnamed files.
        if (error == EOPNOTSUPP || error == EISDIR || error == EINVAL) {
            return;
        }
        throw cannotCreate(m_shownName, folder, error);
    }
    // Nobody else can reach an unnamed file, so this lock cannot be refused for being taken; should the system
    // refuse it all the same, the run goes on: at worst a cleaner removes the named file before the rename,
    // which then fails and changes nothing.
    sysCalls().flock(fd, LOCK_EX | LOCK_NB);
    m_file = File(fd, m_shownName);
    m_unnamed = true;
}

void ReplacingFile::openNamed() {
    const std::filesystem::path folder = m_destination.parent_path();
    int error = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_temporary = folder / hiddenPartName(m_destination.filename().string());
        const int fd = sysCalls().open(m_temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            error = errno;
            if (error == EEXIST) {
                continue;
            }
            break;
        }
        // Between the open and the lock, another run's cleanup may have taken the new file for a leftover. It
        // holds the lock while it removes it, so once the lock is ours the name must still be this file.
        struct stat held {};
        struct stat named {};
        const bool locked = sysCalls().flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
        if (sysCalls().fstat(fd, &held) != 0) {
            error = errno;
            sysCalls().close(fd);
            sysCalls().unlink(m_temporary.c_str());
            break;
        }
        if (locked && sysCalls().lstat(m_temporary.c_str(), &named) == 0 && sameFile(held, named)) {
            m_file = File(fd, m_shownName);
            return;
        }
        // Gone, or another file by now: either way not ours to remove.
        error = errno;
        sysCalls().close(fd);
    }
    m_temporary.clear();
    throw cannotCreate(m_shownName, folder, error);
}

ReplacingFile::Saver::Saver(int descriptor) : m_descriptor(descriptor) {
    m_thread = std::jthread([this](const std::stop_token& stop) {
        std::unique_lock lock(m_lock);
        // A stop ends it at once, a save still asked for included: flush() saves everything anyway.
        while (m_wake.wait(lock, stop, [this] { return m_asked; }) && !stop.stop_requested()) {
            m_asked = false;
            lock.unlock();
            const int result = sysCalls().fdatasync(m_descriptor);
            const int error = errno;
            lock.lock();
            if (result != 0 && m_error == 0) {
                m_error = error;
            }
        }
    });
}

void ReplacingFile::Saver::save() {
    {
        const std::lock_guard lock(m_lock);
        m_asked = true;
    }
    m_wake.notify_one();
}

int ReplacingFile::Saver::finish() {
    m_thread.request_stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    return m_error;
}

void ReplacingFile::reserve(std::int64_t bytes) const {
    requireRoom(m_file.descriptor(), bytes, "Cannot write " + quoted(m_shownName) + ": it would take");
}

void ReplacingFile::saveAhead(std::int64_t end) {
    if (m_flushed || end - m_aheadFrom < kSavePiece) {
        return;
    }
    // Only advice to the kernel, outside the system-call table: its failure loses nothing, and the save reports
    // any write error.
    ::sync_file_range(m_file.descriptor(), m_aheadFrom, end - m_aheadFrom, SYNC_FILE_RANGE_WRITE);
    m_aheadFrom = end;
    if (!m_saver) {
        try {
            m_saver = std::make_unique<Saver>(m_file.descriptor());
        } catch (const std::system_error&) {
            return;  // no thread to spare: flush() saves everything, as without this
        }
    }
    m_saver->save();
}

ReplacingFile::~ReplacingFile() {
    m_saver.reset();  // before the file it saves is closed
    m_file = File();
    if (!m_committed && !m_temporary.empty()) {
        sysCalls().unlink(m_temporary.c_str());
    }
    // Last, so that the hidden file is never seen unlocked while it has a name.
    if (m_held >= 0) {
        sysCalls().close(m_held);
    }
}

void ReplacingFile::flush() {
    if (m_flushed) {
        return;
    }
    const auto stopped = [&] {
        return EngineError("The run was stopped; nothing was written.", EngineError::Kind::Stopped);
    };
    if (stopRequested()) {
        throw stopped();
    }
    // A failed save ahead may be the only word of a lost write: the kernel tells of it once.
    if (m_saver) {
        const int error = m_saver->finish();
        m_saver.reset();
        if (error != 0) {
            throw failedStep(m_shownName, "the data could not be saved to disk", error);
        }
    }
    if (sysCalls().fsync(m_file.descriptor()) != 0) {
        throw failedStep(m_shownName, "the data could not be saved to disk", errno);
    }
    if (sysCalls().close(m_file.release()) != 0 && errno != EINTR) {
        throw failedStep(m_shownName, "the data could not be saved to disk", errno);
    }
    // The flush may take seconds: a stop asked for meanwhile still comes before anything moves.
    if (stopRequested()) {
        throw stopped();
    }
    m_flushed = true;
}

void ReplacingFile::linkUnnamed() {
    const std::filesystem::path folder = m_destination.parent_path();
    for (int attempt = 0;; ++attempt) {
        m_temporary = folder / hiddenPartName(m_destination.filename().string());
        if (sysCalls().linkUnnamed(m_held, m_temporary.c_str()) == 0) {
            break;
        }
        const int error = errno;
        m_temporary.clear();
        if (error != EEXIST || attempt == 100) {
            throw failedStep(m_shownName, "the finished file could not be moved into place", error);
        }
    }
    m_unnamed = false;
}

void ReplacingFile::nameHidden() {
    flush();
    if (m_unnamed) {
        linkUnnamed();
    }
    syncFolder(m_destination.parent_path());
}

void ReplacingFile::commit() {
    flush();
    const std::filesystem::path folder = m_destination.parent_path();
    if (m_unnamed) {
        linkUnnamed();
    }
    if (sysCalls().rename(m_temporary.c_str(), m_destination.c_str()) != 0) {
        throw failedStep(m_shownName, "the finished file could not be moved into place", errno);
    }
    m_committed = true;
    m_temporary.clear();
    // Makes the rename itself survive a power cut. The new file is in place whatever this answers, so a failure
    // here is told at the run's end (takeFailedFolderFlushes) rather than thrown as though nothing had moved.
    syncFolder(folder);
}

}  // namespace tolvane::engine
