#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tolvane::engine {

class File;
class ImageReader;
class ProgressObserver;

// zlib's CRC-32, as UPS and BPS store it.
class Crc32 {
public:
    Crc32() = default;
    // Goes on from bytes whose CRC-32 is `value`.
    explicit Crc32(std::uint32_t value) : m_value(value) {}

    void update(std::span<const std::uint8_t> bytes);
    // As update() with `count` zero bytes, in a time that grows with the count's digits, not with the count.
    void zeros(std::int64_t count);
    std::uint32_t value() const { return m_value; }

private:
    std::uint32_t m_value = 0;
};

// The CRC-32 of a whole file, read in blocks. `progress`, when given, sees bytes read; a false from it stops the
// run with an EngineError of kind Stopped.
std::uint32_t crc32OfFile(const File& file, ProgressObserver* progress = nullptr);
// The same for the disc an image holds (a plain file's own bytes).
std::uint32_t crc32OfImage(const ImageReader& image, ProgressObserver* progress = nullptr);

// "0x1234ABCD", as messages and info show a CRC.
std::string crcText(std::uint32_t crc);

}  // namespace tolvane::engine
