#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvane::fuzz {

enum class DeltaFormat { Ips, Ups, Bps };

// Runs one input through a format's reader, apply and undo writer, and aborts with a report on stderr if the
// engine broke a promise: an apply that succeeds gives what the reference applier gives, an undo that succeeds
// turns the patched file back into the image, a refusal leaves no file behind, and a UPS or BPS patch that claims
// an output past the harness's limit (1 MiB, the free space it fakes) is refused before that output starts. The input:
// a flag byte, two bytes of little-endian image length, that many image bytes (fewer if the input ends), and the rest
// is the patch. With the flag's bit 0 set, a UPS or BPS patch gets true CRCs, so that the fuzzer reaches past the
// checks.
void checkDelta(DeltaFormat format, const std::uint8_t* data, std::size_t size);

}  // namespace tolvane::fuzz
