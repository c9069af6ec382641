#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tolvane::engine {

class File;
class ImageReader;
class ProgressObserver;

// zlib's CRC-32 (the reflected IEEE one), as UPS and BPS store it, computed by ISA-L's folding code.
class Crc32 {
public:
    Crc32() = default;
    // Goes on from bytes whose CRC-32 is `value`.
    explicit Crc32(std::uint32_t value) : m_value(value) {}

    void update(std::span<const std::uint8_t> bytes);
    // As update() with `count` zero bytes, in time that grows with log(count) only.
    void zeros(std::int64_t count);
    std::uint32_t value() const { return m_value; }

    // The CRC-32 of two stretches one after the other, from the CRC-32 of each and the second's length.
    static std::uint32_t combine(std::uint32_t first, std::uint32_t second, std::int64_t secondLength);

private:
    std::uint32_t m_value = 0;
};

// The CRC-32 of a file made from another by changing some stretches, from the other's CRC-32 and the changes
// alone. CRC-32 is linear: for two files of one length, crc(A) ^ crc(B) is the unconditioned CRC of A ^ B, and
// that XOR is zero outside the changes, so the stretches between them cost a multiplication each, not a read.
class Crc32OfChanges {
public:
    // `difference` is the XOR of the two files' bytes from `offset` on; offsets ascend and stretches do not
    // overlap.
    void add(std::int64_t offset, std::span<const std::uint8_t> difference);
    // The changed file's CRC-32, for files of `length` bytes (past every stretch added) of which the other has the
    // CRC-32 `other`.
    std::uint32_t applyTo(std::uint32_t other, std::int64_t length) const;

private:
    std::uint32_t m_register = 0;  // unconditioned, over the XOR up to m_at
    std::int64_t m_at = 0;
};

// The CRC-32 of a whole file and of its first `prefix` bytes, in one read.
struct FileCrcs {
    std::uint32_t whole = 0;
    std::uint32_t prefix = 0;
};

// The CRC-32 of a whole file, read in blocks. `progress`, when given, sees bytes read; a false from it stops the
// run with an EngineError of kind Stopped.
std::uint32_t crc32OfFile(const File& file, ProgressObserver* progress = nullptr);
// The same for the disc an image holds (a plain file's own bytes), read in blocks that `progress` sees.
std::uint32_t crc32OfImageInBlocks(const ImageReader& image, ProgressObserver* progress);
// The same, also giving the CRC-32 of the image's first `prefix` bytes (all of it when the image is shorter).
FileCrcs crc32OfImageInBlocks(const ImageReader& image, std::int64_t prefix, ProgressObserver* progress);
// The same, also giving the CRC-32 of the file's first `prefix` bytes (all of it when the file is shorter).
FileCrcs crc32OfFile(const File& file, std::int64_t prefix, ProgressObserver* progress = nullptr);

// The same for an image being read, in pieces over the cores; where it is mapped, straight over its pages, which
// are then in place for the reads that follow.
FileCrcs crc32OfImage(const ImageReader& image, std::int64_t prefix);

// "0x1234ABCD", as messages and info show a CRC.
std::string crcText(std::uint32_t crc);

}  // namespace tolvane::engine
