#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::engine {

// Identity of a file on disk, the same however the path to it is spelled (links, "..", "./").
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// The identity of what `path` names, following symbolic links; false when nothing is there. Any other failure
// (a loop of links, a folder that cannot be searched) is an EngineError.
bool identify(const std::filesystem::path& path, FileId& id);

// How a path is written in messages: as the user gave it, in quotes.
std::string quoted(const std::filesystem::path& path);

// A move-only owner of an open file descriptor. All I/O is positioned and goes through sysCalls(),
// and every failure becomes an EngineError that names the file.
class File {
public:
    File() = default;
    File(int fd, std::filesystem::path path) : m_fd(fd), m_path(std::move(path)) {}
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Opens an existing regular file read-only. Folders, FIFOs and devices are refused without blocking.
    static File openForReading(const std::filesystem::path& path);
    // Opens an existing regular file for reading and writing, for a run that may patch it in place; refused as
    // openForReading refuses, and where the file cannot be written (its mode, a read-only file system).
    static File openForPatching(const std::filesystem::path& path);

    // A second owner of the same open file (its descriptor duplicated, nothing opened again), for a reader that
    // takes the file it reads while the caller keeps its own.
    File duplicate() const;

    bool isOpen() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }
    const std::filesystem::path& path() const { return m_path; }
    // Whether it was opened for writing too (openForPatching).
    bool writable() const;

    std::int64_t size() const;
    FileId id() const;

    // Reads up to out.size() bytes at `offset`; fewer only where the file ends. Returns the count read.
    std::size_t readAt(std::int64_t offset, std::span<std::uint8_t> out) const;
    // Reads exactly out.size() bytes or fails, saying that the file is shorter than expected.
    void readExactlyAt(std::int64_t offset, std::span<std::uint8_t> out) const;
    void writeAt(std::int64_t offset, std::span<const std::uint8_t> data);
    void sync();
    // Gives up ownership of the descriptor without closing it.
    int release() { return std::exchange(m_fd, -1); }
    // Closes now and reports a failure (a late write error can surface here); the destructor cannot.
    void close();

private:
    int m_fd = -1;
    std::filesystem::path m_path;
};

// The file as the caller opened it, through a duplicate of its descriptor, or where the caller has none (nullptr)
// opened from `path`: a command opens each input once and hands it on.
File openOnce(const File* opened, const std::filesystem::path& path);

// Of `out`, to be filled from `offset` (>= 0) of a file of `size` bytes, zeros the part past the file's end;
// returns how many bytes lie inside it. Image bytes past an image's end read as zero wherever Tolvane reads them.
std::int64_t zeroPastTheEnd(std::int64_t size, std::int64_t offset, std::span<std::uint8_t> out);
// Fills `out` with the file's bytes from `offset` on, as though the file of `size` bytes went on in zeros.
void readZeroPaddedAt(const File& file, std::int64_t size, std::int64_t offset, std::span<std::uint8_t> out);

// Syncs `folder` (empty: the current one), so that a name given or taken away in it survives a power cut. A folder
// that cannot be opened, and a file system that cannot sync a folder, are left be. A flush that fails is not thrown:
// the name is given or taken away by then, and the run goes on to its end, where takeFailedFolderFlushes() tells it.
void syncFolder(const std::filesystem::path& folder);

// A folder whose flush failed, and the error it failed with.
struct FailedFolderFlush {
    std::filesystem::path folder;
    int error = 0;
};
// The folders whose flush failed since the last call (each once, in the order they failed), forgotten here.
std::vector<FailedFolderFlush> takeFailedFolderFlushes();
// What a run tells of such a folder, as the command line writes it after its name: "the files written are in
// place, but their folder ... could not be flushed to disk: ...". Both programs say it in these words.
std::string unflushedFolderMessage(const FailedFolderFlush& failed);

// Refuses, naming `role` (what would be written), when `output` is the source patch or the disc image, however the
// path is spelled.
void refuseToOverwrite(const std::filesystem::path& output, const char* role, const File& source, const File& image);

}  // namespace tolvane::engine
