#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/patch/Results.h"
#include "engine/ppf/PatchLayout.h"

namespace tolvane::engine {

// One record as the scanner hands it out. `data` points into the scanner's block and may be changed in
// place; the change reaches the bytes handed to the block consumer.
struct PpfRecord {
    std::int64_t offset = 0;  // 0-based offset of the record's header in the patch
    std::int64_t target = 0;  // 0-based offset in the disc image
    std::span<std::uint8_t> data;
    std::span<std::uint8_t> undo;  // PPF 3.0 with undo data: the bytes the image held there; empty otherwise
    std::int64_t headerSize = 0;   // the target offset and the length byte

    std::int64_t end() const { return offset + headerSize + static_cast<std::int64_t>(data.size() + undo.size()); }
};

// The error for a record that carries data but targets a negative image offset, where no image has bytes.
inline PatchDamaged negativeTargetError(const std::filesystem::path& patch, const PpfRecord& record) {
    return {"The patch " + quoted(patch) + " has a record at " + describePatchPosition(record.offset) +
                " with a negative target offset (" + std::to_string(record.target) +
                "); a disc image has no bytes there.",
            {.kind = PatchFinding::Kind::NegativeTarget, .at = record.offset, .value = record.target}};
}

// Whether `length` bytes from `target` run past the largest offset a file can have: no image holds them, and their
// end cannot be computed.
inline bool reachesPastLargestOffset(std::int64_t target, std::int64_t length) {
    return target > std::numeric_limits<std::int64_t>::max() - length;
}

// The error for such a record.
inline PatchDamaged pastLargestOffsetError(const std::filesystem::path& patch, std::int64_t recordOffset,
                                           std::int64_t target, std::int64_t length) {
    return {"The patch " + quoted(patch) + " has a record at " + describePatchPosition(recordOffset) + " whose " +
                std::to_string(length) + " bytes from target offset " + std::to_string(target) +
                " run past the largest offset a file can have (2^63 - 1); no image has bytes there.",
            {.kind = PatchFinding::Kind::PastLargestOffset, .at = recordOffset, .needed = length, .value = target}};
}

// Reads a patch front to back in large blocks and walks its record area, in the layout that the shape names. Every
// length is checked against the end of the record area before it is used, so a damaged patch ends the scan with an
// error naming the record.
class PpfScanner {
public:
    static constexpr std::size_t kBlockSize = std::size_t{1} << 20;
    // A block of tiny records ends early, so that what callers keep per record of a block stays a few MiB.
    static constexpr std::size_t kMostRecordsPerBlock = std::size_t{1} << 15;

    PpfScanner(const File& patch, const PatchShape& shape) : m_patch(patch), m_shape(shape) {}

    // Calls onRecord(PpfRecord&) for each record in order, and onBlock(offset, span<const uint8_t>) with the whole
    // file in consecutive blocks, each after the records in it have been seen. onRecord returns false to stop.
    template <typename OnRecord, typename OnBlock>
    void scan(OnRecord&& onRecord, OnBlock&& onBlock);

private:
    [[noreturn]] void damaged(std::int64_t recordOffset, PatchFinding::Kind kind) const {
        const char* what =
            kind == PatchFinding::Kind::RecordHeaderPastEnd ? "has a header that runs past" : "has data that runs past";
        throw PatchDamaged("The patch " + quoted(m_patch.path()) + " is damaged: the record at " +
                               describePatchPosition(recordOffset) + " " + what + " the end of the record area at " +
                               describePatchPosition(m_shape.recordAreaEnd) + ".",
                           {.kind = kind, .at = recordOffset, .end = m_shape.recordAreaEnd});
    }

    const File& m_patch;
    PatchShape m_shape;
};

template <typename OnRecord, typename OnBlock>
void PpfScanner::scan(OnRecord&& onRecord, OnBlock&& onBlock) {
    // A patch smaller than one block is read whole: most patches are a few kilobytes.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(kBlockSize) + kLargestRecordSize, m_shape.fileLength)));
    const PpfPatchFormat& format = m_shape.format;
    const std::int64_t recordHeader = format.recordHeaderSize();
    const std::int64_t fileLength = m_shape.fileLength;
    const std::int64_t areaEnd = m_shape.recordAreaEnd;
    std::int64_t bufferStart = 0;  // file offset of buffer[0]
    std::size_t filled = 0;
    std::int64_t next = m_shape.recordsStart();  // offset of the next record's header

    while (bufferStart + static_cast<std::int64_t>(filled) < fileLength || filled > 0) {
        const std::int64_t readFrom = bufferStart + static_cast<std::int64_t>(filled);
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size() - filled), fileLength - readFrom));
        if (want > 0) {
            m_patch.readExactlyAt(readFrom, std::span<std::uint8_t>(buffer.data() + filled, want));
            filled += want;
        }
        const std::int64_t bufferEnd = bufferStart + static_cast<std::int64_t>(filled);

        std::size_t inBlock = 0;
        while (next < areaEnd && inBlock < kMostRecordsPerBlock) {
            if (next + recordHeader > areaEnd) {
                damaged(next, PatchFinding::Kind::RecordHeaderPastEnd);
            }
            if (next + recordHeader > bufferEnd) {
                break;
            }
            std::uint8_t* header = buffer.data() + (next - bufferStart);
            const std::int64_t length = header[format.offsetWidth];
            const std::int64_t end = next + format.recordSize(length);
            if (end > areaEnd) {
                damaged(next, PatchFinding::Kind::RecordDataPastEnd);
            }
            if (end > bufferEnd) {
                break;
            }
            const auto count = static_cast<std::size_t>(length);
            PpfRecord record{next, format.offsetWidth == 8 ? readInt64Le(header) : readInt32Le(header),
                             std::span<std::uint8_t>(header + recordHeader, count),
                             format.undoData ? std::span<std::uint8_t>(header + recordHeader + length, count)
                                             : std::span<std::uint8_t>(),
                             recordHeader};
            if (!onRecord(record)) {
                return;
            }
            next = end;
            ++inBlock;
        }

        // Hand on everything before the first record that is not wholly in the buffer yet.
        const std::int64_t flushTo = next < areaEnd ? next : bufferEnd;
        const auto flushed = static_cast<std::size_t>(flushTo - bufferStart);
        onBlock(bufferStart, std::span<const std::uint8_t>(buffer.data(), flushed));
        std::memmove(buffer.data(), buffer.data() + flushed, filled - flushed);
        filled -= flushed;
        bufferStart = flushTo;
        if (bufferStart >= fileLength) {
            break;
        }
    }
}

}  // namespace tolvane::engine
