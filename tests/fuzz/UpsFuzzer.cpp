// libFuzzer entry point: every input is one UPS patch and image, checked by checkDelta.

#include <cstddef>
#include <cstdint>

#include "DeltaCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tolvane::fuzz::checkDelta(tolvane::fuzz::DeltaFormat::Ups, data, size);
    return 0;
}
