#include "engine/cd/Edc.h"

#include <array>
#include <bit>
#include <cstring>

namespace tolvane::engine::cd {

namespace {

// P(x) with its bits reversed, as a CRC that takes the least significant bit first shifts them.
constexpr std::uint32_t kReversedPolynomial = 0xD8018001U;

// Sixteen tables so that the loop takes sixteen bytes a step (the "slicing" table method): table[k][b] is the CRC
// of byte b followed by k zero bytes.
using Tables = std::array<std::array<std::uint32_t, 256>, 16>;

constexpr Tables makeTables() {
    Tables tables{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t crc = b;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ ((crc & 1U) != 0 ? kReversedPolynomial : 0U);
        }
        tables[0][b] = crc;
    }
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (std::size_t b = 0; b < 256; ++b) {
            const std::uint32_t previous = tables[k - 1][b];
            tables[k][b] = (previous >> 8) ^ tables[0][previous & 0xFFU];
        }
    }
    return tables;
}

constexpr Tables kTables = makeTables();

std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) {
        v = __builtin_bswap32(v);
    }
    return v;
}

std::uint32_t slice(std::uint32_t word, std::size_t table) {
    return kTables[table][word & 0xFFU] ^ kTables[table - 1][(word >> 8) & 0xFFU] ^
           kTables[table - 2][(word >> 16) & 0xFFU] ^ kTables[table - 3][word >> 24];
}

}  // namespace

std::uint32_t edc(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    for (; left >= 16; p += 16, left -= 16) {
        crc =
            slice(load32(p) ^ crc, 15) ^ slice(load32(p + 4), 11) ^ slice(load32(p + 8), 7) ^ slice(load32(p + 12), 3);
    }
    for (; left > 0; --left, ++p) {
        crc = (crc >> 8) ^ kTables[0][(crc ^ *p) & 0xFFU];
    }
    return crc;
}

}  // namespace tolvane::engine::cd
