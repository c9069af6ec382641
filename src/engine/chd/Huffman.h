#pragma once

#include <cstdint>
#include <vector>

#include "engine/chd/BitReader.h"

namespace tolvane::engine::chd {

// The canonical Huffman code this format uses for the map's hunk kinds and for its own "huff" codec: code
// lengths travel in the stream (run-length coded, or themselves Huffman coded), the longest codes take the
// smallest values, and a table of 2^maxBits entries decodes a code in one look-up.
class HuffmanDecoder {
public:
    HuffmanDecoder(unsigned codes, unsigned maxBits);

    // Each reads the code lengths and builds the table; false when the lengths are malformed or the stream ends.
    bool importRunLengthTree(BitReader& bits);
    bool importHuffmanTree(BitReader& bits);

    // The next symbol. A bit pattern that is no code gives symbol 0 and marks the decoder, for decode loops
    // that check once at their end instead of at every symbol.
    std::uint32_t decode(BitReader& bits) {
        const std::uint16_t entry = m_lookup[bits.peek(m_maxBits)];
        const unsigned length = entry & 0x1f;
        if (length == 0) {
            m_invalid = true;
            bits.skip(1);
            return 0;
        }
        bits.skip(length);
        return entry >> 5;
    }
    bool sawInvalidCode() const { return m_invalid; }

private:
    bool buildTable();

    unsigned m_codes;
    unsigned m_maxBits;
    std::vector<std::uint8_t> m_lengths;
    std::vector<std::uint16_t> m_lookup;
    bool m_invalid = false;
};

}  // namespace tolvane::engine::chd
