#pragma once

#include <cstdint>
#include <span>

namespace tolvane::engine::cd {

// The error-detection code of a raw CD sector: a CRC-32 over P(x) = (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1),
// each byte's least significant bit first, no preset and no final inversion. The sector stores it least
// significant byte first. `crc` carries the value of the bytes before these, so a range can be fed in parts.
std::uint32_t edc(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

}  // namespace tolvane::engine::cd
