#include "engine/cd/Edc.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define TOLVANE_EDC_CLMUL 1
#endif

namespace tolvane::engine::cd {

namespace {

// P(x) with its bits reversed, as a CRC that takes the least significant bit first shifts them.
constexpr std::uint32_t kReversedPolynomial = 0xD8018001U;
// P(x) as written, x^32 left out.
constexpr std::uint32_t kPolynomial = 0x8001801BU;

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

std::atomic<bool> g_plain{false};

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

std::uint32_t edcByTables(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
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

#if TOLVANE_EDC_CLMUL

// x^n mod P(x), P's terms as written (bit i the coefficient of x^i).
constexpr std::uint32_t powerModP(unsigned n) {
    std::uint32_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r = (r & 0x80000000U) != 0 ? (r << 1) ^ kPolynomial : r << 1;
    }
    return r;
}

// A polynomial of degree below 32 as a 64-bit lane of the bit-reversed order the bytes arrive in: the coefficient
// of x^j in bit 63 - j.
constexpr std::uint64_t reversedLane(std::uint32_t polynomial) {
    std::uint64_t lane = 0;
    for (unsigned j = 0; j < 32; ++j) {
        if (((polynomial >> j) & 1U) != 0) {
            lane |= std::uint64_t{1} << (63 - j);
        }
    }
    return lane;
}

// Folding 16 bytes A over the `distance` bytes after their start: in the order the bytes arrive, A's first eight
// bytes are the high half A_H of A(x), its last eight the low half A_L, and A(x) x^(8 distance) is congruent to
// A_H (x^(64 + 8 distance) mod P) + A_L (x^(8 distance) mod P), 96 bits at most, which take A's place 16 bytes
// on. A carry-less product of two bit-reversed lanes comes out one place short (times x), so each constant is
// taken one power lower.
struct FoldConstants {
    std::uint64_t high;
    std::uint64_t low;
};
constexpr FoldConstants foldOver(unsigned distance) {
    return {reversedLane(powerModP(64 + 8 * distance - 1)), reversedLane(powerModP(8 * distance - 1))};
}
constexpr FoldConstants kFold64 = foldOver(64);
constexpr FoldConstants kFold16 = foldOver(16);

constexpr FoldConstants kFold32 = foldOver(32);
constexpr FoldConstants kFold48 = foldOver(48);
constexpr FoldConstants kFold256 = foldOver(256);

// The folding functions are compiled for the instructions they use, and called only where the processor has them.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("pclmul,sse4.1,avx512f,vpclmulqdq"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("pclmul,sse4.1,avx512f,vpclmulqdq")
#endif

// The same constants in each 16-byte run of a 64-byte register.
__m512i constants512(const FoldConstants& constants) {
    const std::array<std::uint64_t, 8> lanes = {constants.high, constants.low, constants.high, constants.low,
                                                constants.high, constants.low, constants.high, constants.low};
    return _mm512_loadu_si512(lanes.data());
}

__m128i constants128(const FoldConstants& constants) {
    return _mm_set_epi64x(static_cast<long long>(constants.low), static_cast<long long>(constants.high));
}

__m128i fold(__m128i value, __m128i constants) {
    return _mm_xor_si128(_mm_clmulepi64_si128(value, constants, 0x00), _mm_clmulepi64_si128(value, constants, 0x11));
}

__m512i fold(__m512i value, __m512i constants) {
    return _mm512_xor_si512(_mm512_clmulepi64_epi128(value, constants, 0x00),
                            _mm512_clmulepi64_epi128(value, constants, 0x11));
}

__m128i load128(const std::uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// The steps of the folding loop on a 16-byte and on a 64-byte register, which the loop is written once for.
struct Lanes16 {
    using Register = __m128i;
    static Register load(const std::uint8_t* at) { return load128(at); }
    static Register xorOf(Register a, Register b) { return _mm_xor_si128(a, b); }
};

struct Lanes64 {
    using Register = __m512i;
    static Register load(const std::uint8_t* at) { return _mm512_loadu_si512(at); }
    static Register xorOf(Register a, Register b) { return _mm512_xor_si512(a, b); }
};

template <typename Lanes>
struct FourRegisters {
    typename Lanes::Register x0;
    typename Lanes::Register x1;
    typename Lanes::Register x2;
    typename Lanes::Register x3;
};

// Four registers of bytes from `p` on, `crc` (the CRC so far, as a register) added to the first four bytes, then
// folded `by` four registers on over every whole four registers of bytes after them; `p` and `left` move on past
// what was read. Needs four registers of bytes at least.
template <typename Lanes>
FourRegisters<Lanes> foldFourAtATime(const std::uint8_t*& p, std::size_t& left, typename Lanes::Register crc,
                                     typename Lanes::Register by) {
    constexpr std::size_t kWidth = sizeof(typename Lanes::Register);
    FourRegisters<Lanes> r{Lanes::xorOf(Lanes::load(p), crc), Lanes::load(p + kWidth), Lanes::load(p + 2 * kWidth),
                           Lanes::load(p + 3 * kWidth)};
    p += 4 * kWidth;
    left -= 4 * kWidth;
    for (; left >= 4 * kWidth; p += 4 * kWidth, left -= 4 * kWidth) {
        r.x0 = Lanes::xorOf(fold(r.x0, by), Lanes::load(p));
        r.x1 = Lanes::xorOf(fold(r.x1, by), Lanes::load(p + kWidth));
        r.x2 = Lanes::xorOf(fold(r.x2, by), Lanes::load(p + 2 * kWidth));
        r.x3 = Lanes::xorOf(fold(r.x3, by), Lanes::load(p + 3 * kWidth));
    }
    return r;
}

// The four folded `by` one register on into the last, then every whole register of bytes after them folded in.
template <typename Lanes>
typename Lanes::Register foldIntoLast(const FourRegisters<Lanes>& r, const std::uint8_t*& p, std::size_t& left,
                                      typename Lanes::Register by) {
    constexpr std::size_t kWidth = sizeof(typename Lanes::Register);
    typename Lanes::Register x = r.x0;
    x = Lanes::xorOf(fold(x, by), r.x1);
    x = Lanes::xorOf(fold(x, by), r.x2);
    x = Lanes::xorOf(fold(x, by), r.x3);
    for (; left >= kWidth; p += kWidth, left -= kWidth) {
        x = Lanes::xorOf(fold(x, by), Lanes::load(p));
    }
    return x;
}

// Four runs of 16 bytes folded 16 at a time into the last, then every whole 16 bytes after them, then the tables
// over what is left: 16 bytes with the same CRC as all the bytes so far, and the bytes after them.
std::uint32_t finishFolding(const FourRegisters<Lanes16>& runs, const std::uint8_t* p, std::size_t left) {
    const __m128i x3 = foldIntoLast<Lanes16>(runs, p, left, constants128(kFold16));
    std::array<std::uint8_t, 16> rest;  // filled next
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest.data()), x3);
    return edcByTables(std::span(p, left), edcByTables(rest, 0));
}

// The CRC so far is the same as those bits added to the first four bytes, with nothing before them.
std::uint32_t edcByFolding(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    if (left < 64) {
        return edcByTables(bytes, crc);
    }
    const FourRegisters<Lanes16> x =
        foldFourAtATime<Lanes16>(p, left, _mm_cvtsi32_si128(static_cast<int>(crc)), constants128(kFold64));
    return finishFolding(x, p, left);
}

// The same 256 bytes a step: each 64-byte register holds four runs of 16 bytes, folded alike.
std::uint32_t edcByWideFolding(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    if (left < 256) {
        return edcByFolding(bytes, crc);
    }
    const FourRegisters<Lanes64> z =
        foldFourAtATime<Lanes64>(p, left, _mm512_maskz_set1_epi32(1, static_cast<int>(crc)), constants512(kFold256));
    const __m512i z3 = foldIntoLast<Lanes64>(z, p, left, constants512(kFold64));
    // The four runs of the last register, each folded over the distance to the last run.
    alignas(64) std::array<std::uint8_t, 64> runs;  // filled next
    _mm512_store_si512(runs.data(), z3);
    const __m128i folded = _mm_xor_si128(_mm_xor_si128(fold(load128(runs.data()), constants128(kFold48)),
                                                       fold(load128(runs.data() + 16), constants128(kFold32))),
                                         fold(load128(runs.data() + 32), constants128(kFold16)));
    const __m128i x3 = load128(runs.data() + 48);
    const __m128i zero = _mm_setzero_si128();
    return finishFolding({zero, zero, zero, _mm_xor_si128(folded, x3)}, p, left);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool hasCarrylessMultiply() {
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}

bool hasWideCarrylessMultiply() {
    static const bool has =
        hasCarrylessMultiply() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
    return has;
}

#endif

}  // namespace

void usePlainCodeMethods(bool plain) {
    g_plain.store(plain, std::memory_order_relaxed);
}

bool plainCodeMethods() {
    return g_plain.load(std::memory_order_relaxed);
}

bool available(EdcMethod method) {
    switch (method) {
        case EdcMethod::WideCarrylessMultiply:
#if TOLVANE_EDC_CLMUL
            return hasWideCarrylessMultiply();
#else
            return false;
#endif
        case EdcMethod::CarrylessMultiply:
#if TOLVANE_EDC_CLMUL
            return hasCarrylessMultiply();
#else
            return false;
#endif
        case EdcMethod::Tables:
            return true;
    }
    return false;
}

std::uint32_t edc(std::span<const std::uint8_t> bytes, std::uint32_t crc, EdcMethod method) {
#if TOLVANE_EDC_CLMUL
    if (method == EdcMethod::WideCarrylessMultiply && hasWideCarrylessMultiply()) {
        return edcByWideFolding(bytes, crc);
    }
    if (method == EdcMethod::CarrylessMultiply && hasCarrylessMultiply()) {
        return edcByFolding(bytes, crc);
    }
#else
    static_cast<void>(method);
#endif
    return edcByTables(bytes, crc);
}

std::uint32_t edc(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
#if TOLVANE_EDC_CLMUL
    if (!plainCodeMethods()) {
        if (hasWideCarrylessMultiply()) {
            return edcByWideFolding(bytes, crc);
        }
        if (hasCarrylessMultiply()) {
            return edcByFolding(bytes, crc);
        }
    }
#endif
    return edcByTables(bytes, crc);
}

}  // namespace tolvane::engine::cd
