/*
 * Computes a 16-bit CRC over a byte span, most significant bit first. The tables are built at
 * compile time; the main loop uses them to take eight bytes a step, and a bytewise loop finishes
 * the last zero to seven. Empty input gives the starting value, 0xffff.
 */
#include "engine/chd/Crc16.h"

#include <array>

namespace tolvane::engine::chd {

namespace {

// tables[k][x]: what byte x contributes when k more bytes follow it, so that eight bytes take eight look-ups
// instead of eight dependent steps.
using Tables = std::array<std::array<std::uint16_t, 256>, 8>;

constexpr Tables makeTables() {
    Tables tables{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        auto value = static_cast<std::uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit) {
            value = static_cast<std::uint16_t>((value & 0x8000) != 0 ? (value << 1) ^ 0x1021 : value << 1);
        }
        tables[0][byte] = value;
    }
    // Each further table carries the one before it across one more zero byte, so table k depends
    // on table k - 1 being complete.
    for (std::size_t k = 1; k < 8; ++k) {
        for (unsigned byte = 0; byte < 256; ++byte) {
            const std::uint16_t before = tables[k - 1][byte];
            tables[k][byte] = static_cast<std::uint16_t>((before << 8) ^ tables[0][before >> 8]);
        }
    }
    return tables;
}

constexpr Tables kTables = makeTables();

}  // namespace

std::uint16_t crc16(std::span<const std::uint8_t> data) {
    std::uint16_t crc = 0xffff;
    const std::uint8_t* at = data.data();
    std::size_t left = data.size();
    for (; left >= 8; left -= 8, at += 8) {
        // The 16-bit remainder overlaps only the first two bytes. The first has seven bytes after
        // it and so uses table 7; the last has none and uses table 0.
        crc = static_cast<std::uint16_t>(kTables[7][(crc >> 8) ^ at[0]] ^ kTables[6][(crc & 0xff) ^ at[1]] ^
                                         kTables[5][at[2]] ^ kTables[4][at[3]] ^ kTables[3][at[4]] ^ kTables[2][at[5]] ^
                                         kTables[1][at[6]] ^ kTables[0][at[7]]);
    }
    for (; left > 0; --left, ++at) {
        crc = static_cast<std::uint16_t>((crc << 8) ^ kTables[0][((crc >> 8) ^ *at) & 0xff]);
    }
    return crc;
}

}  // namespace tolvane::engine::chd
