#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/io/File.h"
#include "engine/patch/Results.h"

namespace tolvane::engine {

// Reads a patch front to back through a block of memory, checking every length before it reads: a read that
// would pass `end` fails, naming the patch, what was being read and where.
class PatchCursor {
public:
    PatchCursor(const File& file, std::int64_t begin, std::int64_t end, std::string format);

    std::int64_t position() const { return m_position; }
    std::int64_t end() const { return m_end; }
    std::int64_t remaining() const { return m_end - m_position; }
    bool atEnd() const { return m_position >= m_end; }

    std::uint8_t byte(const char* what);
    void bytes(std::span<std::uint8_t> out, const char* what);
    // Up to `most` bytes (at least one), straight from the block: valid until the next read.
    std::span<const std::uint8_t> take(std::size_t most, const char* what);
    // The same without moving on: skip() then says how much was used.
    std::span<const std::uint8_t> peek(std::size_t most, const char* what);
    // An unsigned big-endian number of `width` bytes.
    std::uint32_t bigEndian(int width, const char* what);
    std::uint32_t littleEndian32(const char* what);
    // The variable-length number of UPS and BPS; one that does not fit in 63 bits fails.
    std::int64_t number(const char* what);
    // The same for a number of the header, `part` naming it: one cut short is a fault of the patch's own bytes (a
    // PatchDamaged). Part::None: as number(what).
    std::int64_t number(const char* what, PatchFinding::Part part);
    void skip(std::int64_t count, const char* what);

    // "the BPS patch "x.bps" <problem> at offset N (0x..)".
    [[noreturn]] void fail(const std::string& problem, std::int64_t at) const;
    [[noreturn]] void cutShort(const char* what, std::int64_t needed) const;
    // The same as fail, for a fault of the patch's own bytes: what it throws carries `finding`.
    [[noreturn]] void damaged(const std::string& problem, std::int64_t at, const PatchFinding& finding) const;
    // The same as cutShort, `part` naming what was read.
    [[noreturn]] void cutShort(const char* what, std::int64_t needed, PatchFinding::Part part) const;

private:
    void need(std::int64_t count, const char* what) const;
    void fill();

    const File& m_file;
    std::string m_format;
    std::int64_t m_position;
    std::int64_t m_end;
    std::vector<std::uint8_t> m_block;
    std::int64_t m_blockStart = 0;
    std::size_t m_blockLength = 0;
};

// How messages name a place in a file: "offset 70 (0x46)".
std::string offsetText(std::int64_t offset);

}  // namespace tolvane::engine
