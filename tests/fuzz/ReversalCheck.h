#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvane::fuzz {

// Runs one reversal on an input made of a small image and a patch, and aborts with a report on stderr if the
// run broke any promise the engine makes about the user's files or the reverse patch. The input: two bytes of
// little-endian image length, that many image bytes (fewer if the input ends), and the rest is the patch.
void checkReversal(const std::uint8_t* data, std::size_t size);

}  // namespace tolvane::fuzz
