/*
 * Turns code lengths read from a bit stream into a lookup table that decodes a symbol in one step.
 * Both import methods fill m_lengths and end in buildTable, which refuses lengths that form no
 * usable code. Decoding needs a successful import first, since until then the table holds only
 * zero entries.
 */
#include "engine/chd/Huffman.h"

#include <algorithm>
#include <array>

namespace tolvane::engine::chd {

HuffmanDecoder::HuffmanDecoder(unsigned codes, unsigned maxBits)
    : m_codes(codes), m_maxBits(maxBits), m_lengths(codes), m_lookup(std::size_t{1} << maxBits) {}

bool HuffmanDecoder::importRunLengthTree(BitReader& bits) {
    const unsigned width = m_maxBits >= 16 ? 5 : m_maxBits >= 8 ? 4 : 3;
    unsigned code = 0;
    while (code < m_codes) {
        const std::uint32_t length = bits.read(width);
        if (length != 1) {
            m_lengths[code++] = static_cast<std::uint8_t>(length);
            continue;
        }
        // 1 escapes: "1 1" is a length of 1, "1 L n" is n + 3 codes of length L.
        const std::uint32_t repeated = bits.read(width);
        if (repeated == 1) {
            m_lengths[code++] = 1;
            continue;
        }
        // With 4-bit fields, "1 5 2" gives five codes of length 5. A run past the last code is
        // refused here, while importHuffmanTree cuts it short.
        const std::uint32_t count = bits.read(width) + 3;
        if (count > m_codes - code) {
            return false;
        }
        std::fill_n(m_lengths.begin() + code, count, static_cast<std::uint8_t>(repeated));
        code += count;
    }
    return !bits.overrun() && buildTable();
}

bool HuffmanDecoder::importHuffmanTree(BitReader& bits) {
    // First a small code (24 symbols, up to 6 bits) for the code lengths themselves: symbol 0 starts a run of
    // the last length, symbol n a length of n - 1.
    HuffmanDecoder small(24, 6);
    small.m_lengths[0] = static_cast<std::uint8_t>(bits.read(3));
    const std::uint32_t start = bits.read(3) + 1;
    std::uint32_t last = 0;
    for (unsigned index = 1; index < 24; ++index) {
        // Symbols before the start index are unused, and a 7 ends the list: later symbols get
        // length 0 without reading any more bits.
        if (index < start || last == 7) {
            small.m_lengths[index] = 0;
        } else {
            last = bits.read(3);
            small.m_lengths[index] = static_cast<std::uint8_t>(last == 7 ? 0 : last);
        }
    }
    if (bits.overrun() || !small.buildTable()) {
        return false;
    }

    unsigned runBits = 0;
    // Counts the bits needed to hold m_codes - 9: 256 codes give 247, so a long run's extra count
    // takes 8 bits.
    for (unsigned rest = m_codes - 9; rest != 0; rest >>= 1) {
        ++runBits;
    }
    unsigned code = 0;
    std::uint8_t previous = 0;
    while (code < m_codes) {
        const std::uint32_t symbol = small.decode(bits);
        // A bad pattern also decodes as symbol 0, so without this test it would pass for a run.
        if (small.sawInvalidCode() || bits.overrun()) {
            return false;
        }
        if (symbol != 0) {
            previous = static_cast<std::uint8_t>(symbol - 1);
            m_lengths[code++] = previous;
            continue;
        }
        // Three bits give runs of 2 to 9, and 9 means that an extra count follows and is added to
        // it.
        std::uint32_t count = bits.read(3) + 2;
        if (count == 9) {
            count += bits.read(runBits);
        }
        for (; count != 0 && code < m_codes; --count) {
            m_lengths[code++] = previous;
        }
    }
    return !bits.overrun() && buildTable();
}

bool HuffmanDecoder::buildTable() {
    std::array<std::uint32_t, 33> start{};
    for (const std::uint8_t length : m_lengths) {
        if (length > m_maxBits) {
            return false;
        }
        ++start[length];
    }
    // Starting values from the longest length down: each length's codes follow the longer ones', halved.
    std::uint32_t next = 0;
    // Lengths 1, 2, 2 give the two long codes 00 and 01; their total of 2 halves to 1, so the
    // short code is 1. An odd total would leave a code without its sibling. Length 1 is exempt,
    // which lets a single one-bit code stand alone.
    for (unsigned length = 32; length > 0; --length) {
        const std::uint32_t total = next + start[length];
        if (length != 1 && (total & 1) != 0) {
            return false;
        }
        start[length] = next;
        next = total >> 1;
    }
    // A zero entry has length 0, which is how decode recognises a pattern that belongs to no code.
    std::fill(m_lookup.begin(), m_lookup.end(), std::uint16_t{0});
    for (unsigned code = 0; code < m_codes; ++code) {
        const unsigned length = m_lengths[code];
        if (length == 0) {
            continue;
        }
        const std::uint32_t value = start[length]++;
        const unsigned shift = m_maxBits - length;
        const std::size_t first = std::size_t{value} << shift;
        const std::size_t count = std::size_t{1} << shift;
        // Too many codes for their lengths run off the table: a third code of length 1 would start
        // exactly at its end.
        if (first + count > m_lookup.size()) {
            return false;
        }
        // Every index that begins with the code's bits gets the same entry, so decode can peek
        // m_maxBits and then skip only the code's length.
        std::fill_n(m_lookup.begin() + static_cast<std::ptrdiff_t>(first), count,
                    static_cast<std::uint16_t>((code << 5) | length));
    }
    m_invalid = false;
    return true;
}

}  // namespace tolvane::engine::chd
