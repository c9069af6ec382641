// libFuzzer entry point: every input is one VCDIFF patch with its source, checked by checkVcdiff.

#include <cstddef>
#include <cstdint>

#include "VcdiffCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tolvane::fuzz::checkVcdiff(data, size);
    return 0;
}
