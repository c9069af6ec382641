#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tolvane::engine::cd {

// The P and Q parity of a raw CD sector (the Reed-Solomon product code over GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1).
// It covers the header and the 2064 bytes after it; P and Q follow from byte 2076 on.
inline constexpr std::size_t kParityOffset = 2076;
inline constexpr std::size_t kPParitySize = 172;
inline constexpr std::size_t kQParitySize = 104;
inline constexpr std::size_t kParitySize = kPParitySize + kQParitySize;

// Mode 1 protects the sector's address with the parity; Mode 2 Form 1 computes it as if the 4 header bytes were
// zero, so that a sector keeps its parity wherever it is recorded.
enum class Address {
    Covered,
    AsZeros,
};

// The parity the sector's bytes 12 to 2075 call for, whatever the sector now holds from byte 2076 on.
void computeParity(std::span<const std::uint8_t, 2352> sector, Address address,
                   std::span<std::uint8_t, kParitySize> parity);

bool parityHolds(std::span<const std::uint8_t, 2352> sector, Address address);

void writeParity(std::span<std::uint8_t, 2352> sector, Address address);

// The ways the parity is worked out and checked, all with the same results: 64 bytes a step in vector registers,
// each byte taken into the field of the processor's Galois-field instructions and back (x86-64 with AVX-512 and
// GFNI), or eight bytes a step in general registers on any processor. The functions above take the first of them
// the processor has, or the general registers where plainCodeMethods() (Edc.h) says so.
enum class ParityMethod {
    Vector,
    Lanes,
};
bool available(ParityMethod method);
void computeParity(std::span<const std::uint8_t, 2352> sector, Address address,
                   std::span<std::uint8_t, kParitySize> parity, ParityMethod method);
bool parityHolds(std::span<const std::uint8_t, 2352> sector, Address address, ParityMethod method);

}  // namespace tolvane::engine::cd
