#pragma once

// The codes of a raw CD sector worked out the slow way, straight from their definitions in ECMA-130: the EDC as a
// polynomial division one bit at a time, the P and Q parity by solving each vector's two check equations with
// field arithmetic done bit by bit. The engine's table-driven code is held to these. Also a builder for sectors of
// each layout.

#include <array>
#include <cstdint>
#include <vector>

namespace tolvane::testing::cd {

using Sector = std::array<std::uint8_t, 2352>;

// The 4 EDC bytes for `count` bytes from `bytes` on, in the order the sector records them.
std::array<std::uint8_t, 4> slowEdc(const std::uint8_t* bytes, std::size_t count);

// The 172 bytes of P followed by the 104 of Q for the sector's bytes 12 to 2075, the header's 4 bytes taken as
// zeros when `addressAsZeros`.
std::array<std::uint8_t, 276> slowParity(const Sector& sector, bool addressAsZeros);

// Whether every P and Q vector of the sector as it stands (parity included) satisfies both check equations.
bool slowSyndromesZero(const Sector& sector, bool addressAsZeros);

enum class Layout { Mode1, Form1, Form2WithEdc, Form2WithoutEdc };

// A sector of the layout whose codes are the slow ones: sync, header for `index` (the image's index-th sector,
// 00:02:00 the first), subheader for Mode 2, data from `seed`.
Sector buildSector(Layout layout, std::int64_t index, std::uint32_t seed);

// An image of sectors one after the other.
std::vector<std::uint8_t> joinSectors(const std::vector<Sector>& sectors);

// The image's codes made again by a tool of its own, from the slow codes: Mode 1 and Form 1 whole, Form 2 its EDC
// where the field is not zero (a zero field is no EDC); sectors without sync, or Mode 2 whose two subheader copies
// differ, as they are.
std::vector<std::uint8_t> regenerated(std::vector<std::uint8_t> image);

}  // namespace tolvane::testing::cd
