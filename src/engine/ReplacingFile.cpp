/*
 * Creates a temporary file beside the resolved destination, lets the caller fill it, and renames
 * it over the destination on commit. Being in the same folder keeps the rename within one file
 * system under normal conditions, so readers see either the old file or the new one. Until the
 * rename succeeds, the destructor removes the temporary file.
 */
#include "engine/ReplacingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include "engine/Error.h"
#include "engine/SysCalls.h"

namespace tolvane::engine {

namespace {

std::filesystem::path followLinks(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path current = path;
    // A bounded walk: a loop of links is reported instead of followed for ever.
    for (int hops = 0; hops < 40; ++hops) {
        // A path that does not exist is not a link either, so a new destination, or the missing
        // target of a dangling link, is returned as it stands.
        if (!std::filesystem::is_symlink(current, ec)) {
            return current;
        }
        std::filesystem::path target = std::filesystem::read_symlink(current, ec);
        if (ec) {
            return current;
        }
        // A relative target counts from the link's own folder: /a/link pointing to b/file gives
        // /a/b/file.
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    throw EngineError("Cannot write " + quoted(path) + ": too many levels of symbolic links.");
}

std::string randomSuffix() {
    static std::mt19937_64 generator{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix(8, ' ');
    for (char& c : suffix) {
        c = kAlphabet[generator() % (sizeof(kAlphabet) - 1)];
    }
    return suffix;
}

}  // namespace

ReplacingFile::ReplacingFile(const std::filesystem::path& destination)
    : m_shownName(destination), m_destination(followLinks(destination)) {
    struct stat st {};
    const bool exists = ::stat(m_destination.c_str(), &st) == 0;
    if (exists) {
        if (S_ISDIR(st.st_mode)) {
            throw EngineError("Cannot write " + quoted(m_shownName) + ": it is a folder.");
        }
        if (!S_ISREG(st.st_mode)) {
            throw EngineError("Cannot write " + quoted(m_shownName) + ": it is not a regular file.");
        }
        // Replacing by rename would sidestep a file's read-only mark; honour it as a plain copy would.
        if ((st.st_mode & 0222) == 0 || ::access(m_destination.c_str(), W_OK) != 0) {
            throw EngineError("Cannot write " + quoted(m_shownName) + ": the file is read-only.");
        }
    }

    std::filesystem::path folder = m_destination.parent_path();
    const std::string name = m_destination.filename().string();
    if (name.empty()) {
        throw EngineError("Cannot write " + quoted(m_shownName) + ": it names no file.");
    }
    int fd = -1;
    int error = 0;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        m_temporary = folder / ("." + name + ".part-" + randomSuffix());
        // O_EXCL makes an existing name fail with EEXIST instead of opening someone else's file.
        // Only that error is worth another random name; others end the loop.
        fd = sysCalls().open(m_temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Saved at once, because building the message may change errno.
        error = errno;
        if (fd < 0 && error != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        const std::string where = folder.empty() ? std::string("the current folder") : "the folder " + quoted(folder);
        throw EngineError("Cannot write " + quoted(m_shownName) + ": cannot create a file in " + where + ": " +
                          std::strerror(error) + ".");
    }
    // Errors name the file the user asked for; the temporary one means nothing to them.
    m_file = File(fd, m_shownName);
    // The mode given to open is narrowed by the umask, so an existing file's permission bits are
    // copied explicitly. The mask drops the file-type bits.
    if (exists && sysCalls().fchmod(fd, st.st_mode & 07777) != 0) {
        error = errno;
        // The destructor does not run when a constructor throws, so the temporary file has to be
        // removed here.
        m_file = File();
        sysCalls().unlink(m_temporary.c_str());
        throw EngineError("Cannot write " + quoted(m_shownName) + ": " + std::strerror(error) + ".");
    }
}

ReplacingFile::~ReplacingFile() {
    if (!m_committed) {
        m_file = File();
        sysCalls().unlink(m_temporary.c_str());
    }
}

namespace {

// Takes the error number by value, so it is captured before any string is built.
EngineError failedStep(const std::filesystem::path& shownName, const char* step, int error) {
    return EngineError("Cannot write " + quoted(shownName) + ": " + step + ": " + std::strerror(error) + ".");
}

}  // namespace

void ReplacingFile::flush() {
    if (m_flushed) {
        return;
    }
    if (sysCalls().fsync(m_file.descriptor()) != 0) {
        throw failedStep(m_shownName, "the data could not be saved to disk", errno);
    }
    // release() gives up the descriptor before close, so it cannot be closed a second time later.
    // EINTR is tolerated because fsync has already saved the data.
    if (sysCalls().close(m_file.release()) != 0 && errno != EINTR) {
        throw failedStep(m_shownName, "the data could not be saved to disk", errno);
    }
    m_flushed = true;
}

void ReplacingFile::commit() {
    flush();
    if (sysCalls().rename(m_temporary.c_str(), m_destination.c_str()) != 0) {
        throw failedStep(m_shownName, "the finished file could not be moved into place", errno);
    }
    // Set only after the rename, so that a failed one still leaves the temporary file to the
    // destructor.
    m_committed = true;
}

}  // namespace tolvane::engine
