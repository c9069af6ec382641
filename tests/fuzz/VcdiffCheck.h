#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvane::fuzz {

// One fuzzer input: two bytes of little-endian source length, the source, then a VCDIFF patch. The patch is read
// (info), applied to the source (forced past checksums) and undone; an EngineError is a fine outcome, anything
// else (another exception, a crash, a read outside a buffer) a finding. Where the undo is written, applying it to
// what the patch made must give back the source exactly; otherwise the check aborts.
void checkVcdiff(const std::uint8_t* data, std::size_t size);

}  // namespace tolvane::fuzz
