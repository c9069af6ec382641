// libFuzzer entry point: every input is one ECM image, opened and read by checkEcmImage.

#include <cstddef>
#include <cstdint>

#include "EcmCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tolvane::fuzz::checkEcmImage(data, size);
    return 0;
}
