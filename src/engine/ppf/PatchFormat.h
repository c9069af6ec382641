#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/patch/FormatDescriptor.h"

namespace tolvane::engine {

// The three PPF versions. Offsets are 0-based; integers are little-endian.
enum class PpfVersion { Ppf10 = 1, Ppf20 = 2, Ppf30 = 3 };

// How a version marks and measures the optional trailing description block: an 18-byte begin marker, L bytes of
// text, a 16-byte end marker, then L.
enum class TrailerForm {
    None,      // PPF 1.0 has none
    Length32,  // PPF 2.0: 38 + L bytes, "@E" at F - 20, int32 L in the last four bytes
    Length16,  // PPF 3.0: 36 + L bytes, "@END_FILE_ID.DIZ" at F - 18, uint16 L in the last two bytes
};

struct TrailerLayout {
    std::string_view marker;     // the bytes that tell a block is there
    std::int64_t markerFromEnd;  // where they begin, counted back from the file's end
    std::int64_t lengthSize;     // L's bytes, the file's last
    bool lengthSigned;
    // PPF 2.0 appliers look at the tail of any file long enough to hold one, so a block there is read before the
    // header's length is held against the file.
    bool beforeHeaderLength;

    std::int64_t fixedSize() const;  // the block without its text
};

// The layout of a form's block; nullptr for TrailerForm::None.
const TrailerLayout* trailerLayout(TrailerForm form);

inline constexpr std::string_view kTrailerBegin = "@BEGIN_FILE_ID.DIZ";
inline constexpr std::string_view kTrailerEnd = "@END_FILE_ID.DIZ";

// What every version's header holds at the same offsets.
namespace ppf {
inline constexpr std::int64_t kSignatureOffset = 0;
inline constexpr std::int64_t kEncodingOffset = 5;
inline constexpr std::int64_t kDescriptionOffset = 6;
inline constexpr std::int64_t kDescriptionSize = 50;
// The stamp sits inside the description field and leaves its last byte (55) alone.
inline constexpr std::string_view kStamp = "*UNDO*";
inline constexpr std::int64_t kStampOffset = 49;
// PPF 2.0's size field; PPF 3.0 has its flag bytes there.
inline constexpr std::int64_t kImageSizeOffset = 56;
// The check block, a copy of 1024 image bytes, follows the first 60 bytes in every version that has one.
inline constexpr std::int64_t kCheckBlockOffset = 60;
inline constexpr std::int64_t kCheckBlockSize = 1024;
// The longest header any version has.
inline constexpr std::int64_t kHeaderSize = kCheckBlockOffset + kCheckBlockSize;
}  // namespace ppf

// PPF 3.0's flag bytes, and where its check block comes from in the image.
namespace ppf30 {
inline constexpr std::int64_t kImageTypeOffset = 56;
inline constexpr std::int64_t kBlockCheckOffset = 57;
inline constexpr std::int64_t kUndoFlagOffset = 58;
inline constexpr std::int64_t kUnusedOffset = 59;
// Image type 0 (BIN) and any other (GI).
inline constexpr std::int64_t kBinBlockImageOffset = 0x9320;
inline constexpr std::int64_t kGiBlockImageOffset = 0x80A0;
inline constexpr std::int64_t kMaxTrailerText = 3072;
}  // namespace ppf30

// Each version's constants.
struct VersionConstants {
    PpfVersion version;
    std::string_view magic;    // the first bytes of its patches
    std::string_view name;     // as messages give it
    std::uint8_t encoding;     // what header byte 5 holds
    std::int64_t headerSize;   // PPF 3.0: without the check block its flag may add
    std::int64_t offsetWidth;  // bytes of a record's signed target offset
    TrailerForm trailer;
    bool namesImageSize;  // the image size at 56
    bool flags;           // PPF 3.0's flag bytes at 56..59 decide the check block, its source and undo data
    bool checkBlock;      // a check block whatever the flags say
    std::int64_t checkBlockImageOffset;  // where in the image its bytes come from (PPF 3.0: for image type 0)
};

inline constexpr VersionConstants kVersions[] = {
    {PpfVersion::Ppf10, "PPF10", "PPF 1.0", 0, 56, 4, TrailerForm::None, false, false, false, 0},
    {PpfVersion::Ppf20, "PPF20", "PPF 2.0", 1, ppf::kHeaderSize, 4, TrailerForm::Length32, true, false, true, 0x9320},
    {PpfVersion::Ppf30, "PPF30", "PPF 3.0", 2, 60, 8, TrailerForm::Length16, false, true, false,
     ppf30::kBinBlockImageOffset},
};

// The entry of `version`; std::invalid_argument for a value that names none.
const VersionConstants& constantsOf(PpfVersion version);
// "PPF 1.0", "PPF 2.0" or "PPF 3.0".
std::string versionName(PpfVersion version);
// The version whose magic `firstBytes` begin with, if any.
std::optional<PpfVersion> ppfVersionOf(std::span<const std::uint8_t> firstBytes);

// What one patch's header says about its layout, read and checked once; every walk over the records reads it.
// Made by formatOf: no version is assumed.
struct PpfPatchFormat {
    PpfVersion version{};
    std::int64_t headerSize = 0;  // the records start here
    std::int64_t offsetWidth = 0;
    bool undoData = false;  // each record's N patch bytes are followed by N undo bytes
    TrailerForm trailer = TrailerForm::None;
    bool namesImageSize = false;
    bool hasCheckBlock = false;              // a copy of 1024 image bytes at header offset 60
    std::int64_t checkBlockImageOffset = 0;  // where those bytes lie in the image

    std::int64_t recordHeaderSize() const { return offsetWidth + 1; }
    // How many bytes a record with `length` bytes of data occupies.
    std::int64_t recordSize(std::int64_t length) const { return recordHeaderSize() + (undoData ? 2 * length : length); }
    std::string name() const { return versionName(version); }
};

// The layout of a version, for the header bytes given (PPF 3.0's flags decide its header size and undo data).
// `header` may be shorter than the header; the flags that it does not reach count as 0.
PpfPatchFormat formatOf(PpfVersion version, std::span<const std::uint8_t> header);

// The largest record any version allows: an 8-byte offset, N = 255, patch and undo bytes.
inline constexpr std::int64_t kLargestRecordSize = 9 + 2 * 255;

}  // namespace tolvane::engine
