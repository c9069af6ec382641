/*
 * Reads the fixed parts at both ends of a UPS or BPS patch and leaves what lies between to the
 * caller. The length is checked before anything is read, then three cursors take the magic, the
 * sizes and the CRC-32s, each within its own bounds.
 */
#include "engine/delta/CrcFrame.h"

#include <array>
#include <cstring>
#include <string>

#include "engine/delta/PatchCursor.h"
#include "engine/io/File.h"

namespace tolvane::engine {

namespace {

constexpr std::int64_t kMagicBytes = 4;

}  // namespace

CrcFrame readCrcFrame(const File& patch, const char* format, const char* magic, int numbers, std::int64_t& sizesEnd) {
    CrcFrame frame;
    frame.format = format;
    frame.fileLength = patch.size();
    PatchCursor cursor(patch, 0, frame.fileLength, format);
    // Each number takes a byte at least.
    const std::int64_t shortest = kMagicBytes + numbers + CrcFrame::kCrcBytes;
    // With three numbers the least is 4 + 3 + 12 = 19 bytes. Past this test the CRC-32s cannot
    // overlap the magic.
    if (frame.fileLength < shortest) {
        cursor.damaged("is too short to be one (" + std::to_string(frame.fileLength) +
                           " bytes; the sizes and CRCs need " + std::to_string(shortest) + ")",
                       0, {.kind = PatchFinding::Kind::FrameTooShort, .size = frame.fileLength, .needed = shortest});
    }
    std::array<std::uint8_t, kMagicBytes> read{};
    cursor.bytes(read, "the signature");
    if (std::memcmp(read.data(), magic, kMagicBytes) != 0) {
        cursor.fail(std::string("does not start with ") + magic, 0);
    }
    // Ending this cursor where the CRC-32s begin keeps an unfinished size from running on into
    // them; it is reported as cut short instead.
    PatchCursor fields(patch, kMagicBytes, frame.crcsBegin(), format);
    frame.sourceSize = fields.number("the source size", PatchFinding::Part::SourceSize);
    frame.targetSize = fields.number("the target size", PatchFinding::Part::TargetSize);
    sizesEnd = fields.position();
    PatchCursor crcs(patch, frame.crcsBegin(), frame.fileLength, format);
    frame.sourceCrc = crcs.littleEndian32("the source CRC-32");
    frame.targetCrc = crcs.littleEndian32("the target CRC-32");
    frame.patchCrc = crcs.littleEndian32("the patch CRC-32");
    return frame;
}

}  // namespace tolvane::engine
