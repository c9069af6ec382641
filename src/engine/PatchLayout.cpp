/*
 * Works out where a patch's records end from its length and last bytes alone. A marker near the
 * end tells whether a trailing description block follows the records; if so, its length field
 * gives the text's size. Layouts that leave no room for records are rejected with an EngineError,
 * so callers get a shape with a non-empty record area.
 */
#include "engine/PatchLayout.h"

#include <array>

#include "engine/Error.h"
#include "engine/File.h"

namespace tolvane::engine {

PatchShape shapeFromTail(std::int64_t fileLength, std::span<const std::uint8_t> tail, const std::string& name) {
    const std::string prefix = "The patch " + name + " is damaged: ";
    // Must precede the pointer arithmetic below, which counts back from the tail's end and would
    // otherwise leave the buffer.
    if (fileLength < ppf::kMinimumTailSize || tail.size() < static_cast<std::size_t>(ppf::kMinimumTailSize)) {
        throw EngineError(prefix + "it is only " + std::to_string(fileLength) + " bytes long; a PPF 2.0 patch has a " +
                          std::to_string(ppf::kHeaderSize) + "-byte header followed by records.");
    }
    PatchShape shape;
    shape.fileLength = fileLength;
    const std::uint8_t* last = tail.data() + tail.size() - ppf::kTrailerMarkerFromEnd;
    // The marker is stored low byte first: bytes 0x34, 0x12 would read as 0x1234.
    const auto marker = static_cast<std::uint16_t>(last[0] | (last[1] << 8));
    if (marker == ppf::kTrailerMarker) {
        const std::int32_t length = readInt32Le(last + ppf::kTrailerMarkerFromEnd - ppf::kTrailerLengthFromEnd);
        if (length < 0) {
            throw EngineError(prefix + "its trailing description block gives a negative length (" +
                              std::to_string(length) + ").");
        }
        shape.hasTrailer = true;
        shape.trailerTextLength = length;
        // A 2000-byte file with 100 bytes of text has its record area end at 2000 - 38 - 100 =
        // 1862. The 64-bit subtraction cannot wrap for a large length; it goes negative and is
        // caught below.
        shape.recordAreaEnd = fileLength - ppf::kTrailerFixedSize - length;
        if (shape.recordAreaEnd < ppf::kRecordAreaOffset) {
            // Even L = 0 does not fit when the file has no room for the block's own 38 bytes.
            throw EngineError(prefix + "its trailing description block (" + std::to_string(ppf::kTrailerFixedSize) +
                              " bytes with " + std::to_string(length) +
                              " bytes of text) is more than the file holds after its header.");
        }
    } else {
        shape.recordAreaEnd = fileLength;
        if (fileLength < ppf::kHeaderSize) {
            throw EngineError(prefix + "it is only " + std::to_string(fileLength) + " bytes long, shorter than the " +
                              std::to_string(ppf::kHeaderSize) + "-byte header.");
        }
    }
    if (shape.recordAreaEnd == ppf::kRecordAreaOffset) {
        throw EngineError(prefix + "it holds no records.");
    }
    return shape;
}

PatchShape readPatchShape(const File& patch) {
    const std::int64_t length = patch.size();
    std::array<std::uint8_t, ppf::kTrailerMarkerFromEnd> tail{};
    // A file shorter than the buffer is read whole, which keeps the read offset from going
    // negative.
    const std::int64_t take = std::min<std::int64_t>(length, static_cast<std::int64_t>(tail.size()));
    // Exactly: a file cut short since its length was taken must not pass for a patch shorter than 20 bytes.
    patch.readExactlyAt(length - take, std::span<std::uint8_t>(tail.data(), static_cast<std::size_t>(take)));
    return shapeFromTail(length, std::span<const std::uint8_t>(tail.data(), static_cast<std::size_t>(take)),
                         quoted(patch.path()));
}

// Gives both countings, as the debug log is 1-based: offset 1084 becomes "position 1085 (byte
// offset 1084)".
std::string describePatchPosition(std::int64_t offset) {
    return "position " + std::to_string(offset + 1) + " (byte offset " + std::to_string(offset) + ")";
}

}  // namespace tolvane::engine
