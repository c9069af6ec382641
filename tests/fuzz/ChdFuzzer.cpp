// libFuzzer entry point: every input is one CHD image, opened and read by checkChdImage.

#include <cstddef>
#include <cstdint>

#include "ChdCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tolvane::fuzz::checkChdImage(data, size);
    return 0;
}
