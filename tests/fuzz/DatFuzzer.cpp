// libFuzzer entry point: every input is one DAT file or zip of them, loaded and looked up by checkDat.

#include <cstddef>
#include <cstdint>

#include "DatCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tolvane::fuzz::checkDat(data, size);
    return 0;
}
