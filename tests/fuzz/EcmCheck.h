#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvane::fuzz {

// Opens the input as an ECM image and reads all of it, in pieces of odd sizes and again from the end, and aborts
// with a report on stderr where the reader and the tests' reference decoder disagree: one refuses what the other
// reads, or they give different bytes, or two reads of the same bytes differ. The input as a disc, and the disc it
// decodes to, are written as ECM images too, which must be what the reference encoder writes.
void checkEcmImage(const std::uint8_t* data, std::size_t size);

}  // namespace tolvane::fuzz
