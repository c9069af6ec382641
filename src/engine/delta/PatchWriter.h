#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/delta/Crc32.h"

namespace tolvane::engine {

class File;

// Writes a file front to back through a block of memory, keeping the CRC-32 of what it wrote.
class PatchWriter {
public:
    explicit PatchWriter(File& file);

    void put(std::uint8_t byte);
    void write(std::span<const std::uint8_t> bytes);
    void bigEndian(std::uint32_t value, int width);
    void littleEndian32(std::uint32_t value);
    // The variable-length number of UPS and BPS.
    void number(std::int64_t value);
    // Writes out the block; call before the file is flushed.
    void finish();

    std::int64_t written() const { return m_written; }
    std::uint32_t crc() const { return m_crc.value(); }

private:
    void drain();

    File& m_file;
    std::vector<std::uint8_t> m_block;
    std::int64_t m_written = 0;
    std::int64_t m_flushed = 0;
    Crc32 m_crc;
};

}  // namespace tolvane::engine
