#include "engine/ops/ApplyJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/ImageReader.h"
#include "engine/io/ReplacingFile.h"
#include "engine/io/RunWriter.h"
#include "engine/io/SysCalls.h"
#include "engine/ppf/RecordWalk.h"

namespace tolvane::engine {

namespace {

constexpr std::string_view kMagicStem = "TOLVANE-UNDO-v";
constexpr std::string_view kMagicV1 = "TOLVANE-UNDO-v1\n";
constexpr std::string_view kMagicV2 = "TOLVANE-UNDO-v2\n";
constexpr std::string_view kEndMarker = "UNDO-END";
constexpr std::int64_t kEntryHeaderSize = 8 + 4;
constexpr std::int64_t kTrailerSize = 8 + 8 + 8;
// Longest range in one entry; nearby records are merged up to this.
constexpr std::int64_t kMaxRange = std::int64_t{64} * 1024;
constexpr std::uint32_t kMaxName = 64 * 1024;
constexpr std::size_t kBlockSize = std::size_t{1} << 20;
// Bytes that only overlapping entries can account for are looked up a second time; beyond this many the image
// is taken for another file rather than memory spent on them.
constexpr std::size_t kMaxUnexplained = std::size_t{1} << 22;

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

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// How many bytes of the range [offset, offset + length) lie inside an image of `size` bytes.
std::int64_t insideOf(std::int64_t offset, std::int64_t length, std::int64_t size) {
    return std::clamp<std::int64_t>(size - offset, 0, length);
}

// Collects the undo file's bytes and writes them out in large pieces, summing them as they go.
class JournalWriter {
public:
    explicit JournalWriter(File& file) : m_file(file) { m_buffer.reserve(kBlockSize + 2 * kMaxRange + 64); }

    void append(std::span<const std::uint8_t> bytes) {
        m_sum.add(bytes);
        m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
        if (m_buffer.size() >= kBlockSize) {
            flush();
        }
    }
    void appendUint64(std::uint64_t value) {
        std::array<std::uint8_t, 8> bytes{};
        writeUint64Le(bytes.data(), value);
        append(bytes);
    }
    void appendUint32(std::uint32_t value) {
        std::array<std::uint8_t, 4> bytes{};
        writeUint32Le(bytes.data(), value);
        append(bytes);
    }

    // The count is summed with the rest, so that no byte the rollback relies on goes unchecked.
    void finish(std::int64_t entries) {
        append(bytesOf(kEndMarker));
        appendUint64(static_cast<std::uint64_t>(entries));
        std::array<std::uint8_t, 8> sum{};
        writeUint64Le(sum.data(), m_sum.value());
        m_buffer.insert(m_buffer.end(), sum.begin(), sum.end());
        flush();
    }

private:
    void flush() {
        m_file.writeAt(m_written, m_buffer);
        m_written += static_cast<std::int64_t>(m_buffer.size());
        m_buffer.clear();
    }

    File& m_file;
    std::vector<std::uint8_t> m_buffer;
    std::int64_t m_written = 0;
    Checksum m_sum;
};

// Reads a file front to back from `start`, handing out pieces of up to kMaxRange + a few bytes.
class SequentialReader {
public:
    SequentialReader(const File& file, std::int64_t start, std::int64_t end)
        : m_file(file), m_end(end), m_buffer(kBlockSize + kMaxRange), m_fileAt(start) {}

    // Null when fewer than `count` bytes are left.
    const std::uint8_t* take(std::size_t count) {
        if (m_filled - m_start < count) {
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
                return nullptr;
            }
        }
        const std::uint8_t* piece = m_buffer.data() + m_start;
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
    std::int64_t m_fileAt;
};

struct Entry {
    std::int64_t offset = 0;
    std::int64_t length = 0;
    std::span<const std::uint8_t> original;  // the part of the range inside the image's original size
    std::span<const std::uint8_t> written;   // the whole range; empty in version 1
};

// An undo file, checked whole (magic, checksum, header) before anything is taken from it; its entries are then
// read in order, each checked against the header, and the count against the entries.
class JournalReader {
public:
    JournalReader(const std::filesystem::path& path, const std::filesystem::path& image)
        : m_path(path), m_image(image), m_file(File::openForReading(path)), m_length(m_file.size()) {
        std::array<std::uint8_t, kMagicV2.size()> magic{};
        const std::size_t got = m_file.readAt(0, magic);
        const std::string_view seen(reinterpret_cast<const char*>(magic.data()), got);
        if (seen == kMagicV2) {
            m_version = 2;
        } else if (seen == kMagicV1) {
            m_version = 1;
        } else if (got == magic.size() && seen.substr(0, kMagicStem.size()) == kMagicStem) {
            throw refusal("it is undo data of a later version of Tolvane than this one, which cannot read it");
        } else {
            throw EngineError(quoted(path) + " lies where Tolvane keeps the undo data of " + quoted(image) +
                              ", but it is not Tolvane's undo data" + (m_length == 0 ? " (it is empty)" : "") +
                              ". Nothing was changed. Move it away and try again.");
        }
        checkWhole();
        readHeader();
    }

    int version() const { return m_version; }
    FileId id() const { return m_file.id(); }
    std::int64_t length() const { return m_length; }
    std::int64_t originalSize() const { return m_originalSize; }
    std::uint64_t device() const { return m_device; }
    std::uint64_t inode() const { return m_inode; }
    const std::string& patchName() const { return m_patchName; }
    std::int64_t position() const { return m_in->position(); }

    EngineError refusal(const std::string& why) const {
        return EngineError("The undo data " + quoted(m_path) + " cannot be used: " + why + ". Neither the image " +
                           quoted(m_image) + " nor the undo data was changed. If the image is as it should be, " +
                           "remove the undo data by hand; otherwise put back a copy of the image.");
    }

    // Back to the first entry.
    void rewind() {
        m_in.emplace(m_file, m_entriesStart, m_length - kTrailerSize);
        m_read = 0;
    }

    bool next(Entry& entry) {
        if (m_in->position() == m_length - kTrailerSize) {
            if (m_read != m_entries) {
                throw damaged("it holds " + std::to_string(m_read) + " entries where its end says " +
                              std::to_string(m_entries));
            }
            return false;
        }
        const std::string which = "entry " + std::to_string(m_read + 1);
        if (m_read == m_entries) {
            throw damaged("it holds more entries than the " + std::to_string(m_entries) + " its end names");
        }
        const std::uint8_t* header = take(kEntryHeaderSize, which);
        const auto offset = static_cast<std::int64_t>(readUint64Le(header));
        const std::int64_t length = readUint32Le(header + 8);
        const std::int64_t last = m_version == 1 ? m_originalSize : std::numeric_limits<std::int64_t>::max();
        if (length == 0 || length > kMaxRange || offset < 0 || offset > last - length) {
            throw damaged(which + " lies outside the image");
        }
        const std::int64_t inside = insideOf(offset, length, m_originalSize);
        entry.offset = offset;
        entry.length = length;
        entry.original = {take(static_cast<std::size_t>(inside), which), static_cast<std::size_t>(inside)};
        entry.written = {};
        if (m_version >= 2) {
            entry.written = {take(static_cast<std::size_t>(length), which), static_cast<std::size_t>(length)};
        }
        ++m_read;
        return true;
    }

private:
    EngineError damaged(const std::string& why) const { return refusal("it is damaged (" + why + ")"); }

    const std::uint8_t* take(std::size_t count, const std::string& what) {
        const std::uint8_t* bytes = m_in->take(count);
        if (bytes == nullptr) {
            throw damaged(what + " runs into its end");
        }
        return bytes;
    }

    void checkWhole() {
        // Version 2 files get their name only once complete, so a wrong sum can only mean damage. Version 1 files
        // were written under their name; one that was cut short is told apart from a damaged one by nothing.
        const std::string incomplete = m_version == 1 ? "it was not finished, or is damaged" : "it is damaged";
        if (m_length < static_cast<std::int64_t>(kMagicV2.size()) + kTrailerSize) {
            throw refusal(incomplete + " (it is too short)");
        }
        std::array<std::uint8_t, kTrailerSize> trailer{};
        m_file.readExactlyAt(m_length - kTrailerSize, trailer);
        if (std::memcmp(trailer.data(), kEndMarker.data(), kEndMarker.size()) != 0) {
            throw refusal(incomplete + " (its end marker is missing)");
        }
        Checksum sum;
        std::vector<std::uint8_t> block(kBlockSize);
        const std::int64_t summed = m_length - (m_version == 1 ? kTrailerSize : 8);
        for (std::int64_t at = 0; at < summed;) {
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kBlockSize, summed - at));
            m_file.readExactlyAt(at, std::span(block.data(), want));
            sum.add(std::span(block.data(), want));
            at += static_cast<std::int64_t>(want);
        }
        if (sum.value() != readUint64Le(trailer.data() + 16)) {
            throw refusal(incomplete + " (its checksum does not match its bytes)");
        }
        m_entries = static_cast<std::int64_t>(readUint64Le(trailer.data() + 8));
    }

    void readHeader() {
        m_in.emplace(m_file, 0, m_length - kTrailerSize);
        take(kMagicV2.size(), "its header");
        m_originalSize = static_cast<std::int64_t>(readUint64Le(take(8, "its header")));
        if (m_version >= 2) {
            m_device = readUint64Le(take(8, "its header"));
        }
        m_inode = readUint64Le(take(8, "its header"));
        const std::uint32_t nameLength = readUint32Le(take(4, "its header"));
        if (m_originalSize < 0 || nameLength > kMaxName || m_entries < 0) {
            throw damaged("its header is out of bounds");
        }
        const auto* name = take(nameLength, "its header");
        m_patchName.assign(reinterpret_cast<const char*>(name), nameLength);
        m_entriesStart = m_in->position();
        m_read = 0;
    }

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

// Whether the image can be the one the undo data was written for: every byte it covers holds what the image held
// before the run or what the run wrote there (a write cut short leaves some of each; a byte past the original end
// may also be a zero that a later write past it left). Where entries overlap, any of them may have written a byte
// last, so a byte one entry cannot account for is looked up again in all of them.
void requireOnlyBytesOfTheRun(JournalReader& in, const File& image) {
    const std::int64_t size = image.size();
    std::vector<std::uint8_t> held(kMaxRange);
    std::vector<std::int64_t> unexplained;
    const auto readHeld = [&](const Entry& entry) {
        const auto count = static_cast<std::size_t>(insideOf(entry.offset, entry.length, size));
        image.readExactlyAt(entry.offset, std::span(held.data(), count));
        return count;
    };
    Entry entry;
    in.rewind();
    while (in.next(entry)) {
        const std::size_t count = readHeld(entry);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t b = held[i];
            const bool before = i < entry.original.size() ? b == entry.original[i] : b == 0;
            if (!before && b != entry.written[i]) {
                if (unexplained.size() == kMaxUnexplained) {
                    throw in.refusal("too many of the bytes it covers in " + quoted(image.path()) +
                                     " hold neither what the image held before the apply nor what it wrote");
                }
                unexplained.push_back(entry.offset + static_cast<std::int64_t>(i));
            }
        }
    }
    if (unexplained.empty()) {
        return;
    }
    std::sort(unexplained.begin(), unexplained.end());
    unexplained.erase(std::unique(unexplained.begin(), unexplained.end()), unexplained.end());
    std::vector<bool> explained(unexplained.size(), false);
    in.rewind();
    while (in.next(entry)) {
        auto it = std::lower_bound(unexplained.begin(), unexplained.end(), entry.offset);
        if (it == unexplained.end() || *it >= entry.offset + entry.length) {
            continue;
        }
        const std::size_t count = readHeld(entry);
        for (; it != unexplained.end() && *it < entry.offset + entry.length; ++it) {
            const auto i = static_cast<std::size_t>(*it - entry.offset);
            if (i < count && held[i] == entry.written[i]) {
                explained[static_cast<std::size_t>(it - unexplained.begin())] = true;
            }
        }
    }
    const auto first = std::find(explained.begin(), explained.end(), false);
    if (first != explained.end()) {
        const std::int64_t at = unexplained[static_cast<std::size_t>(first - explained.begin())];
        throw in.refusal("byte " + std::to_string(at) + " of " + quoted(image.path()) +
                         " holds neither what the image held there before the apply nor what the apply wrote, so " +
                         "it is not the file the undo data was written for (was another file copied over it?)");
    }
}

}  // namespace

std::filesystem::path journalPathFor(const std::filesystem::path& image) {
    std::error_code ec;
    std::filesystem::path real = std::filesystem::canonical(image, ec);
    if (ec) {
        real = std::filesystem::absolute(image, ec);
    }
    return real.parent_path() / (real.filename().string() + ".tolvane-undo");
}

JournalTotals writeJournal(const std::filesystem::path& journal, ImageReader& image, const FileId& imageId,
                           const File& patch, const PatchShape& shape, ApplyBytes bytes,
                           const std::function<bool(std::int64_t)>& advanced) {
    JournalTotals totals;
    try {
        // Hidden until complete: nothing under the journal's name is ever unfinished undo data.
        ReplacingFile file(journal);
        // It holds bytes of the image, which may be private.
        if (sysCalls().fchmod(file.file().descriptor(), 0600) != 0) {
            const int error = errno;
            throw EngineError("Cannot write the undo data " + quoted(journal) + ": " + std::strerror(error) + ".");
        }
        JournalWriter out(file.file());
        const std::int64_t originalSize = image.size();
        out.append(bytesOf(kMagicV2));
        out.appendUint64(static_cast<std::uint64_t>(originalSize));
        out.appendUint64(imageId.device);
        out.appendUint64(imageId.inode);
        const std::string name = patch.path().string();
        out.appendUint32(static_cast<std::uint32_t>(std::min<std::size_t>(name.size(), kMaxName)));
        out.append(bytesOf(std::string_view(name).substr(0, kMaxName)));

        std::int64_t entries = 0;
        // The run of touching or overlapping records being collected: each record starts inside the run, so
        // together they cover it without a gap, and what they write there (later ones winning) is all of it.
        std::vector<std::uint8_t> before(kMaxRange);
        std::vector<std::uint8_t> written(kMaxRange);
        std::int64_t runStart = 0;
        std::int64_t runEnd = 0;
        const auto emit = [&] {
            if (runStart >= runEnd) {
                return;
            }
            const std::int64_t length = runEnd - runStart;
            out.appendUint64(static_cast<std::uint64_t>(runStart));
            out.appendUint32(static_cast<std::uint32_t>(length));
            // Bytes past the image's original end need no undo bytes: the rollback cuts the image back.
            out.append(std::span(before.data(), static_cast<std::size_t>(insideOf(runStart, length, originalSize))));
            out.append(std::span(written.data(), static_cast<std::size_t>(length)));
            ++entries;
        };
        const bool walked = RecordWalk(patch, shape, &image)
                                .refuseNegativeTargets()
                                .run([&](const Record& record) { return advanced(record.end()); },
                                     [&](const WalkBatch& batch) {
                                         for (const WalkedRecord& item : batch.records) {
                                             const Record& record = item.record;
                                             ++totals.records;
                                             if (record.data.empty()) {
                                                 continue;
                                             }
                                             const std::int64_t target = record.target;
                                             const auto length = static_cast<std::int64_t>(record.data.size());
                                             const std::int64_t end = target + length;
                                             totals.dataBytes += length;
                                             totals.dataEnd = std::max(totals.dataEnd, end);
                                             const bool joins = runEnd > runStart && target >= runStart &&
                                                                target <= runEnd &&
                                                                std::max(end, runEnd) - runStart <= kMaxRange;
                                             if (joins) {
                                                 runEnd = std::max(runEnd, end);
                                             } else {
                                                 emit();
                                                 runStart = target;
                                                 runEnd = end;
                                             }
                                             const auto at = static_cast<std::size_t>(target - runStart);
                                             // The image is not written yet, so every record sees its original bytes.
                                             std::memcpy(before.data() + at, item.image.data(), item.image.size());
                                             const auto chosen = bytes == ApplyBytes::Undo ? record.undo : record.data;
                                             std::memcpy(written.data() + at, chosen.data(), chosen.size());
                                         }
                                     });
        if (!walked) {
            throw EngineError("The apply was stopped.", EngineError::Kind::Stopped);
        }
        emit();
        out.finish(entries);
        totals.journal = file.file().id();
        file.commit();
    } catch (const EngineError& e) {
        const std::string message = e.what();
        if (message.find("othing was changed") != std::string::npos) {
            throw;
        }
        throw EngineError(message + " Nothing was changed.", e.kind());
    }
    return totals;
}

void patchFromJournal(const std::filesystem::path& journal, const FileId& expected, File& image,
                      const std::function<bool(std::int64_t, std::int64_t)>& advanced) {
    JournalReader in(journal, image.path());
    if (in.id() != expected || in.version() < 2) {
        throw EngineError("The undo data " + quoted(journal) + " was replaced before the image was patched.");
    }
    RunWriter writer(image);
    Entry entry;
    in.rewind();
    while (in.next(entry)) {
        writer.write(entry.offset, entry.written);
        if (!advanced(in.position(), in.length())) {
            throw EngineError("The apply was stopped.", EngineError::Kind::Stopped);
        }
    }
    writer.flush();
}

Rollback rollBackJournal(const std::filesystem::path& journalPath, File& image) {
    JournalReader in(journalPath, image.path());
    Rollback result;
    result.patchName = in.patchName();
    const FileId id = image.id();
    const bool sameFile = in.inode() == id.inode && (in.version() == 1 || in.device() == id.device);
    // A patch only ever grows an image, so a shorter file cannot be the one the undo data was written for.
    if (!sameFile || image.size() < in.originalSize()) {
        throw EngineError("The undo data " + quoted(journalPath) + " was written for another file than " +
                          quoted(image.path()) + " (the image was replaced since). Nothing was changed; remove the " +
                          "undo data by hand if the image is as it should be.");
    }
    // Every entry is read and checked before the first byte is written. Version 1 files do not say what the run
    // wrote, so for them only their own bytes can be checked.
    if (in.version() >= 2) {
        requireOnlyBytesOfTheRun(in, image);
    } else {
        Entry entry;
        in.rewind();
        while (in.next(entry)) {
        }
    }

    Entry entry;
    in.rewind();
    while (in.next(entry)) {
        if (!entry.original.empty()) {
            image.writeAt(entry.offset, entry.original);
            ++result.ranges;
            result.bytes += static_cast<std::int64_t>(entry.original.size());
        }
    }
    const std::int64_t originalSize = in.originalSize();
    if (image.size() > originalSize &&
        sysCalls().ftruncate(image.descriptor(), static_cast<off_t>(originalSize)) != 0) {
        const int error = errno;
        throw EngineError("Cannot cut " + quoted(image.path()) + " back to its size of " +
                          std::to_string(originalSize) + " bytes: " + std::strerror(error) + ".");
    }
    image.sync();
    removeJournal(journalPath);
    result.restoredSize = originalSize;
    return result;
}

void removeJournal(const std::filesystem::path& journal) {
    if (sysCalls().unlink(journal.c_str()) != 0 && errno != ENOENT) {
        const int error = errno;
        throw EngineError("Cannot remove the undo data " + quoted(journal) + ": " + std::strerror(error) + ".");
    }
    syncFolder(journal.parent_path());
}

}  // namespace tolvane::engine
