#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/SequentialReader.h"

namespace tolvane::engine {

// The undo file's bytes (what it is for, and when it is written and removed: ApplyJournal.h).
//
// Layout, integers little-endian: the 16-byte magic text "TOLVANE-UNDO-v2\n", the image's original size (int64),
// its device and inode (uint64 each), the patch's name (uint32 length, bytes); then entries of int64 offset,
// uint32 length N (1 to 65536), the image's bytes of the range that lie inside its original size, and the N bytes
// the run writes there; then the 8-byte end marker "UNDO-END", the entry count (int64) and a checksum (uint64) of
// everything before it: 64-bit FNV-1a (offset basis 0xCBF29CE484222325, prime 0x100000001B3).
//
// Version 1 files (magic "TOLVANE-UNDO-v1\n": no device, entries without the written bytes and inside the
// original size, the count outside the checksum) are still read.

// Longest range of one entry.
inline constexpr std::int64_t kJournalMaxRange = std::int64_t{64} * 1024;

// How many bytes of the range [offset, offset + length) lie inside a file of `size` bytes.
std::int64_t insideOf(std::int64_t offset, std::int64_t length, std::int64_t size);

struct JournalEntry {
    std::int64_t offset = 0;
    std::int64_t length = 0;
    std::span<const std::uint8_t> original;  // the part of the range inside the image's original size
    std::span<const std::uint8_t> written;   // the whole range; empty in version 1
};

// Writes an undo file into `file` front to back, in large pieces, summing it as it goes.
class JournalFileWriter {
public:
    // Writes the header.
    JournalFileWriter(File& file, std::int64_t originalSize, const FileId& image, const std::string& patchName);

    // `original` holds the image's bytes of the part of the range inside its original size.
    void entry(std::int64_t offset, std::span<const std::uint8_t> original, std::span<const std::uint8_t> written);
    // The end marker, the count and the checksum; then everything is in the file.
    void finish();

private:
    void append(std::span<const std::uint8_t> bytes);
    void appendUint64(std::uint64_t value);
    void appendUint32(std::uint32_t value);
    void flush();

    File& m_file;
    std::vector<std::uint8_t> m_buffer;
    std::int64_t m_written = 0;
    std::int64_t m_entries = 0;
    std::uint64_t m_sum;
};

// An undo file, checked whole (magic, checksum, header) before anything is taken from it; its entries are then
// read in order, each checked against the header, and the count against the entries. Every refusal is an
// EngineError that names the file and changes nothing.
class JournalFileReader {
public:
    // `image` is only named in messages.
    JournalFileReader(const std::filesystem::path& path, const std::filesystem::path& image);
    // Its reader refers to it.
    JournalFileReader(const JournalFileReader&) = delete;
    JournalFileReader& operator=(const JournalFileReader&) = delete;
    JournalFileReader(JournalFileReader&&) = delete;
    JournalFileReader& operator=(JournalFileReader&&) = delete;
    ~JournalFileReader() = default;

    int version() const { return m_version; }
    FileId id() const { return m_file.id(); }
    std::int64_t length() const { return m_length; }
    std::int64_t originalSize() const { return m_originalSize; }
    std::uint64_t device() const { return m_device; }
    std::uint64_t inode() const { return m_inode; }
    const std::string& patchName() const { return m_patchName; }
    std::int64_t position() const { return m_in->position(); }

    // A refusal to use this undo data, saying why.
    EngineError refusal(const std::string& why) const;

    // Back to the first entry.
    void rewind();
    // The next entry, whose bytes stay valid until the next call; false after the last.
    bool next(JournalEntry& entry);

private:
    EngineError damaged(const std::string& why) const;
    std::span<const std::uint8_t> take(std::size_t count, const std::string& what);
    void checkWhole();
    void readHeader();

    std::filesystem::path m_path;
    std::filesystem::path m_image;
    File m_file;
    std::int64_t m_length;
    int m_version = 0;
    std::int64_t m_entries = 0;
    std::int64_t m_originalSize = 0;
    std::uint64_t m_device = 0;
    std::uint64_t m_inode = 0;
    std::string m_patchName;
    std::int64_t m_entriesStart = 0;
    std::int64_t m_read = 0;
    std::optional<SequentialReader> m_in;
};

}  // namespace tolvane::engine
