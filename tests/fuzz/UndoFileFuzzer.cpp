// libFuzzer entry point: every input is one undo file, read and rolled back by checkUndoFile.

#include <cstddef>
#include <cstdint>

#include "UndoFileCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tolvane::fuzz::checkUndoFile(data, size);
    return 0;
}
