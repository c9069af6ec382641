#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvane::engine {

class File;

// The three PPF versions. Offsets are 0-based; integers are little-endian.
enum class PpfVersion { Ppf10 = 1, Ppf20 = 2, Ppf30 = 3 };

// How a version marks and measures the optional trailing description block.
enum class TrailerForm {
    None,      // PPF 1.0 has none
    Length32,  // PPF 2.0: 38 + L bytes, "@E" at F - 20, int32 L in the last four bytes
    Length16,  // PPF 3.0: 36 + L bytes, "@END_FILE_ID.DIZ" at F - 18, uint16 L in the last two bytes
};

namespace ppf10 {
inline constexpr std::string_view kSignature = "PPF10";
inline constexpr std::int64_t kHeaderSize = 56;
}  // namespace ppf10

namespace ppf30 {
inline constexpr std::string_view kSignature = "PPF30";
inline constexpr std::int64_t kImageTypeOffset = 56;
inline constexpr std::int64_t kBlockCheckOffset = 57;
inline constexpr std::int64_t kUndoFlagOffset = 58;
inline constexpr std::int64_t kUnusedOffset = 59;
inline constexpr std::int64_t kCheckBlockOffset = 60;
inline constexpr std::int64_t kCheckBlockSize = 1024;
inline constexpr std::int64_t kHeaderSize = 60;
inline constexpr std::int64_t kHeaderSizeWithBlock = kHeaderSize + kCheckBlockSize;
// Where in the image the check block is copied from: image type 0 (BIN) and any other (GI).
inline constexpr std::int64_t kBinBlockImageOffset = 0x9320;
inline constexpr std::int64_t kGiBlockImageOffset = 0x80A0;
inline constexpr std::string_view kTrailerBegin = "@BEGIN_FILE_ID.DIZ";
inline constexpr std::string_view kTrailerEnd = "@END_FILE_ID.DIZ";
inline constexpr std::int64_t kTrailerFixedSize = 18 + 16 + 2;
inline constexpr std::int64_t kMaxTrailerText = 3072;
inline constexpr std::uint8_t kEncoding = 2;
}  // namespace ppf30

// What one patch's header says about its layout, read and checked once; every walk over the records reads it.
struct PatchFormat {
    PpfVersion version = PpfVersion::Ppf20;
    std::int64_t headerSize = 1084;  // the records start here
    std::int64_t offsetWidth = 4;    // bytes of a record's signed target offset
    bool undoData = false;           // each record's N patch bytes are followed by N undo bytes
    TrailerForm trailer = TrailerForm::Length32;
    bool namesImageSize = true;                   // PPF 2.0: the image size at 56
    bool hasCheckBlock = true;                    // a copy of 1024 image bytes at header offset 60
    std::int64_t checkBlockImageOffset = 0x9320;  // where those bytes lie in the image

    std::int64_t recordHeaderSize() const { return offsetWidth + 1; }
    // How many bytes a record with `length` bytes of data occupies.
    std::int64_t recordSize(std::int64_t length) const { return recordHeaderSize() + (undoData ? 2 * length : length); }
    // "PPF 1.0", "PPF 2.0" or "PPF 3.0".
    std::string name() const;
    std::string_view signature() const;
};

// The layout of a version, for the header bytes given (PPF 3.0's flags decide its header size and undo data).
// `header` may be shorter than the header; the flags that it does not reach count as 0.
PatchFormat formatOf(PpfVersion version, std::span<const std::uint8_t> header);

// The version a patch's first five bytes name, if any.
std::optional<PpfVersion> versionFromSignature(std::span<const std::uint8_t> firstBytes);

// The largest record any version allows: an 8-byte offset, N = 255, patch and undo bytes.
inline constexpr std::int64_t kLargestRecordSize = 9 + 2 * 255;

}  // namespace tolvane::engine
