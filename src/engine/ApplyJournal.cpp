/*
 * Saves the image bytes a patch is about to overwrite in an undo file, and puts them back after an
 * interrupted apply. writeJournal merges neighbouring records into runs and sends them through
 * JournalWriter, which sums the bytes and closes the file with a trailer. rollBackJournal has
 * complete() check that trailer and sum before SequentialReader hands out the entries to be
 * written to the image. After a restore the undo file goes only once the image is synced, so a
 * rollback that is cut short can start again from the beginning. Writer and reader share one byte
 * layout and have to change together.
 */
#include "engine/ApplyJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "engine/Error.h"
#include "engine/File.h"
#include "engine/ImageReader.h"
#include "engine/RecordWalk.h"
#include "engine/SysCalls.h"

namespace tolvane::engine {

namespace {

// Exactly 16 bytes with the newline, which is the 16 that kHeaderFixedSize counts for it.
constexpr std::string_view kMagic = "TOLVANE-UNDO-v1\n";
constexpr std::string_view kEndMarker = "UNDO-END";
// Magic, original size, inode and name length make 36 bytes; the name itself varies and is not
// counted. With the 24-byte trailer, the shortest possible undo file has 60 bytes.
constexpr std::int64_t kHeaderFixedSize = 16 + 8 + 8 + 4;
constexpr std::int64_t kEntryHeaderSize = 8 + 4;
// End marker, entry count and checksum. The trailer is found by counting back from the file's end,
// so its size must stay fixed.
constexpr std::int64_t kTrailerSize = 8 + 8 + 8;
// Longest range in one entry; nearby records are merged up to this.
constexpr std::int64_t kMaxRange = std::int64_t{64} * 1024;
constexpr std::size_t kBlockSize = std::size_t{1} << 20;

// A 64-bit FNV-1a sum. It depends on the bytes and their order but not on how they are split
// between calls, so the writer can add small fields while complete() adds whole blocks and both
// reach the same value.
class Checksum {
public:
    void add(std::span<const std::uint8_t> bytes) {
        for (const std::uint8_t b : bytes) {
            m_value = (m_value ^ b) * 0x100000001B3ULL;
        }
    }
    std::uint64_t value() const { return m_value; }

private:
    std::uint64_t m_value = 0xCBF29CE484222325ULL;
};

// Stores the lowest byte first whatever the machine's own byte order is: 0x0102 becomes 02 01
// followed by six zero bytes.
void putUint64(std::uint8_t* p, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint64_t getUint64(const std::uint8_t* p) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        // Widened before the shift: a plain byte would be promoted to int, which cannot be shifted
        // by 32 bits or more.
        value |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    }
    return value;
}

// An empty folder is what parent_path() gives for a bare file name, and stands for the current
// directory. Results of the calls are not passed on.
void syncFolder(const std::filesystem::path& folder) {
    // Makes the creation or removal of the undo file last; file systems that cannot sync a folder are left be.
    const int fd = sysCalls().open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd >= 0) {
        sysCalls().fsync(fd);
        sysCalls().close(fd);
    }
}

// Collects the undo file's bytes and writes them out in large pieces, summing them as they go.
class JournalWriter {
public:
    // A buffer that reaches kBlockSize is flushed at once, so an append starts below that size,
    // and up to kMaxRange more fits the reserve without reallocating.
    explicit JournalWriter(File file) : m_file(std::move(file)) { m_buffer.reserve(kBlockSize + kMaxRange + 64); }

    // Everything that belongs in the checksum has to pass through here, the integers included.
    void append(std::span<const std::uint8_t> bytes) {
        m_sum.add(bytes);
        m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
        if (m_buffer.size() >= kBlockSize) {
            flush();
        }
    }
    void appendUint64(std::uint64_t value) {
        std::array<std::uint8_t, 8> bytes{};
        putUint64(bytes.data(), value);
        append(bytes);
    }
    void appendUint32(std::uint32_t value) {
        std::array<std::uint8_t, 4> bytes{};
        writeUint32Le(bytes.data(), value);
        append(bytes);
    }

    // Call once, after the last entry. The trailer goes straight into the buffer instead of
    // through append(), so it stays out of the sum, which complete() likewise stops short of the
    // trailer. The sync comes before the close, so the undo data has been synced when this
    // returns.
    void finish(std::int64_t entries) {
        std::array<std::uint8_t, kTrailerSize> trailer{};
        std::memcpy(trailer.data(), kEndMarker.data(), kEndMarker.size());
        putUint64(trailer.data() + 8, static_cast<std::uint64_t>(entries));
        putUint64(trailer.data() + 16, m_sum.value());
        m_buffer.insert(m_buffer.end(), trailer.begin(), trailer.end());
        flush();
        m_file.sync();
        m_file.close();
    }

private:
    // m_written is both the count of bytes written so far and the file offset for the next piece.
    void flush() {
        m_file.writeAt(m_written, m_buffer);
        m_written += static_cast<std::int64_t>(m_buffer.size());
        m_buffer.clear();
    }

    File m_file;
    std::vector<std::uint8_t> m_buffer;
    std::int64_t m_written = 0;
    Checksum m_sum;
};

// Reads a file front to back, handing out pieces of up to kMaxRange + a few bytes.
class SequentialReader {
public:
    // Keeps a reference to the file, which must outlive the reader. `end` is exclusive; nothing at
    // or after it is read.
    SequentialReader(const File& file, std::int64_t end) : m_file(file), m_end(end), m_buffer(kBlockSize + kMaxRange) {}

    // The returned bytes lie in the reader's own buffer and hold only until the next call, which
    // may move or overwrite them. `count` must not exceed the buffer, so callers check lengths
    // read from the file against kMaxRange first.
    std::span<const std::uint8_t> take(std::size_t count) {
        if (m_filled - m_start < count) {
            // The unread tail moves to the front and the rest of the buffer is filled behind it.
            // With 100 bytes unread, up to 1114112 - 100 = 1114012 more are read, or fewer if
            // m_end comes sooner.
            std::memmove(m_buffer.data(), m_buffer.data() + m_start, m_filled - m_start);
            m_filled -= m_start;
            m_start = 0;
            const std::int64_t left = m_end - m_fileAt;
            const auto want = static_cast<std::size_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(m_buffer.size() - m_filled), left));
            m_file.readExactlyAt(m_fileAt, std::span(m_buffer.data() + m_filled, want));
            m_filled += want;
            m_fileAt += static_cast<std::int64_t>(want);
            if (m_filled < count) {
                throw EngineError("The undo file " + quoted(m_file.path()) + " is damaged: it ends in the middle of " +
                                  "an entry.");
            }
        }
        const auto piece = std::span<const std::uint8_t>(m_buffer.data() + m_start, count);
        m_start += count;
        return piece;
    }

    std::int64_t position() const { return m_fileAt - static_cast<std::int64_t>(m_filled - m_start); }

private:
    const File& m_file;
    std::int64_t m_end;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_start = 0;
    std::size_t m_filled = 0;
    std::int64_t m_fileAt = 0;
};

// Tells whether the undo file was finished. The trailer is written last, so a missing end marker
// settles the matter cheaply; the full sum then catches a file whose end is there but whose
// earlier bytes are not what was written.
bool complete(const File& journal, std::int64_t length) {
    if (length < kHeaderFixedSize + kTrailerSize) {
        return false;
    }
    std::array<std::uint8_t, kTrailerSize> trailer{};
    journal.readExactlyAt(length - kTrailerSize, trailer);
    if (std::memcmp(trailer.data(), kEndMarker.data(), kEndMarker.size()) != 0) {
        return false;
    }
    Checksum sum;
    std::vector<std::uint8_t> block(kBlockSize);
    // The same bytes that went through JournalWriter::append(): all but the trailer.
    const std::int64_t summed = length - kTrailerSize;
    for (std::int64_t at = 0; at < summed;) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kBlockSize, summed - at));
        journal.readExactlyAt(at, std::span(block.data(), want));
        sum.add(std::span(block.data(), want));
        at += static_cast<std::int64_t>(want);
    }
    return sum.value() == getUint64(trailer.data() + 16);
}

}  // namespace

// Links are resolved first, so every path that leads to one image through symbolic links gives the
// same undo file: a link to /data/disc.iso yields /data/disc.iso.tolvane-undo. When the path
// cannot be resolved, as for a missing file, its absolute form is used.
std::filesystem::path journalPathFor(const std::filesystem::path& image) {
    std::error_code ec;
    std::filesystem::path real = std::filesystem::canonical(image, ec);
    if (ec) {
        real = std::filesystem::absolute(image, ec);
    }
    return real.parent_path() / (real.filename().string() + ".tolvane-undo");
}

void writeJournal(const std::filesystem::path& journal, ImageReader& image, std::uint64_t imageInode, const File& patch,
                  const PatchShape& shape, const std::function<bool(std::int64_t)>& advanced) {
    // It holds bytes of the image, which may be private.
    const int fd = sysCalls().open(journal.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // O_EXCL makes this fail when an undo file is there already, so the data of an interrupted run
    // is not overwritten by a new one.
    if (fd < 0) {
        // Kept at once, because building the message may change errno.
        const int error = errno;
        throw EngineError("Cannot write the undo data " + quoted(journal) + ": " + std::strerror(error) +
                          ". Nothing was changed.");
    }
    JournalWriter out{File(fd, journal)};
    try {
        const std::int64_t originalSize = image.size();
        // The order of these header fields is the order in which rollBackJournal takes them.
        out.append(std::span(reinterpret_cast<const std::uint8_t*>(kMagic.data()), kMagic.size()));
        out.appendUint64(static_cast<std::uint64_t>(originalSize));
        out.appendUint64(imageInode);
        const std::string name = patch.path().string();
        out.appendUint32(static_cast<std::uint32_t>(name.size()));
        out.append(std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));

        std::int64_t entries = 0;
        // The run of touching or overlapping records being collected, filled from their image bytes: each record
        // starts inside the run, so together they cover it without a gap.
        std::vector<std::uint8_t> run(kMaxRange);
        // The run covers image offsets from runStart up to but not including runEnd. Equal values
        // mean that no run is open yet, so the first record cannot join and the first emit()
        // writes nothing.
        std::int64_t runStart = 0;
        std::int64_t runEnd = 0;
        // Bytes past the image's original end need no undo data: the rollback cuts the image back to its size.
        const auto emit = [&] {
            // For an image of 1000 bytes, a run over 990..1010 is stored as 10 bytes at 990, and a
            // run starting at 1000 is left out and not counted.
            const std::int64_t end = std::min(runEnd, originalSize);
            if (runStart >= end) {
                return;
            }
            const auto length = static_cast<std::size_t>(end - runStart);
            out.appendUint64(static_cast<std::uint64_t>(runStart));
            out.appendUint32(static_cast<std::uint32_t>(length));
            out.append(std::span(run.data(), length));
            ++entries;
        };
        // False when `advanced` asked to stop. The walk is given the image reader, and only reads
        // from it, so each entry holds bytes from before the patching.
        const bool walked =
            RecordWalk(patch, shape, &image)
                .refuseNegativeTargets(" Nothing was changed.")
                .run([&](const Record& record) { return advanced(record.end()); },
                     [&](const WalkBatch& batch) {
                         for (const WalkedRecord& item : batch.records) {
                             if (item.image.empty()) {
                                 continue;
                             }
                             const std::int64_t target = item.record.target;
                             const std::int64_t end = target + static_cast<std::int64_t>(item.image.size());
                             // With a run over 100..150, a record at 150 touches it and joins; one
                             // at 151 would leave a gap and one at 90 starts before the run, so
                             // both begin a new one. A join must also keep the run within
                             // kMaxRange.
                             const bool joins = runEnd > runStart && target >= runStart && target <= runEnd &&
                                                std::max(end, runEnd) - runStart <= kMaxRange;
                             if (joins) {
                                 // The maximum is needed because a record may end inside the run,
                                 // which must not shrink.
                                 runEnd = std::max(runEnd, end);
                             } else {
                                 // Has to come before the bounds and buffer are reused, since it
                                 // reads all three.
                                 emit();
                                 runStart = target;
                                 runEnd = end;
                             }
                             // Where records overlap, this copies the same original image bytes
                             // again, so their order makes no difference.
                             std::memcpy(run.data() + (target - runStart), item.image.data(), item.image.size());
                         }
                     });
        // Thrown inside the try block, so the unfinished undo file is removed below.
        if (!walked) {
            throw EngineError("The apply was stopped before the image was changed; nothing was changed.",
                              EngineError::Kind::Stopped);
        }
        // The last run is still open when the walk ends.
        emit();
        out.finish(entries);
    } catch (...) {
        sysCalls().unlink(journal.c_str());
        throw;
    }
    // Syncing the file alone need not make its name last, so the folder is synced too before the
    // caller may change the image.
    syncFolder(journal.parent_path());
}

Rollback rollBackJournal(const std::filesystem::path& journalPath, File& image) {
    const File journal = File::openForReading(journalPath);
    const std::int64_t length = journal.size();
    std::array<std::uint8_t, kMagic.size()> magic{};
    const std::size_t got = journal.readAt(0, magic);
    // Only the bytes that were there are compared. A file cut off inside the magic, even an empty
    // one, therefore counts as unfinished undo data and not as somebody else's file.
    if (std::memcmp(magic.data(), kMagic.data(), got) != 0) {
        throw EngineError(quoted(journalPath) + " lies where Tolvane keeps the undo data of " + quoted(image.path()) +
                          ", but it is not Tolvane's undo data. Move it away and try again.");
    }
    Rollback result;
    if (!complete(journal, length)) {
        // The image is only written once its undo data is complete, so an incomplete file means it was not touched.
        removeJournal(journalPath);
        return result;
    }

    SequentialReader in(journal, length - kTrailerSize);
    in.take(kMagic.size());
    const auto originalSize = static_cast<std::int64_t>(getUint64(in.take(8).data()));
    const std::uint64_t inode = getUint64(in.take(8).data());
    const std::uint32_t nameLength = readUint32Le(in.take(4).data());
    // Keeps the take() below within the reader's buffer.
    if (nameLength > kMaxRange) {
        throw EngineError("The undo file " + quoted(journalPath) + " is damaged: its header is too long.");
    }
    const auto name = in.take(nameLength);
    result.patchName.assign(name.begin(), name.end());
    // A patch only ever grows an image, so a shorter file cannot be the one the undo data was written for.
    if (inode != image.id().inode || image.size() < originalSize) {
        throw EngineError("The undo data " + quoted(journalPath) + " was written for another file than " +
                          quoted(image.path()) + " (the image was replaced since). Nothing was changed; remove the " +
                          "undo data by hand if the image is as it should be.");
    }

    std::array<std::uint8_t, kTrailerSize> trailer{};
    journal.readExactlyAt(length - kTrailerSize, trailer);
    // The count comes from the trailer, which the reader itself stops short of.
    const auto entries = static_cast<std::int64_t>(getUint64(trailer.data() + 8));
    for (std::int64_t i = 0; i < entries; ++i) {
        const auto header = in.take(kEntryHeaderSize);
        const auto offset = static_cast<std::int64_t>(getUint64(header.data()));
        const std::uint32_t count = readUint32Le(header.data() + 8);
        // The last byte allowed is the original image's last: with 1000 bytes, 10 at offset 990
        // pass and 11 are refused. The limit on count also keeps take() within its buffer.
        if (count > kMaxRange || offset < 0 || offset + count > originalSize) {
            throw EngineError("The undo file " + quoted(journalPath) + " is damaged: entry " + std::to_string(i + 1) +
                              " lies outside the image.");
        }
        // Writing an entry twice leaves the same bytes, so a rollback can be repeated in full.
        image.writeAt(offset, in.take(count));
        ++result.ranges;
        result.bytes += count;
    }
    if (image.size() > originalSize && ::ftruncate(image.descriptor(), static_cast<off_t>(originalSize)) != 0) {
        const int error = errno;
        throw EngineError("Cannot cut " + quoted(image.path()) + " back to its size of " +
                          std::to_string(originalSize) + " bytes: " + std::strerror(error) + ".");
    }
    // Must precede the removal: otherwise a power loss could leave a half-restored image with its
    // undo data gone.
    image.sync();
    removeJournal(journalPath);
    result.restored = true;
    result.restoredSize = originalSize;
    return result;
}

// An undo file that is already gone counts as removed, so calling this again does no harm.
void removeJournal(const std::filesystem::path& journal) {
    if (sysCalls().unlink(journal.c_str()) != 0 && errno != ENOENT) {
        const int error = errno;
        throw EngineError("Cannot remove the undo data " + quoted(journal) + ": " + std::strerror(error) + ".");
    }
    syncFolder(journal.parent_path());
}

}  // namespace tolvane::engine
