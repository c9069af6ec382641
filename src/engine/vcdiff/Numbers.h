/*
 * Reads and writes the base-128 numbers of a patch and walks the bytes of a section. A cursor only
 * moves forward, and a failed bounds check throws a FormatFault that names the section. It does
 * not own its bytes or its name, so both must outlive it.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "engine/vcdiff/Format.h"

namespace tolvane::engine::vcdiff {

// Reads one of a window's sections, checking every length before it reads.
class SectionCursor {
public:
    SectionCursor(std::span<const std::uint8_t> bytes, const char* name) : m_bytes(bytes), m_name(name) {}

    bool atEnd() const { return m_at == m_bytes.size(); }
    std::size_t remaining() const { return m_bytes.size() - m_at; }
    std::size_t position() const { return m_at; }

    std::uint8_t byte() {
        if (m_at == m_bytes.size()) {
            throw FormatFault{std::string("the ") + m_name + " section ends early"};
        }
        return m_bytes[m_at++];
    }

    // A base-128 number, most significant group first, the high bit set on all bytes but the last.
    std::uint64_t number() {
        std::uint64_t value = 0;
        for (;;) {
            if (m_at == m_bytes.size()) {
                throw FormatFault{std::string("the ") + m_name + " section ends inside a number"};
            }
            const std::uint8_t b = m_bytes[m_at++];
            // Seven more bits fit only while the top seven are clear; otherwise the shift would
            // drop some. The bytes 0x82 0x2C give 2, then 2 * 128 + 44 = 300.
            if ((value >> 57) != 0) {
                throw FormatFault{std::string("a number in the ") + m_name + " section is too large"};
            }
            value = (value << 7) | (b & 0x7fU);
            if ((b & 0x80U) == 0) {
                return value;
            }
        }
    }

    // Returns a pointer into the section, not a copy. The count is compared in 64 bits before it
    // is narrowed.
    const std::uint8_t* take(std::uint64_t count) {
        if (count > remaining()) {
            throw FormatFault{std::string("the ") + m_name + " section holds " + std::to_string(remaining()) +
                              " more bytes, not the " + std::to_string(count) + " an instruction needs"};
        }
        const std::uint8_t* at = m_bytes.data() + m_at;
        m_at += static_cast<std::size_t>(count);
        return at;
    }

private:
    std::span<const std::uint8_t> m_bytes;
    const char* m_name;
    std::size_t m_at = 0;
};

// Gives the number of bytes appendNumber() writes: 1 for 127, 2 for 128.
inline std::size_t numberLength(std::uint64_t value) {
    std::size_t length = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++length;
    }
    return length;
}

inline void appendNumber(std::vector<std::uint8_t>& out, std::uint64_t value) {
    // Ten groups of seven bits hold any 64-bit value. They are filled from the lowest up and
    // written in reverse; zero still gives one byte.
    std::uint8_t groups[10];
    std::size_t count = 0;
    do {
        groups[count++] = static_cast<std::uint8_t>(value & 0x7f);
        value >>= 7;
    } while (value != 0);
    while (count > 1) {
        out.push_back(static_cast<std::uint8_t>(groups[--count] | 0x80));
    }
    out.push_back(groups[0]);
}

}  // namespace tolvane::engine::vcdiff
