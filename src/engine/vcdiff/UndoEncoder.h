#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/io/File.h"
#include "engine/vcdiff/Secondary.h"

namespace tolvane::engine::vcdiff {

// One stretch of an undo window: copied from its segment, or literal bytes.
struct UndoStretch {
    std::uint64_t offset = 0;  // in the window
    std::uint64_t length = 0;
    bool copy = false;
    std::uint64_t address = 0;  // a copy's start in the segment
};

// Writes a VCDIFF patch of the shape xdelta3 reads: the default code table, a segment of the file it applies to
// per window, COPY (VCD_SELF addresses) and ADD only, an Adler-32 per window.
class UndoEncoder {
public:
    UndoEncoder(File& out, bool lzma, std::span<const std::uint8_t> appHeader);

    // A window of `length` output bytes whose segment is `segmentLength` bytes of the patched file at
    // `segmentPosition` (0: none). Literal stretches take their bytes from `bytes` at their offset.
    void window(std::uint64_t length, std::uint64_t segmentPosition, std::uint64_t segmentLength, std::uint32_t adler,
                std::span<const UndoStretch> stretches, const std::uint8_t* bytes);
    void finish();

private:
    void append(const std::uint8_t* bytes, std::size_t length);
    void flushBuffer();

    File& m_out;
    std::int64_t m_written = 0;
    std::vector<std::uint8_t> m_buffer;
    std::unique_ptr<LzmaSectionEncoder> m_lzma[3];
    std::vector<std::uint8_t> m_inst;
    std::vector<std::uint8_t> m_addr;
    std::vector<std::uint8_t> m_packed[3];
};

}  // namespace tolvane::engine::vcdiff
