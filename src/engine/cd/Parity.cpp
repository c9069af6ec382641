#include "engine/cd/Parity.h"

#include <array>
#include <bit>
#include <cstring>

namespace tolvane::engine::cd {

namespace {

// The bytes the parity is computed over, from the header (sector byte 12) on: 1118 16-bit words, each word's two
// bytes in separate planes, seen as 26 rows of 43 words. P protects each column (24 words and 2 of P); Q protects
// each of the 26 diagonals (43 words, P included, and 2 of Q).
constexpr std::size_t kCoveredStart = 12;
constexpr std::size_t kRowBytes = 86;  // 43 words
constexpr std::size_t kDataRows = 24;
constexpr std::size_t kRows = 26;
constexpr std::size_t kWorkSize = kParityOffset + kPParitySize - kCoveredStart;  // data and P: 2236 bytes
constexpr std::size_t kPVectors = kRowBytes;                                     // per plane and column
constexpr std::size_t kQVectors = 52;                                            // per plane and diagonal
constexpr std::size_t kQLength = 43;

constexpr std::uint8_t times2(std::uint8_t x) {
    return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80U) != 0 ? 0x1DU : 0U));
}

constexpr std::uint8_t multiply(std::uint8_t a, std::uint8_t b) {
    std::uint8_t product = 0;
    for (; b != 0; b >>= 1, a = times2(a)) {
        if ((b & 1U) != 0) {
            product ^= a;
        }
    }
    return product;
}

constexpr std::uint8_t power(unsigned exponent) {
    std::uint8_t x = 1;
    for (unsigned i = 0; i < exponent; ++i) {
        x = times2(x);
    }
    return x;
}

constexpr std::uint8_t inverse(std::uint8_t x) {
    for (unsigned y = 1; y < 256; ++y) {
        if (multiply(x, static_cast<std::uint8_t>(y)) == 1) {
            return static_cast<std::uint8_t>(y);
        }
    }
    return 0;
}

// A vector (v_0 .. v_{n-3}, p0, p1) is a code word when the sum of its entries and the sum of v_i * a^(n-1-i) are
// zero (a = x, the primitive element). With A and B the two sums over the data entries:
// p0 = (A + B) / (a + 1), p1 = A + p0.
constexpr std::uint8_t kInverseOfAPlus1 = inverse(3);

using ByteTable = std::array<std::uint8_t, 256>;

constexpr ByteTable scaled(std::uint8_t factor) {
    ByteTable table{};
    for (unsigned v = 0; v < 256; ++v) {
        table[v] = multiply(static_cast<std::uint8_t>(v), factor);
    }
    return table;
}

// Both sums run by Horner's rule, each vector's data weights running from a^(n-1) down to a^2: the Horner sum H
// still wants a factor a^2, so p0 = A / (a + 1) + H a^2 / (a + 1).
constexpr ByteTable kDivideByAPlus1 = scaled(kInverseOfAPlus1);
constexpr ByteTable kHornerToParity0 = scaled(multiply(power(2), kInverseOfAPlus1));

// Multiplies eight field elements by a at once.
std::uint64_t times2Lanes(std::uint64_t x) {
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    const std::uint64_t carries = (x & kHigh) >> 7;
    return ((x & ~kHigh) << 1) ^ (carries * 0x1DU);
}

// Eight bytes, the first in the lowest lane.
std::uint64_t loadLanes(const std::uint8_t* bytes) {
    std::uint64_t v = 0;
    std::memcpy(&v, bytes, 8);
    if constexpr (std::endian::native == std::endian::big) {
        v = __builtin_bswap64(v);
    }
    return v;
}

// The parity of `count` vectors from their two sums: p0 of each vector, then p1 of each.
template <std::size_t Count, std::size_t Lanes>
void finish(const std::array<std::uint64_t, Lanes>& sum, const std::array<std::uint64_t, Lanes>& horner,
            std::uint8_t* parity) {
    static_assert(Count <= 8 * Lanes);
    constexpr std::size_t count = Count;
    for (std::size_t k = 0; k < count; ++k) {
        const unsigned shift = 8 * (k % 8);
        const auto a = static_cast<std::uint8_t>(sum[k / 8] >> shift);
        const auto h = static_cast<std::uint8_t>(horner[k / 8] >> shift);
        const auto p0 = static_cast<std::uint8_t>(kDivideByAPlus1[a] ^ kHornerToParity0[h]);
        parity[k] = p0;
        parity[k + count] = static_cast<std::uint8_t>(a ^ p0);
    }
}

// P over whole rows, eight columns a step: the 86 columns of a row are contiguous. The 11th step reads 2 bytes
// past the row, whose results are dropped.
void computeP(const std::uint8_t* work, std::uint8_t* p) {
    constexpr std::size_t kLanes = (kRowBytes + 7) / 8;
    std::array<std::uint64_t, kLanes> sum{};
    std::array<std::uint64_t, kLanes> horner{};
    for (std::size_t row = 0; row < kDataRows; ++row) {
        const std::uint8_t* bytes = work + row * kRowBytes;
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            const std::uint64_t v = loadLanes(bytes + lane * 8);
            sum[lane] ^= v;
            horner[lane] = times2Lanes(horner[lane]) ^ v;
        }
    }
    finish<kPVectors>(sum, horner, p);
}

std::uint64_t word(const std::uint8_t* work, std::size_t offset) {
    return static_cast<std::uint64_t>(work[offset]) | (static_cast<std::uint64_t>(work[offset + 1]) << 8);
}

// Where Q vector n takes word m from: column m at row (m + n) mod 26.
constexpr std::array<std::array<std::uint16_t, kRows>, kQLength> makeQOffsets() {
    std::array<std::array<std::uint16_t, kRows>, kQLength> offsets{};
    for (std::size_t m = 0; m < kQLength; ++m) {
        for (std::size_t n = 0; n < kRows; ++n) {
            offsets[m][n] = static_cast<std::uint16_t>(((m + n) % kRows) * kRowBytes + 2 * m);
        }
    }
    return offsets;
}
constexpr auto kQOffsets = makeQOffsets();

// Q vector n takes word m from column m at row (m + n) mod 26, so the m-th step of all 26 vectors at once is column
// m turned by m rows: gathered, Q runs like P, eight bytes a step.
void computeQ(const std::uint8_t* work, std::uint8_t* q) {
    constexpr std::size_t kLanes = (kQVectors + 7) / 8;
    std::array<std::uint64_t, kLanes> sum{};
    std::array<std::uint64_t, kLanes> horner{};
    for (std::size_t column = 0; column < kQLength; ++column) {
        const auto& offsets = kQOffsets[column];
        // Each lane built in a register: words stored one at a time and read back eight bytes at a time would stall.
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            const std::size_t first = 4 * lane;
            std::uint64_t step = word(work, offsets[first]) | (word(work, offsets[first + 1]) << 16);
            if (lane + 1 < kLanes) {
                step |= (word(work, offsets[first + 2]) << 32) | (word(work, offsets[first + 3]) << 48);
            }
            sum[lane] ^= step;
            horner[lane] = times2Lanes(horner[lane]) ^ step;
        }
    }
    finish<kQVectors>(sum, horner, q);
}

}  // namespace

void computeParity(std::span<const std::uint8_t, 2352> sector, Address address,
                   std::span<std::uint8_t, kParitySize> parity) {
    // Q covers P, so both are worked out on a copy that holds the new P.
    std::array<std::uint8_t, kWorkSize> work;  // filled next
    std::memcpy(work.data(), sector.data() + kCoveredStart, kParityOffset - kCoveredStart);
    std::memset(work.data() + (kParityOffset - kCoveredStart), 0, kPParitySize);
    if (address == Address::AsZeros) {
        std::memset(work.data(), 0, 4);
    }
    std::uint8_t* p = work.data() + (kParityOffset - kCoveredStart);
    computeP(work.data(), p);
    computeQ(work.data(), parity.data() + kPParitySize);
    std::memcpy(parity.data(), p, kPParitySize);
}

bool parityHolds(std::span<const std::uint8_t, 2352> sector, Address address) {
    std::array<std::uint8_t, kParitySize> parity;  // filled next
    computeParity(sector, address, parity);
    return std::memcmp(parity.data(), sector.data() + kParityOffset, kParitySize) == 0;
}

void writeParity(std::span<std::uint8_t, 2352> sector, Address address) {
    std::array<std::uint8_t, kParitySize> parity;  // filled next
    computeParity(sector, address, parity);
    std::memcpy(sector.data() + kParityOffset, parity.data(), kParitySize);
}

}  // namespace tolvane::engine::cd
