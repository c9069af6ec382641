// libFuzzer entry point: every input is one reversal, checked by checkReversal.

#include <cstddef>
#include <cstdint>

#include "ReversalCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tolvane::fuzz::checkReversal(data, size);
    return 0;
}
