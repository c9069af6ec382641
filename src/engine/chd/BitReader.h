#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tolvane::engine::chd {

// Reads a byte string as bits, most significant first. Bits past the end read as zero and mark the reader as
// overrun, which every caller turns into a refusal: a stream that ends early is never taken as padded.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> data) : m_data(data) {}

    // The next `count` bits (at most 32) without consuming them.
    std::uint32_t peek(unsigned count) {
        if (count == 0) {
            return 0;
        }
        fill(count);
        return static_cast<std::uint32_t>(m_buffer >> (64 - count));
    }
    void skip(unsigned count) {
        fill(count);
        m_buffer <<= count;
        m_bits -= count;
        m_consumed += count;
        if (m_consumed > m_data.size() * 8) {
            m_overrun = true;
        }
    }
    std::uint32_t read(unsigned count) {
        const std::uint32_t value = peek(count);
        skip(count);
        return value;
    }

    bool overrun() const { return m_overrun; }
    // Whole bytes taken so far, a partly read byte counting as taken.
    std::size_t bytesConsumed() const { return (m_consumed + 7) / 8; }

private:
    void fill(unsigned count) {
        while (m_bits < count) {
            const std::uint64_t byte = m_next < m_data.size() ? m_data[m_next] : 0;
            ++m_next;
            m_buffer |= byte << (56 - m_bits);
            m_bits += 8;
        }
    }

    std::span<const std::uint8_t> m_data;
    std::size_t m_next = 0;
    std::uint64_t m_buffer = 0;  // the bits fetched and not yet consumed, at the top
    unsigned m_bits = 0;
    std::size_t m_consumed = 0;
    bool m_overrun = false;
};

}  // namespace tolvane::engine::chd
