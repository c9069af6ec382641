#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "support/TestFiles.h"

namespace tolvane::testing {

// The reverse patch of `patch` worked out the slow and obvious way, byte by byte from the layout, as a yardstick
// for the engine: nothing when the patch must be refused (too short, a trailing block that does not fit, no
// records, records that do not fill the record area exactly, a negative target offset with data).
// `imageByte(offset)` gives the image's byte at a non-negative offset, zero past its end.
std::optional<Bytes> referenceReverse(const Bytes& patch, const std::function<std::uint8_t(std::int64_t)>& imageByte);
std::optional<Bytes> referenceReverse(const Bytes& patch, const Bytes& image);

// The same for any version, chosen by the signature ("PPF10", "PPF20", "PPF30"); nothing for any other signature.
// PPF 1.0: 56-byte header, 4-byte offsets, no trailing block, nothing in the header describes the image.
// PPF 3.0: 60-byte header, 1084 with the check block (byte 57 not 0); 8-byte offsets; with undo data (byte 58
// not 0) each record's undo bytes become the source's patch bytes; a trailing block of 36 + L bytes when the 16
// bytes at F - 18 are the end marker; the check block at image offset 0x9320 for image type 0, else 0x80A0.
std::optional<Bytes> referenceReverseAny(const Bytes& patch,
                                         const std::function<std::uint8_t(std::int64_t)>& imageByte);
std::optional<Bytes> referenceReverseAny(const Bytes& patch, const Bytes& image);

}  // namespace tolvane::testing
