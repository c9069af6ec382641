#pragma once

#include <cstdint>
#include <span>

namespace tolvane::engine::chd {

// The CRC-16 that guards the map and every hunk: polynomial 0x1021, starting at 0xffff, not reflected.
std::uint16_t crc16(std::span<const std::uint8_t> data);

}  // namespace tolvane::engine::chd
