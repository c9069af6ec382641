#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvane::fuzz {

// Opens the input as a CHD image and reads it (its first and last few MiB), and aborts with a report on stderr if
// the reader fails in any way but a refusal, or hands out bytes that a second read of them does not repeat.
void checkChdImage(const std::uint8_t* data, std::size_t size);

}  // namespace tolvane::fuzz
