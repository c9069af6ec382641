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

}  // namespace tolvane::testing
