#pragma once

#include <cstdint>

namespace tolvane::engine {

class File;

// The frame UPS and BPS patches share: a four-byte magic, the source's and the target's sizes as numbers, the
// format's own fields and its hunks or actions, then the CRC-32s of the source, of the target and of the patch's
// bytes before its own.
struct CrcFrame {
    static constexpr std::int64_t kCrcBytes = 12;

    const char* format = "";  // as messages name it: "BPS"
    std::int64_t fileLength = 0;
    std::int64_t sourceSize = 0;
    std::int64_t targetSize = 0;
    std::uint32_t sourceCrc = 0;
    std::uint32_t targetCrc = 0;
    std::uint32_t patchCrc = 0;  // as stored; of the bytes before it

    // Where the CRC-32s start: the end of the hunks or actions.
    std::int64_t crcsBegin() const { return fileLength - kCrcBytes; }
};

// Reads and checks the frame of a patch whose magic is `magic` (four characters) and that holds `numbers` numbers
// before its hunks or actions, the two sizes first; messages name it as a `format` patch. `sizesEnd` is set to
// where the target's size ends.
CrcFrame readCrcFrame(const File& patch, const char* format, const char* magic, int numbers, std::int64_t& sizesEnd);

}  // namespace tolvane::engine
