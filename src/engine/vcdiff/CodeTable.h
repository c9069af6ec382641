#pragma once

#include <array>
#include <cstdint>

namespace tolvane::engine::vcdiff {

enum class Op : std::uint8_t { Noop, Add, Run, Copy };

struct HalfCode {
    Op op = Op::Noop;
    std::uint8_t size = 0;  // 0: the size follows in the instruction section
    std::uint8_t mode = 0;  // copies: the address mode
};

struct Code {
    HalfCode first;
    HalfCode second;
};

// RFC 3284's default code table (section 5.6), the only one xdelta3 writes or reads.
const std::array<Code, 256>& defaultCodeTable();

// Codes of the default table that the undo writer uses.
inline constexpr std::uint8_t kCodeAddSized = 1;   // ADD, size follows
inline constexpr std::uint8_t kCodeCopySelf = 19;  // COPY mode 0 (VCD_SELF), size follows

inline constexpr int kNearSlots = 4;
inline constexpr int kSameSlots = 3 * 256;

// The near and same caches of RFC 3284 section 5.3, reset at every window.
class AddressCache {
public:
    void reset() {
        m_near.fill(0);
        m_same.fill(0);
        m_next = 0;
    }
    std::uint64_t near(int slot) const { return m_near[static_cast<std::size_t>(slot)]; }
    std::uint64_t same(int slot) const { return m_same[static_cast<std::size_t>(slot)]; }
    void update(std::uint64_t address) {
        m_near[static_cast<std::size_t>(m_next)] = address;
        m_next = (m_next + 1) % kNearSlots;
        m_same[static_cast<std::size_t>(address % kSameSlots)] = address;
    }

private:
    std::array<std::uint64_t, kNearSlots> m_near{};
    std::array<std::uint64_t, kSameSlots> m_same{};
    int m_next = 0;
};

}  // namespace tolvane::engine::vcdiff
