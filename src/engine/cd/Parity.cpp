#include "engine/cd/Parity.h"

#include <array>
#include <bit>
#include <cstring>

#include "engine/cd/Edc.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define TOLVANE_PARITY_VECTOR 1
#endif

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
constexpr ByteTable kTimesA25 = scaled(power(25));
constexpr ByteTable kTimesA43 = scaled(power(43));
constexpr ByteTable kTimesA44 = scaled(power(44));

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

void computeParityByLanes(std::span<const std::uint8_t, 2352> sector, Address address,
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

// Checked by the check equations themselves, straight on the sector's bytes: a code word's two sums are zero. Form 1's
// header, taken as zeros, is taken out of the sums afterwards: the sums are linear in each byte.
bool parityHoldsByLanes(std::span<const std::uint8_t, 2352> sector, Address address) {
    const std::uint8_t* covered = sector.data() + kCoveredStart;
    constexpr std::size_t kPLanes = (kRowBytes + 7) / 8;
    std::array<std::uint64_t, kPLanes> pSum{};
    std::array<std::uint64_t, kPLanes> pHorner{};
    for (std::size_t row = 0; row < kRows; ++row) {
        const std::uint8_t* bytes = covered + row * kRowBytes;
        for (std::size_t lane = 0; lane < kPLanes; ++lane) {
            const std::uint64_t v = loadLanes(bytes + lane * 8);
            pSum[lane] ^= v;
            pHorner[lane] = times2Lanes(pHorner[lane]) ^ v;
        }
    }
    constexpr std::size_t kQLanes = (kQVectors + 7) / 8;
    std::array<std::uint64_t, kQLanes> qSum{};
    std::array<std::uint64_t, kQLanes> qHorner{};
    for (std::size_t column = 0; column < kQLength; ++column) {
        const auto& offsets = kQOffsets[column];
        for (std::size_t lane = 0; lane < kQLanes; ++lane) {
            const std::size_t first = 4 * lane;
            std::uint64_t step = word(covered, offsets[first]) | (word(covered, offsets[first + 1]) << 16);
            if (lane + 1 < kQLanes) {
                step |= (word(covered, offsets[first + 2]) << 32) | (word(covered, offsets[first + 3]) << 48);
            }
            qSum[lane] ^= step;
            qHorner[lane] = times2Lanes(qHorner[lane]) ^ step;
        }
    }
    // Q's own two entries: 52 bytes each, the last lane 4 bytes long.
    for (const std::size_t at : {kParityOffset + kPParitySize, kParityOffset + kPParitySize + kQVectors}) {
        for (std::size_t lane = 0; lane < kQLanes; ++lane) {
            std::uint64_t v = 0;
            if (lane + 1 < kQLanes) {
                v = loadLanes(sector.data() + at + lane * 8);
            } else {
                for (std::size_t b = 0; b < kQVectors - lane * 8; ++b) {
                    v |= static_cast<std::uint64_t>(sector[at + lane * 8 + b]) << (8 * b);
                }
            }
            qSum[lane] ^= v;
            qHorner[lane] = times2Lanes(qHorner[lane]) ^ v;
        }
    }
    if (address == Address::AsZeros) {
        // The header is row 0's first two words: in P, columns 0 and 1 at weight a^25; in Q, entry 0 of vector 0
        // (weight a^44) and entry 1 of vector 25 (weight a^43).
        for (std::size_t b = 0; b < 4; ++b) {
            const std::uint8_t h = covered[b];
            pSum[0] ^= static_cast<std::uint64_t>(h) << (8 * b);
            pHorner[0] ^= static_cast<std::uint64_t>(kTimesA25[h]) << (8 * b);
        }
        for (std::size_t b = 0; b < 2; ++b) {
            qSum[0] ^= static_cast<std::uint64_t>(covered[b]) << (8 * b);
            qHorner[0] ^= static_cast<std::uint64_t>(kTimesA44[covered[b]]) << (8 * b);
            qSum[6] ^= static_cast<std::uint64_t>(covered[2 + b]) << (8 * (2 + b));
            qHorner[6] ^= static_cast<std::uint64_t>(kTimesA43[covered[2 + b]]) << (8 * (2 + b));
        }
    }
    // The last lane of each holds bytes past its vectors: P's two, Q's four.
    pSum[kPLanes - 1] &= 0x0000FFFFFFFFFFFFULL;
    pHorner[kPLanes - 1] &= 0x0000FFFFFFFFFFFFULL;
    qSum[kQLanes - 1] &= 0x00000000FFFFFFFFULL;
    qHorner[kQLanes - 1] &= 0x00000000FFFFFFFFULL;
    std::uint64_t any = 0;
    for (std::size_t lane = 0; lane < kPLanes; ++lane) {
        any |= pSum[lane] | pHorner[lane];
    }
    for (std::size_t lane = 0; lane < kQLanes; ++lane) {
        any |= qSum[lane] | qHorner[lane];
    }
    return any == 0;
}

#if TOLVANE_PARITY_VECTOR

// The vector way works in the field the processor's multiply instruction knows, x^8 + x^4 + x^3 + x^2 + 1's sister
// x^8 + x^4 + x^3 + x + 1: the map that sends a to a root b of the parity's polynomial there is a field isomorphism,
// linear in the bits (one affine instruction each way), so every sum and product is worked out on the images and
// taken back, and a sum is zero exactly when its image is.
constexpr std::uint8_t otherTimes2(std::uint8_t x) {
    return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80U) != 0 ? 0x1BU : 0U));
}

constexpr std::uint8_t otherMultiply(std::uint8_t a, std::uint8_t b) {
    std::uint8_t product = 0;
    for (; b != 0; b >>= 1, a = otherTimes2(a)) {
        if ((b & 1U) != 0) {
            product ^= a;
        }
    }
    return product;
}

constexpr std::uint8_t otherRoot() {
    for (unsigned candidate = 2; candidate < 256; ++candidate) {
        const auto b = static_cast<std::uint8_t>(candidate);
        std::array<std::uint8_t, 9> powers{};
        powers[0] = 1;
        for (std::size_t i = 1; i < powers.size(); ++i) {
            powers[i] = otherMultiply(powers[i - 1], b);
        }
        if ((powers[8] ^ powers[4] ^ powers[3] ^ powers[2] ^ powers[0]) == 0) {
            return b;
        }
    }
    return 0;
}

// The image of each bit of a byte: column j is the image of x^j.
using Columns = std::array<std::uint8_t, 8>;

constexpr Columns imageColumns() {
    Columns columns{};
    const std::uint8_t b = otherRoot();
    std::uint8_t power = 1;
    for (std::size_t j = 0; j < 8; ++j) {
        columns[j] = power;
        power = otherMultiply(power, b);
    }
    return columns;
}

constexpr std::uint8_t applyColumns(const Columns& columns, std::uint8_t x) {
    std::uint8_t y = 0;
    for (std::size_t j = 0; j < 8; ++j) {
        if (((x >> j) & 1U) != 0) {
            y ^= columns[j];
        }
    }
    return y;
}

constexpr Columns kToOther = imageColumns();

constexpr Columns inverseColumns() {
    Columns columns{};
    for (std::size_t j = 0; j < 8; ++j) {
        for (unsigned x = 0; x < 256; ++x) {
            if (applyColumns(kToOther, static_cast<std::uint8_t>(x)) == (1U << j)) {
                columns[j] = static_cast<std::uint8_t>(x);
            }
        }
    }
    return columns;
}

constexpr Columns kFromOther = inverseColumns();

// The affine instruction's matrix: the byte at 7 - i of the word picks the input bits whose images have bit i.
constexpr std::uint64_t affineMatrix(const Columns& columns) {
    std::uint64_t matrix = 0;
    for (unsigned i = 0; i < 8; ++i) {
        std::uint64_t row = 0;
        for (unsigned j = 0; j < 8; ++j) {
            if (((columns[j] >> i) & 1U) != 0) {
                row |= 1U << j;
            }
        }
        matrix |= row << (8 * (7 - i));
    }
    return matrix;
}

constexpr std::uint64_t kToOtherMatrix = affineMatrix(kToOther);
constexpr std::uint64_t kFromOtherMatrix = affineMatrix(kFromOther);
constexpr std::uint8_t image(std::uint8_t x) {
    return applyColumns(kToOther, x);
}

// Q's weights by the word's column m, a^(44 - m), both bytes of a word alike; zero past the 43 columns.
constexpr std::array<std::uint8_t, 128> qWeights() {
    std::array<std::uint8_t, 128> weights{};
    for (std::size_t m = 0; m < kQLength; ++m) {
        weights[2 * m] = image(power(static_cast<unsigned>(44 - m)));
        weights[2 * m + 1] = weights[2 * m];
    }
    return weights;
}
constexpr std::array<std::uint8_t, 128> kQWeights = qWeights();

// Moves every word of three registers one place up, the highest out, a zero in at the bottom.
constexpr std::array<std::uint16_t, 32> shiftIndex() {
    std::array<std::uint16_t, 32> index{};
    index[0] = 31;  // the previous register's highest word
    for (std::uint16_t i = 1; i < 32; ++i) {
        index[i] = static_cast<std::uint16_t>(32 + i - 1);
    }
    return index;
}
constexpr std::array<std::uint16_t, 32> kShiftIndex = shiftIndex();

// Turns 26 words round: word j to 25 - j.
constexpr std::array<std::uint16_t, 32> reverseIndex() {
    std::array<std::uint16_t, 32> index{};
    for (std::uint16_t i = 0; i < 32; ++i) {
        index[i] = static_cast<std::uint16_t>(i < kRows ? kRows - 1 - i : i);
    }
    return index;
}
constexpr std::array<std::uint16_t, 32> kReverseIndex = reverseIndex();

bool hasVectorParity() {
    static const bool has =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("gfni");
    return has;
}

// The vector functions are compiled for the instructions they use, and called only where the processor has them.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,gfni"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,gfni")
#endif

// A row's 86 bytes as two registers (the second's last 42 bytes zero), taken into the other field.
struct Row {
    __m512i low;
    __m512i high;
};

constexpr __mmask64 kRowHighMask = (__mmask64{1} << (kRowBytes - 64)) - 1;
constexpr __mmask64 kQMask = (__mmask64{1} << kQVectors) - 1;

inline __m512i toOther(__m512i v) {
    return _mm512_gf2p8affine_epi64_epi8(v, _mm512_set1_epi64(static_cast<long long>(kToOtherMatrix)), 0);
}

inline __m512i fromOther(__m512i v) {
    return _mm512_gf2p8affine_epi64_epi8(v, _mm512_set1_epi64(static_cast<long long>(kFromOtherMatrix)), 0);
}

inline Row loadRow(const std::uint8_t* bytes, bool headerAsZeros) {
    const __mmask64 lowMask = headerAsZeros ? ~__mmask64{0xF} : ~__mmask64{0};
    return {toOther(_mm512_maskz_loadu_epi8(lowMask, bytes)),
            toOther(_mm512_maskz_loadu_epi8(kRowHighMask, bytes + 64))};
}

// The sums of every vector of P and of Q, in the other field. P's vectors are the 86 columns (lanes as the row's
// bytes); Q vector n takes word m from column m at row (m + n) mod 26: weighted by its column first, a row's words
// go into 68 words that move up one word a row, so that after the last row word k holds the words of every row r
// at column k - (25 - r), all of vector (25 - k) mod 26, and the three runs of 26 words fold into the 26 vectors
// (in reverse order).
struct VectorSums {
    Row pSum{};
    Row pHorner{};  // the rows weighted a^(rows - 1 - r)
    __m512i qSum;   // words j: vector 25 - j
    __m512i qWeighted;
};

struct Skewed {
    __m512i words[3];
};

inline void shiftUp(Skewed& s) {
    const __m512i index = _mm512_loadu_si512(kShiftIndex.data());
    s.words[2] = _mm512_permutex2var_epi16(s.words[1], index, s.words[2]);
    s.words[1] = _mm512_permutex2var_epi16(s.words[0], index, s.words[1]);
    s.words[0] = _mm512_permutex2var_epi16(_mm512_setzero_si512(), index, s.words[0]);
}

inline __m512i foldSkewed(const Skewed& s) {
    // Words 0-25, 26-51 and 52-67 (the rest zero) of the three registers, one over the other.
    alignas(64) std::array<std::uint8_t, 256> bytes{};
    _mm512_store_si512(bytes.data(), s.words[0]);
    _mm512_store_si512(bytes.data() + 64, s.words[1]);
    _mm512_store_si512(bytes.data() + 128, s.words[2]);
    return _mm512_xor_si512(_mm512_xor_si512(_mm512_maskz_loadu_epi8(kQMask, bytes.data()),
                                             _mm512_maskz_loadu_epi8(kQMask, bytes.data() + kQVectors)),
                            _mm512_maskz_loadu_epi8(kQMask, bytes.data() + 2 * kQVectors));
}

// Over rows 0 to `rows` - 1 of `covered`, then the rows in `extra` (already in the other field).
inline VectorSums vectorSums(const std::uint8_t* covered, std::size_t rows, bool headerAsZeros, const Row* extra,
                             std::size_t extraRows, bool withQ) {
    VectorSums sums{};
    sums.pSum = {_mm512_setzero_si512(), _mm512_setzero_si512()};
    sums.pHorner = sums.pSum;
    const __m512i times2 = _mm512_set1_epi8(static_cast<char>(image(2)));
    const __m512i weightLow = _mm512_loadu_si512(kQWeights.data());
    const __m512i weightHigh = _mm512_loadu_si512(kQWeights.data() + 64);
    Skewed qSum{{_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()}};
    Skewed qWeighted = qSum;
    const auto add = [&](const Row& row) {
        sums.pSum.low = _mm512_xor_si512(sums.pSum.low, row.low);
        sums.pSum.high = _mm512_xor_si512(sums.pSum.high, row.high);
        sums.pHorner.low = _mm512_xor_si512(_mm512_gf2p8mul_epi8(sums.pHorner.low, times2), row.low);
        sums.pHorner.high = _mm512_xor_si512(_mm512_gf2p8mul_epi8(sums.pHorner.high, times2), row.high);
        if (withQ) {
            shiftUp(qSum);
            shiftUp(qWeighted);
            qSum.words[0] = _mm512_xor_si512(qSum.words[0], row.low);
            qSum.words[1] = _mm512_xor_si512(qSum.words[1], row.high);
            qWeighted.words[0] = _mm512_xor_si512(qWeighted.words[0], _mm512_gf2p8mul_epi8(row.low, weightLow));
            qWeighted.words[1] = _mm512_xor_si512(qWeighted.words[1], _mm512_gf2p8mul_epi8(row.high, weightHigh));
        }
    };
    for (std::size_t r = 0; r < rows; ++r) {
        add(loadRow(covered + r * kRowBytes, headerAsZeros && r == 0));
    }
    for (std::size_t r = 0; r < extraRows; ++r) {
        add(extra[r]);
    }
    if (withQ) {
        sums.qSum = foldSkewed(qSum);
        sums.qWeighted = foldSkewed(qWeighted);
    }
    return sums;
}

bool parityHoldsByVectors(const std::uint8_t* sector, Address address) {
    const std::uint8_t* covered = sector + kCoveredStart;
    const VectorSums sums = vectorSums(covered, kRows, address == Address::AsZeros, nullptr, 0, true);
    // Q's own two entries, weighted a and 1, turned round to the vectors' order in the sums.
    const __m512i reverse = _mm512_loadu_si512(kReverseIndex.data());
    const std::uint8_t* q = sector + kParityOffset + kPParitySize;
    const __m512i q0 = _mm512_permutexvar_epi16(reverse, toOther(_mm512_maskz_loadu_epi8(kQMask, q)));
    const __m512i q1 = _mm512_permutexvar_epi16(reverse, toOther(_mm512_maskz_loadu_epi8(kQMask, q + kQVectors)));
    const __m512i times2 = _mm512_set1_epi8(static_cast<char>(image(2)));
    const __m512i qSum = _mm512_xor_si512(sums.qSum, _mm512_xor_si512(q0, q1));
    const __m512i qWeighted = _mm512_xor_si512(sums.qWeighted, _mm512_xor_si512(_mm512_gf2p8mul_epi8(q0, times2), q1));
    const __m512i any = _mm512_or_si512(_mm512_or_si512(_mm512_or_si512(sums.pSum.low, sums.pSum.high),
                                                        _mm512_or_si512(sums.pHorner.low, sums.pHorner.high)),
                                        _mm512_or_si512(qSum, qWeighted));
    return _mm512_test_epi8_mask(any, any) == 0;
}

void computeParityByVectors(const std::uint8_t* sector, Address address, std::uint8_t* parity) {
    const std::uint8_t* covered = sector + kCoveredStart;
    const bool headerAsZeros = address == Address::AsZeros;
    // P over the 24 data rows: the Horner sums weigh them a^23 down to 1, so p0 = A / (a + 1) + H a^2 / (a + 1).
    const VectorSums p = vectorSums(covered, kDataRows, headerAsZeros, nullptr, 0, false);
    const __m512i divide = _mm512_set1_epi8(static_cast<char>(image(kInverseOfAPlus1)));
    const __m512i hornerToP0 = _mm512_set1_epi8(static_cast<char>(image(multiply(power(2), kInverseOfAPlus1))));
    const Row p0{
        _mm512_xor_si512(_mm512_gf2p8mul_epi8(p.pSum.low, divide), _mm512_gf2p8mul_epi8(p.pHorner.low, hornerToP0)),
        _mm512_xor_si512(_mm512_gf2p8mul_epi8(p.pSum.high, divide), _mm512_gf2p8mul_epi8(p.pHorner.high, hornerToP0))};
    const std::array<Row, 2> pRows = {
        p0, Row{_mm512_xor_si512(p.pSum.low, p0.low), _mm512_xor_si512(p.pSum.high, p0.high)}};
    _mm512_storeu_si512(parity, fromOther(pRows[0].low));
    _mm512_mask_storeu_epi8(parity + 64, kRowHighMask, fromOther(pRows[0].high));
    _mm512_storeu_si512(parity + kRowBytes, fromOther(pRows[1].low));
    _mm512_mask_storeu_epi8(parity + kRowBytes + 64, kRowHighMask, fromOther(pRows[1].high));
    // Q over the data rows and the new P: each vector's weighted sum B already has its a^2, so q0 = (A + B) / (a + 1).
    const VectorSums q = vectorSums(covered, kDataRows, headerAsZeros, pRows.data(), pRows.size(), true);
    const __m512i q0 = _mm512_gf2p8mul_epi8(_mm512_xor_si512(q.qSum, q.qWeighted), divide);
    const __m512i q1 = _mm512_xor_si512(q.qSum, q0);
    const __m512i reverse = _mm512_loadu_si512(kReverseIndex.data());
    _mm512_mask_storeu_epi8(parity + kPParitySize, kQMask, fromOther(_mm512_permutexvar_epi16(reverse, q0)));
    _mm512_mask_storeu_epi8(parity + kPParitySize + kQVectors, kQMask,
                            fromOther(_mm512_permutexvar_epi16(reverse, q1)));
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif

}  // namespace

bool available(ParityMethod method) {
    switch (method) {
        case ParityMethod::Vector:
#if TOLVANE_PARITY_VECTOR
            return hasVectorParity();
#else
            return false;
#endif
        case ParityMethod::Lanes:
            return true;
    }
    return false;
}

void computeParity(std::span<const std::uint8_t, 2352> sector, Address address,
                   std::span<std::uint8_t, kParitySize> parity, ParityMethod method) {
#if TOLVANE_PARITY_VECTOR
    if (method == ParityMethod::Vector && hasVectorParity()) {
        computeParityByVectors(sector.data(), address, parity.data());
        return;
    }
#else
    static_cast<void>(method);
#endif
    computeParityByLanes(sector, address, parity);
}

bool parityHolds(std::span<const std::uint8_t, 2352> sector, Address address, ParityMethod method) {
#if TOLVANE_PARITY_VECTOR
    if (method == ParityMethod::Vector && hasVectorParity()) {
        return parityHoldsByVectors(sector.data(), address);
    }
#else
    static_cast<void>(method);
#endif
    return parityHoldsByLanes(sector, address);
}

ParityMethod preferredParity() {
    return plainCodeMethods() ? ParityMethod::Lanes : ParityMethod::Vector;
}

void computeParity(std::span<const std::uint8_t, 2352> sector, Address address,
                   std::span<std::uint8_t, kParitySize> parity) {
    computeParity(sector, address, parity, preferredParity());
}

bool parityHolds(std::span<const std::uint8_t, 2352> sector, Address address) {
    return parityHolds(sector, address, preferredParity());
}

void writeParity(std::span<std::uint8_t, 2352> sector, Address address) {
    std::array<std::uint8_t, kParitySize> parity;  // filled next
    computeParity(sector, address, parity);
    std::memcpy(sector.data() + kParityOffset, parity.data(), kParitySize);
}

}  // namespace tolvane::engine::cd
