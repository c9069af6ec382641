#pragma once

#include <cstdint>
#include <span>

#include "engine/delta/CrcFrame.h"
#include "engine/delta/PatchCursor.h"

namespace tolvane::engine {

class File;
class PatchWriter;
class PieceLog;
struct UndoResult;

inline constexpr char kUpsMagic[] = "UPS1";

// Its frame ("UPS1", the source and target sizes, the three CRC-32s at the end) around the hunks.
struct UpsHeader : CrcFrame {
    std::int64_t hunksBegin = 0;
    std::int64_t hunksEnd = 0;  // where the CRCs start
};

UpsHeader readUpsHeader(const File& patch);

// The patch's XOR bytes by position, read front to back: fill() gives them for ascending stretches of the file.
class UpsHunks {
public:
    UpsHunks(const File& patch, const UpsHeader& header);

    // The XOR bytes of [offset, offset + out.size()); zero where no hunk reaches. Stretches must not go back.
    void fill(std::int64_t offset, std::span<std::uint8_t> out);
    // Where the next XOR byte lies (the next hunk's start, read and checked here, or the place the one under way
    // has reached); the larger of the two sizes when no hunk is left. Stretches before it are zeros.
    std::int64_t nextChange();
    // Reads whatever hunks are left, failing on one that changes a byte past both sizes or that the CRCs cut short.
    void finish();
    // Of a UpsHunks not read yet: reads every hunk, failing as finish() does, and gives the CRC-32 of the XOR bytes
    // over the first `length` positions (zeros where no hunk reaches). Its work follows the patch, not `length`.
    std::uint32_t xorCrc(std::int64_t length);

    std::int64_t hunks() const { return m_hunks; }
    std::int64_t xorBytes() const { return m_xorBytes; }
    // Just past the last position the hunks read so far reach, closing zeros included.
    std::int64_t reach() const { return m_next; }

private:
    bool nextHunk();
    // Reads the current hunk's bytes on from m_next, up to `most` and up to its closing zero (included).
    std::span<const std::uint8_t> piece(std::int64_t most);

    PatchCursor m_cursor;
    std::int64_t m_next = 0;  // the position of the next XOR byte
    std::int64_t m_hunkAt = 0;
    bool m_inHunk = false;
    std::int64_t m_hunks = 0;
    std::int64_t m_xorBytes = 0;
    std::int64_t m_limit;
};

// Encodes XOR bytes given front to back, zeros included, as hunks.
class UpsHunkWriter {
public:
    UpsHunkWriter(PatchWriter& out, PieceLog* log, UndoResult& result) : m_out(out), m_log(log), m_result(result) {}
    void feed(std::int64_t offset, std::span<const std::uint8_t> bytes);
    void finish();

private:
    void close();

    PatchWriter& m_out;
    PieceLog* m_log;
    UndoResult& m_result;
    std::int64_t m_cursor = 0;  // the output position the next skip counts from
    std::int64_t m_runFrom = -1;
    std::int64_t m_fed = 0;
};

}  // namespace tolvane::engine
