/*
 * Collects output in a memory block and writes it to the file in order whenever more bytes arrive
 * at a full block. The number writers all go through put(), while write() copies whole runs. The
 * last block reaches the file only through finish(), as destruction does not drain it.
 */
#include "engine/delta/PatchWriter.h"

#include "engine/delta/Delta.h"
#include "engine/io/File.h"

namespace tolvane::engine {

PatchWriter::PatchWriter(File& file) : m_file(file) {
    m_block.reserve(kBlockSize);
}

void PatchWriter::drain() {
    if (m_block.empty()) {
        return;
    }
    // The checksum advances only here, while m_written counts bytes as they arrive, so crc()
    // covers everything written only after finish().
    m_crc.update(m_block);
    m_file.writeAt(m_flushed, m_block);
    m_flushed += static_cast<std::int64_t>(m_block.size());
    m_block.clear();
}

void PatchWriter::put(std::uint8_t byte) {
    if (m_block.size() == kBlockSize) {
        drain();
    }
    m_block.push_back(byte);
    ++m_written;
}

void PatchWriter::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        if (m_block.size() == kBlockSize) {
            drain();
        }
        const std::size_t n = std::min(bytes.size(), kBlockSize - m_block.size());
        m_block.insert(m_block.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        m_written += static_cast<std::int64_t>(n);
        bytes = bytes.subspan(n);
    }
}

void PatchWriter::bigEndian(std::uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        put(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

void PatchWriter::littleEndian32(std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        put(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

void PatchWriter::number(std::int64_t value) {
    auto v = static_cast<std::uint64_t>(value);
    for (;;) {
        const auto low = static_cast<std::uint8_t>(v & 0x7Fu);
        v >>= 7;
        if (v == 0) {
            put(low | 0x80u);
            return;
        }
        put(low);
        // Takes off the amount that PatchCursor::number() adds for each continuation. For 300, the
        // low bits 44 go out as 2C and leave 2, which becomes 1 and goes out as 81; reading gives
        // 44 + 128 + 128 = 300.
        --v;
    }
}

void PatchWriter::finish() {
    drain();
}

}  // namespace tolvane::engine
