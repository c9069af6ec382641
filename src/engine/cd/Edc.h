#pragma once

#include <cstdint>
#include <span>

namespace tolvane::engine::cd {

// The error-detection code of a raw CD sector: a CRC-32 over P(x) = (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1),
// each byte's least significant bit first, no preset and no final inversion. The sector stores it least
// significant byte first. `crc` carries the value of the bytes before these, so a range can be fed in parts.
std::uint32_t edc(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

// The ways the EDC is worked out, all with the same results: by folding with the processor's carry-less multiply,
// 256 bytes a step in 64-byte registers (x86-64 with AVX-512 and VPCLMULQDQ) or 64 bytes a step in 16-byte ones
// (PCLMULQDQ), or by tables, sixteen bytes a step, on any processor. edc() takes the first of them the processor has.
enum class EdcMethod {
    WideCarrylessMultiply,
    CarrylessMultiply,
    Tables,
};
bool available(EdcMethod method);
std::uint32_t edc(std::span<const std::uint8_t> bytes, std::uint32_t crc, EdcMethod method);

// Whether the codes of a sector (its EDC and its P/Q parity) are worked out with the tables and general registers
// only, whatever the processor offers besides: for holding the fast ways to the same results as the plain ones.
// Process-wide; safe to call while other threads work out codes.
void usePlainCodeMethods(bool plain);
bool plainCodeMethods();

}  // namespace tolvane::engine::cd
