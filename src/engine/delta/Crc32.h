#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tolvane::engine {

class File;
class ProgressObserver;

// zlib's CRC-32, as UPS and BPS store it.
class Crc32 {
public:
    void update(std::span<const std::uint8_t> bytes);
    std::uint32_t value() const { return m_value; }

private:
    std::uint32_t m_value = 0;
};

// The CRC-32 of a whole file, read in blocks. `progress`, when given, sees bytes read; a false from it stops the
// run with an EngineError of kind Stopped.
std::uint32_t crc32OfFile(const File& file, ProgressObserver* progress = nullptr);

// "0x1234ABCD", as messages and info show a CRC.
std::string crcText(std::uint32_t crc);

}  // namespace tolvane::engine
