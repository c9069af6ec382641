/*
 * Opens regular files and reads and writes them at given offsets through a descriptor with one
 * owner at a time; failures to open, examine, read, write or save are thrown as errors that name
 * the path. Files are told apart by device and inode, which is how an output path is held against
 * the source and the image. Failed folder flushes go another way: they gather in a process-wide
 * list behind a mutex until a caller takes them.
 */
#include "engine/io/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/io/Error.h"
#include "engine/io/SysCalls.h"

namespace tolvane::engine {

namespace {

// Takes the error as a value, so the caller's errno is captured before building the message can
// change it. ENOENT alone becomes Kind::NotFound.
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
    // The system's words for ELOOP ("too many levels of symbolic links") hide the usual cause.
    const std::string why = error == ELOOP ? "it is a loop of symbolic links" : std::strerror(error);
    throw EngineError(what + " " + quoted(path) + ": " + why + ".",
                      error == ENOENT ? EngineError::Kind::NotFound : EngineError::Kind::General);
}

}  // namespace

bool identify(const std::filesystem::path& path, FileId& id) {
    struct stat st {};
    if (sysCalls().stat(path.c_str(), &st) != 0) {
        // Only "nothing there" is an answer; a path that cannot be examined may still name the source or the
        // image, so the caller must not go on as if it were free.
        if (errno == ENOENT || errno == ENOTDIR) {
            return false;
        }
        fail("Cannot examine", path, errno);
    }
    // Written on success only: after a false, `id` still holds what the caller had in it.
    id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

std::int64_t zeroPastTheEnd(std::int64_t size, std::int64_t offset, std::span<std::uint8_t> out) {
    // With size 100, offset 90 and 16 bytes wanted, 10 lie inside and the last 6 are zeroed. At
    // offset 120 the difference is -20, which the clamp makes 0, so all 16 are zeroed.
    const std::int64_t inside = std::clamp<std::int64_t>(size - offset, 0, static_cast<std::int64_t>(out.size()));
    std::fill(out.begin() + inside, out.end(), std::uint8_t{0});
    return inside;
}

void readZeroPaddedAt(const File& file, std::int64_t size, std::int64_t offset, std::span<std::uint8_t> out) {
    const std::int64_t inside = zeroPastTheEnd(size, offset, out);
    // `size` is the caller's figure: where the file turns out shorter within this range, the read
    // throws instead of passing zeros off as its bytes.
    file.readExactlyAt(offset, out.first(static_cast<std::size_t>(inside)));
}

namespace {

std::mutex g_flushesMutex;
std::vector<FailedFolderFlush> g_failedFlushes;

}  // namespace

void syncFolder(const std::filesystem::path& folder) {
    // An empty path cannot be opened; "." stands for it, and is also the name kept for the
    // message.
    const std::filesystem::path shown = folder.empty() ? std::filesystem::path(".") : folder;
    const int fd = sysCalls().open(shown.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    // errno is saved before the close, which may overwrite it.
    const int error = sysCalls().fsync(fd) == 0 ? 0 : errno;
    sysCalls().close(fd);
    // A file system that has no flush for folders says EINVAL; anything else is a flush that did not happen.
    if (error == 0 || error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP) {
        return;
    }
    const std::lock_guard lock(g_flushesMutex);
    // Compared as spelled; a folder that fails again keeps its first error.
    const bool known = std::any_of(g_failedFlushes.begin(), g_failedFlushes.end(),
                                   [&](const FailedFolderFlush& failed) { return failed.folder == shown; });
    if (!known) {
        g_failedFlushes.push_back({shown, error});
    }
}

std::vector<FailedFolderFlush> takeFailedFolderFlushes() {
    const std::lock_guard lock(g_flushesMutex);
    // Swapped out under the lock, so each failure goes to one caller, and one recorded afterwards
    // waits for the next call.
    return std::exchange(g_failedFlushes, {});
}

std::string unflushedFolderMessage(const FailedFolderFlush& failed) {
    return "the files written are in place, but their folder " + quoted(failed.folder) +
           " could not be flushed to disk: " + std::strerror(failed.error) +
           ". A power cut may still take back the change (durability not assured).";
}

void refuseToOverwrite(const std::filesystem::path& output, const char* role, const File& source, const File& image) {
    FileId id;
    if (!identify(output, id)) {
        return;
    }
    if (id == source.id()) {
        throw EngineError(std::string("Refusing to write the ") + role + " to " + quoted(output) +
                          ": that is the source patch itself. Choose another name.");
    }
    if (id == image.id()) {
        throw EngineError(std::string("Refusing to write the ") + role + " to " + quoted(output) +
                          ": that is the disc image. Choose another name.");
    }
}

std::string quoted(const std::filesystem::path& path) {
    return "\"" + path.string() + "\"";
}

File::File(File&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)) {}

File& File::operator=(File&& other) noexcept {
    // Without this check, a self-move would close the descriptor and go on holding its number.
    if (this != &other) {
        if (m_fd >= 0) {
            sysCalls().close(m_fd);
        }
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

File::~File() {
    if (m_fd >= 0) {
        sysCalls().close(m_fd);
    }
}

namespace {

File openExisting(const std::filesystem::path& path, int access) {
    // O_NONBLOCK keeps a FIFO from blocking the open; regular files ignore it.
    const int fd = sysCalls().open(path.c_str(), access | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0) {
        fail("Cannot open", path, errno);
    }
    // Owned from here on, so the throws below close the descriptor.
    File file(fd, path);
    struct stat st {};
    // Asked of the descriptor, not the path, so the answer is about the very file opened, even if
    // the path is renamed meanwhile.
    if (sysCalls().fstat(fd, &st) != 0) {
        fail("Cannot examine", path, errno);
    }
    if (S_ISDIR(st.st_mode)) {
        throw EngineError(quoted(path) + " is a folder, not a file.");
    }
    if (!S_ISREG(st.st_mode)) {
        throw EngineError(quoted(path) + " is not a regular file (a device, FIFO or socket cannot be used).");
    }
    return file;
}

}  // namespace

File File::openForReading(const std::filesystem::path& path) {
    return openExisting(path, O_RDONLY);
}

File File::openForPatching(const std::filesystem::path& path) {
    return openExisting(path, O_RDWR);
}

bool File::writable() const {
    // The access mode is a value within the flags, not a bit of its own, hence the mask. If fcntl
    // fails, the answer is false.
    const int flags = ::fcntl(m_fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) == O_RDWR;
}

File File::duplicate() const {
    // Both descriptors share one file position, which the positioned reads and writes here neither
    // use nor move.
    const int fd = sysCalls().dup(m_fd);
    if (fd < 0) {
        fail("Cannot open", m_path, errno);
    }
    return File(fd, m_path);
}

File openOnce(const File* opened, const std::filesystem::path& path) {
    return opened != nullptr ? opened->duplicate() : File::openForReading(path);
}

std::int64_t File::size() const {
    struct stat st {};
    if (sysCalls().fstat(m_fd, &st) != 0) {
        fail("Cannot examine", m_path, errno);
    }
    return st.st_size;
}

FileId File::id() const {
    struct stat st {};
    if (sysCalls().fstat(m_fd, &st) != 0) {
        fail("Cannot examine", m_path, errno);
    }
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::size_t File::readAt(std::int64_t offset, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
        // May give less than asked: if 60 of 100 bytes come, the next round asks for 40 at offset
        // + 60.
        const ssize_t got = sysCalls().pread(m_fd, out.data() + done, out.size() - done,
                                             static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("Cannot read", m_path, errno);
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void File::readExactlyAt(std::int64_t offset, std::span<std::uint8_t> out) const {
    if (readAt(offset, out) != out.size()) {
        throw EngineError("Cannot read " + quoted(m_path) + ": the file ended early at offset " +
                          std::to_string(offset) + "; it may have been changed while being read.");
    }
}

void File::writeAt(std::int64_t offset, std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t put = sysCalls().pwrite(m_fd, data.data() + done, data.size() - done,
                                              static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("Cannot write", m_path, errno);
        }
        // A write that takes nothing sets no errno, so a full disk is reported; looping on might
        // never end.
        if (put == 0) {
            fail("Cannot write", m_path, ENOSPC);
        }
        done += static_cast<std::size_t>(put);
    }
}

void File::sync() {
    if (sysCalls().fsync(m_fd) != 0) {
        fail("Cannot save", m_path, errno);
    }
}

void File::close() {
    if (m_fd < 0) {
        return;
    }
    // Given up before the close, so that after a failure the destructor does not close the same
    // number again, which another thread may hold by then. For the same reason EINTR is not
    // retried.
    const int fd = std::exchange(m_fd, -1);
    if (sysCalls().close(fd) != 0 && errno != EINTR) {
        fail("Cannot save", m_path, errno);
    }
}

}  // namespace tolvane::engine
