/*
 * Gives a run private space on disk, reached only through an open descriptor that the constructor
 * obtains and the destructor closes. Reads and writes take explicit offsets, so they share no file
 * position and can come in any order, provided that what is read was written before. System call
 * failures go through fail(), which throws.
 */
#include "engine/io/ScratchFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/FreeSpace.h"
#include "engine/io/ReplacingFile.h"
#include "engine/io/SysCalls.h"

namespace tolvane::engine {

ScratchFile::ScratchFile(const std::filesystem::path& folder, const std::string& name, std::filesystem::path shownName)
    : m_folder(folder), m_shownName(std::move(shownName)) {
    // An empty folder means the current one, but open() does not accept an empty path.
    const char* at = folder.empty() ? "." : folder.c_str();
    m_fd = sysCalls().open(at, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (m_fd >= 0) {
        return;
    }
    int error = errno;
    // These errors can mean that the file system or the kernel has no unnamed files. Others, such
    // as a denied permission, would stop a named file as well, so they are reported at once.
    if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL) {
        fail("cannot create a temporary file", error);
    }
    // Only a name already taken is worth another try, with a new name. O_EXCL makes sure that an
    // existing file is never opened; after 100 taken names EEXIST is what gets reported.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path path = folder / hiddenPartName(name);
        m_fd = sysCalls().open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd >= 0) {
            // Should the name stay, ReplacingFile's cleanup takes it for a leftover, as it is.
            sysCalls().unlink(path.c_str());
            return;
        }
        error = errno;
        if (error != EEXIST) {
            break;
        }
    }
    fail("cannot create a temporary file", error);
}

ScratchFile::~ScratchFile() {
    if (m_fd >= 0) {
        sysCalls().close(m_fd);
    }
}

// Takes the error as a value because building the message could change errno.
void ScratchFile::fail(const char* what, int error) const {
    const std::string where = m_folder.empty() ? std::string("the current folder") : "the folder " + quoted(m_folder);
    throw EngineError("Cannot write " + quoted(m_shownName) + ": " + what + " in " + where + " " +
                      "to sort the records in: " + std::strerror(error) + ".");
}

void ScratchFile::reserve(std::int64_t bytes) const {
    requireRoom(m_fd, bytes,
                "Cannot write " + quoted(m_shownName) + ": the bytes set aside while it is made would take");
}

// pwrite() may take less than it is given. If it takes 6 of 10 bytes meant for offset 100, the
// next round writes the other 4 at 106.
void ScratchFile::writeAt(std::int64_t offset, std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t put = sysCalls().pwrite(m_fd, data.data() + done, data.size() - done,
                                              static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            // A result of 0 sets no errno and would repeat forever, so it is reported as a full
            // disk.
            fail("cannot write to the temporary file", put < 0 ? errno : ENOSPC);
        }
        done += static_cast<std::size_t>(put);
    }
}

// A short read is continued from where it stopped, as in writeAt(); an empty span makes no call at
// all.
void ScratchFile::readAt(std::int64_t offset, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = sysCalls().pread(m_fd, out.data() + done, out.size() - done,
                                             static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            fail("cannot read back the temporary file", errno);
        }
        if (got == 0) {
            // Nobody else can reach the file: only a fault of the system makes it shorter than was written.
            fail("cannot read back the temporary file", EIO);
        }
        done += static_cast<std::size_t>(got);
    }
}

}  // namespace tolvane::engine
