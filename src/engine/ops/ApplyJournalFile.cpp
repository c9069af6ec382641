/*
 * Writes and reads back the undo file: a header naming the image and patch, a series of entries,
 * and a trailer with the entry count and a checksum. The writer sums and buffers pieces as they
 * are appended, so they must come in file order, with finish() last. The reader checks the whole
 * file against its checksum on construction, before it parses the header. Callers then pair
 * rewind() with a loop over next(), and may repeat that for as many passes as they need.
 */
#include "engine/ops/ApplyJournalFile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string_view>

#include "engine/ppf/PatchLayout.h"

namespace tolvane::engine {

namespace {

// Shared by the known versions, so a file that starts with it but matches neither is taken as a
// later version rather than as a foreign file.
constexpr std::string_view kMagicStem = "TOLVANE-UNDO-v";
constexpr std::string_view kMagicV1 = "TOLVANE-UNDO-v1\n";
constexpr std::string_view kMagicV2 = "TOLVANE-UNDO-v2\n";
constexpr std::string_view kEndMarker = "UNDO-END";
constexpr std::int64_t kEntryHeaderSize = 8 + 4;
// End marker at 0, entry count at 8, checksum at 16, which are the offsets checkWhole() reads
// from.
constexpr std::int64_t kTrailerSize = 8 + 8 + 8;
constexpr std::uint32_t kMaxName = 64 * 1024;
constexpr std::size_t kBlockSize = std::size_t{1} << 20;
constexpr std::uint64_t kSumStart = 0xCBF29CE484222325ULL;

// The sum carries on from the one passed in, so the result does not depend on how the bytes are
// split: the writer sums piece by piece and the reader by block, and both reach the same value.
std::uint64_t summed(std::uint64_t sum, std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) {
        sum = (sum ^ b) * 0x100000001B3ULL;
    }
    return sum;
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// How much of a range lies before `size`. With size 100, 20 bytes at offset 90 give 10, at offset
// 10 all 20, and at offset 120 the negative difference is clamped to 0.
std::int64_t insideOf(std::int64_t offset, std::int64_t length, std::int64_t size) {
    return std::clamp<std::int64_t>(size - offset, 0, length);
}

// ---- Writing ---------------------------------------------------------------------------------------------------

JournalFileWriter::JournalFileWriter(File& file, std::int64_t originalSize, const FileId& image,
                                     const std::string& patchName)
    : m_file(file), m_sum(kSumStart) {
    // append() flushes once a block is full, so the buffer holds less than a block plus the latest
    // piece, and the reserve spares it from growing.
    m_buffer.reserve(kBlockSize + 2 * kJournalMaxRange + 64);
    append(bytesOf(kMagicV2));
    // The order from here on must match readHeader().
    appendUint64(static_cast<std::uint64_t>(originalSize));
    appendUint64(image.device);
    appendUint64(image.inode);
    // Cut here because readHeader() refuses a longer name as damage.
    const std::string_view name = std::string_view(patchName).substr(0, kMaxName);
    appendUint32(static_cast<std::uint32_t>(name.size()));
    append(bytesOf(name));
}

void JournalFileWriter::entry(std::int64_t offset, std::span<const std::uint8_t> original,
                              std::span<const std::uint8_t> written) {
    appendUint64(static_cast<std::uint64_t>(offset));
    // Only the length of `written` is stored. The reader works out that of `original` with
    // insideOf(), so the caller must pass exactly the part before the image's original end. For an
    // image of 100 bytes, a run of 20 at offset 90 is stored as 12 header bytes, 10 original and
    // 20 written.
    appendUint32(static_cast<std::uint32_t>(written.size()));
    append(original);
    append(written);
    ++m_entries;
}

void JournalFileWriter::finish() {
    // The count is summed with the rest, so that no byte the rollback relies on goes unchecked.
    append(bytesOf(kEndMarker));
    appendUint64(static_cast<std::uint64_t>(m_entries));
    std::array<std::uint8_t, 8> sum{};
    writeUint64Le(sum.data(), m_sum);
    // Inserted directly, as append() would add the sum to itself.
    m_buffer.insert(m_buffer.end(), sum.begin(), sum.end());
    flush();
}

void JournalFileWriter::append(std::span<const std::uint8_t> bytes) {
    m_sum = summed(m_sum, bytes);
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    if (m_buffer.size() >= kBlockSize) {
        flush();
    }
}

void JournalFileWriter::appendUint64(std::uint64_t value) {
    std::array<std::uint8_t, 8> bytes{};
    writeUint64Le(bytes.data(), value);
    append(bytes);
}

void JournalFileWriter::appendUint32(std::uint32_t value) {
    std::array<std::uint8_t, 4> bytes{};
    writeUint32Le(bytes.data(), value);
    append(bytes);
}

void JournalFileWriter::flush() {
    m_file.writeAt(m_written, m_buffer);
    m_written += static_cast<std::int64_t>(m_buffer.size());
    m_buffer.clear();
}

// ---- Reading ---------------------------------------------------------------------------------------------------

JournalFileReader::JournalFileReader(const std::filesystem::path& path, const std::filesystem::path& image)
    : m_path(path), m_image(image), m_file(File::openForReading(path)), m_length(m_file.size()) {
    std::array<std::uint8_t, kMagicV2.size()> magic{};
    const std::size_t got = m_file.readAt(0, magic);
    // Cut to the bytes read, so a file shorter than the magic matches no version and ends in the
    // last branch.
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
                              ". Nothing was changed. Move it away and try again.",
                          EngineError::Kind::General, EngineError::Changes::None);
    }
    // Must come first: it sets m_entries, which readHeader() checks, and keeps lengths from being
    // used before the checksum has matched.
    checkWhole();
    readHeader();
}

// Marked as having changed nothing, which holds only until the image is written; rollBackJournal()
// therefore replaces such a refusal when it comes during its writes.
EngineError JournalFileReader::refusal(const std::string& why) const {
    return EngineError("The undo data " + quoted(m_path) + " cannot be used: " + why + ". Neither the image " +
                           quoted(m_image) + " nor the undo data was changed. If the image is as it should be, " +
                           "remove the undo data by hand; otherwise put back a copy of the image.",
                       EngineError::Kind::General, EngineError::Changes::None);
}

EngineError JournalFileReader::damaged(const std::string& why) const {
    return refusal("it is damaged (" + why + ")");
}

void JournalFileReader::rewind() {
    // The window stops before the trailer, so an entry cannot run into it, and its buffer has room
    // for an entry's original and written bytes together. The lambda holds `this`, so the reader
    // must stay in place while m_in is used.
    m_in.emplace([this](std::int64_t at, std::span<std::uint8_t> out) { m_file.readExactlyAt(at, out); },
                 m_entriesStart, m_length - kTrailerSize, kBlockSize + 2 * kJournalMaxRange);
    m_read = 0;
}

bool JournalFileReader::next(JournalEntry& entry) {
    if (m_in->atEnd()) {
        // For version 1 the checksum leaves out the trailer, so this and the test for too many
        // entries below are what check the count there.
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
    const auto header = take(kEntryHeaderSize, which);
    const auto offset = static_cast<std::int64_t>(readUint64Le(header.data()));
    const std::int64_t length = readUint32Le(header.data() + 8);
    // A version 1 entry must end within the original image; a later one may reach past it, and the
    // limit only keeps offset + length from overflowing. Subtracting the length from the limit
    // avoids that same overflow in the test itself.
    const std::int64_t last = m_version == 1 ? m_originalSize : std::numeric_limits<std::int64_t>::max();
    if (length == 0 || length > kJournalMaxRange || offset < 0 || offset > last - length) {
        throw damaged(which + " lies outside the image");
    }
    const auto inside = static_cast<std::size_t>(insideOf(offset, length, m_originalSize));
    const std::size_t written = m_version >= 2 ? static_cast<std::size_t>(length) : 0;
    // One piece for both, so that neither moves while the other is used.
    const auto bytes = take(inside + written, which);
    entry.offset = offset;
    entry.length = length;
    // Both spans point into the piece just taken, so they are to be used before the next call. For
    // version 1 `written` is empty.
    entry.original = bytes.first(inside);
    entry.written = bytes.subspan(inside);
    ++m_read;
    return true;
}

std::span<const std::uint8_t> JournalFileReader::take(std::size_t count, const std::string& what) {
    const auto bytes = m_in->take(count);
    if (!bytes) {
        throw damaged(what + " runs into its end");
    }
    return *bytes;
}

void JournalFileReader::checkWhole() {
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
    std::uint64_t sum = kSumStart;
    std::vector<std::uint8_t> block(kBlockSize);
    // Version 2 sums everything but the checksum itself, version 1 everything but the trailer: of
    // 1000 bytes, 992 and 976.
    const std::int64_t covered = m_length - (m_version == 1 ? kTrailerSize : 8);
    for (std::int64_t at = 0; at < covered;) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kBlockSize, covered - at));
        m_file.readExactlyAt(at, std::span(block.data(), want));
        sum = summed(sum, std::span(block.data(), want));
        at += static_cast<std::int64_t>(want);
    }
    if (sum != readUint64Le(trailer.data() + 16)) {
        throw refusal(incomplete + " (its checksum does not match its bytes)");
    }
    m_entries = static_cast<std::int64_t>(readUint64Le(trailer.data() + 8));
}

void JournalFileReader::readHeader() {
    m_in.emplace([this](std::int64_t at, std::span<std::uint8_t> out) { m_file.readExactlyAt(at, out); }, 0,
                 m_length - kTrailerSize, kBlockSize);
    take(kMagicV2.size(), "its header");
    m_originalSize = static_cast<std::int64_t>(readUint64Le(take(8, "its header").data()));
    if (m_version >= 2) {
        m_device = readUint64Le(take(8, "its header").data());
    }
    m_inode = readUint64Le(take(8, "its header").data());
    const std::uint32_t nameLength = readUint32Le(take(4, "its header").data());
    // Sizes and counts are stored unsigned, so one too large for a signed 64-bit value shows up
    // here as negative.
    if (m_originalSize < 0 || nameLength > kMaxName || m_entries < 0) {
        throw damaged("its header is out of bounds");
    }
    const auto name = take(nameLength, "its header");
    // Copied, because rewind() replaces the window these bytes lie in.
    m_patchName.assign(reinterpret_cast<const char*>(name.data()), name.size());
    // The entries start where the name ends: for a name of 9 bytes at 53 in version 2, and at 45
    // in version 1, which has no device field.
    m_entriesStart = m_in->position();
    m_read = 0;
}

}  // namespace tolvane::engine
