#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/ppf/PatchFormat.h"

namespace tolvane::engine {

class File;

// The PPF 2.0 layout as this tool reads and writes it. Offsets are 0-based; integers are little-endian.
namespace ppf {

inline constexpr std::string_view kSignature = "PPF20";
inline constexpr std::int64_t kSignatureOffset = 0;
inline constexpr std::int64_t kEncodingOffset = 5;
inline constexpr std::int64_t kDescriptionOffset = 6;
inline constexpr std::int64_t kDescriptionSize = 50;

// The stamp sits inside the description field and leaves its last byte (55) alone.
inline constexpr std::string_view kStamp = "*UNDO*";
inline constexpr std::int64_t kStampOffset = 49;

inline constexpr std::int64_t kImageSizeOffset = 56;
inline constexpr std::int64_t kCheckBlockOffset = 60;
inline constexpr std::int64_t kCheckBlockSize = 1024;
// Where in the disc image the check block is copied from.
inline constexpr std::int64_t kCheckBlockImageOffset = 0x9320;

inline constexpr std::int64_t kHeaderSize = 1084;
inline constexpr std::int64_t kRecordAreaOffset = kHeaderSize;

// A record: int32 target offset, uint8 data length N, then N data bytes.
inline constexpr std::int64_t kRecordHeaderSize = 5;

// Trailing description block: 18-byte begin marker, L bytes of text, 16-byte end marker starting "@E",
// int32 L as the file's last four bytes.
inline constexpr std::int64_t kTrailerMarkerFromEnd = 20;
inline constexpr std::uint16_t kTrailerMarker = 0x4540;  // the bytes '@' 'E'
inline constexpr std::int64_t kTrailerLengthFromEnd = 4;
inline constexpr std::int64_t kTrailerBeginMarkerSize = 18;
inline constexpr std::int64_t kTrailerEndMarkerSize = 16;
inline constexpr std::int64_t kTrailerFixedSize = kTrailerBeginMarkerSize + kTrailerEndMarkerSize + 4;

// Too short for the trailing-block test to look at its two bytes.
inline constexpr std::int64_t kMinimumTailSize = kTrailerMarkerFromEnd;

}  // namespace ppf

inline std::int32_t readInt32Le(const std::uint8_t* p) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                     (static_cast<std::uint32_t>(p[2]) << 16) |
                                     (static_cast<std::uint32_t>(p[3]) << 24));
}

inline std::uint32_t readUint32Le(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(readInt32Le(p));
}

inline void writeUint32Le(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
    p[3] = static_cast<std::uint8_t>(value >> 24);
}

inline std::uint64_t readUint64Le(const std::uint8_t* p) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    }
    return value;
}

inline void writeUint64Le(std::uint8_t* p, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

inline std::int64_t readInt64Le(const std::uint8_t* p) {
    return static_cast<std::int64_t>(readUint64Le(p));
}

inline void writeInt64Le(std::uint8_t* p, std::int64_t value) {
    writeUint64Le(p, static_cast<std::uint64_t>(value));
}

// A patch's layout, where its record area ends, and what lies behind it.
struct PatchShape {
    PatchFormat format;
    std::int64_t fileLength = 0;
    std::int64_t recordAreaEnd = 0;  // offset just past the last record
    bool hasTrailer = false;
    std::int64_t trailerTextLength = 0;  // L, when there is a trailer

    std::int64_t recordsStart() const { return format.headerSize; }
    // Offset of the trailer's text, when there is a trailer.
    std::int64_t trailerTextOffset() const { return recordAreaEnd + ppf::kTrailerBeginMarkerSize; }
};

// Works out a PPF 2.0 patch's shape from the file length and the file's last 20 bytes (`tail`, fewer when the
// file is shorter). Throws an EngineError naming `name` when the shape leaves no well-formed record area.
PatchShape shapeFromTail(std::int64_t fileLength, std::span<const std::uint8_t> tail, const std::string& name);

// Works out any version's shape from its header's first bytes (`header`, up to the longest header; fewer when
// the file is shorter) and the file's last 20 bytes.
PatchShape shapeOf(PpfVersion version, std::int64_t fileLength, std::span<const std::uint8_t> header,
                   std::span<const std::uint8_t> tail, const std::string& name);

// Reads an open patch's header and tail and works out its shape; the version is the one its signature names.
// Throws an EngineError naming the file when the signature names none, or the shape leaves no well-formed record
// area.
PatchShape readPatchShape(const File& patch);
// The same, reading the patch as the given version whatever its signature says.
PatchShape readPatchShape(const File& patch, PpfVersion version);

// The error for a patch whose signature names no PPF version.
std::string notAPatchMessage(const File& patch, std::span<const std::uint8_t> firstBytes);

// Bytes as text, each byte one character (Latin-1), so that any bytes make valid UTF-8: for signatures and other
// bytes that may be anything.
std::string latin1Text(std::span<const std::uint8_t> bytes);

// How a position in a patch is given in messages: 1-based like the debug log, with the 0-based offset.
std::string describePatchPosition(std::int64_t offset);

}  // namespace tolvane::engine
