/*
 * Reads and writes the hunks of a UPS patch, each a skip from the last position, nonzero XOR bytes
 * and a closing zero. UpsHunks walks them once, forwards, keeping the file position and whether a
 * hunk is open between calls, so a pass that has read the hunks cannot be repeated on the same
 * object. UpsHunkWriter does the reverse, turning XOR bytes fed in ascending order into hunks.
 */
#include "engine/ups/UpsPatch.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/delta/Crc32.h"
#include "engine/delta/Delta.h"
#include "engine/delta/PatchWriter.h"
#include "engine/io/File.h"

namespace tolvane::engine {

UpsHeader readUpsHeader(const File& patch) {
    UpsHeader h;
    static_cast<CrcFrame&>(h) = readCrcFrame(patch, "UPS", kUpsMagic, 2, h.hunksBegin);
    h.hunksEnd = h.crcsBegin();
    return h;
}

UpsHunks::UpsHunks(const File& patch, const UpsHeader& header)
    : m_cursor(patch, header.hunksBegin, header.hunksEnd, "UPS"),
      m_limit(std::max(header.sourceSize, header.targetSize)) {}

bool UpsHunks::nextHunk() {
    if (m_cursor.atEnd()) {
        return false;
    }
    m_hunkAt = m_cursor.position();
    const std::int64_t skip = m_cursor.number("a hunk's skip");
    // Compared by subtraction so that a huge skip cannot overflow the sum. After a closing zero at
    // m_limit, m_next is m_limit + 1 and even a skip of 0 is refused.
    if (skip > m_limit - m_next) {
        m_cursor.fail("has a hunk that skips to " + std::to_string(m_next) + " + " + std::to_string(skip) +
                          ", past both file sizes (" + std::to_string(m_limit) + " bytes)",
                      m_hunkAt);
    }
    m_next += skip;
    m_inHunk = true;
    ++m_hunks;
    return true;
}

std::span<const std::uint8_t> UpsHunks::piece(std::int64_t most) {
    if (m_cursor.atEnd()) {
        m_cursor.fail("has a hunk without its closing zero before the CRCs", m_hunkAt);
    }
    const std::span<const std::uint8_t> got = m_cursor.peek(static_cast<std::size_t>(most), "a hunk");
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(got.data(), 0, got.size()));
    const std::size_t used = zero != nullptr ? static_cast<std::size_t>(zero - got.data()) + 1 : got.size();
    const std::size_t changing = zero != nullptr ? used - 1 : used;
    // The closing zero is left out of the check, since a hunk that changes the last byte has its
    // zero one past the limit.
    if (changing > 0 && m_next + static_cast<std::int64_t>(changing) > m_limit) {
        m_cursor.fail("has a hunk that changes bytes past both file sizes (" + std::to_string(m_limit) + " bytes)",
                      m_hunkAt);
    }
    m_cursor.skip(static_cast<std::int64_t>(used), "a hunk");
    m_xorBytes += static_cast<std::int64_t>(changing);
    // The closing zero takes up a position too: 05 07 00 at 2 moves m_next to 5.
    m_next += static_cast<std::int64_t>(used);
    if (zero != nullptr) {
        m_inHunk = false;
    }
    return got.first(used);
}

// Offsets must ascend from call to call. A hunk cut off by the end of `out` stays open: with a
// skip of 2 and 05 07 00, four bytes at 0 give 0 0 5 7, and the next call at 4 starts with the
// closing zero.
void UpsHunks::fill(std::int64_t offset, std::span<std::uint8_t> out) {
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    const std::int64_t end = offset + static_cast<std::int64_t>(out.size());
    for (;;) {
        if (!m_inHunk && (m_next >= end || !nextHunk())) {
            return;
        }
        if (m_next >= end) {
            return;
        }
        const std::int64_t from = m_next;
        const std::span<const std::uint8_t> got = piece(end - m_next);
        for (std::size_t i = 0; i < got.size(); ++i) {
            const std::int64_t at = from + static_cast<std::int64_t>(i);
            // Bytes before `offset` are read but dropped, to keep the walk in step.
            if (at >= offset) {
                out[static_cast<std::size_t>(at - offset)] = got[i];
            }
        }
    }
}

std::uint32_t UpsHunks::xorCrc(std::int64_t length) {
    Crc32 crc;
    std::int64_t done = 0;  // the XOR bytes counted so far
    while (nextHunk()) {
        // Both ends are clamped to `length`, so a gap beyond it adds nothing.
        crc.zeros(std::min(m_next, length) - std::min(done, length));
        while (m_inHunk) {
            const std::int64_t from = m_next;
            const std::span<const std::uint8_t> got = piece(std::numeric_limits<std::int64_t>::max());
            crc.update(got.first(static_cast<std::size_t>(
                std::clamp<std::int64_t>(length - from, 0, static_cast<std::int64_t>(got.size())))));
        }
        done = m_next;
    }
    crc.zeros(length - std::min(done, length));
    return crc.value();
}

// Opens the next hunk if none is open but reads none of its bytes, so fill() can follow from that
// position. The position may be that of a closing zero.
std::int64_t UpsHunks::nextChange() {
    if (!m_inHunk && !nextHunk()) {
        return m_limit;
    }
    return m_next;
}

void UpsHunks::finish() {
    std::uint8_t scratch[4096];
    while (m_inHunk || nextHunk()) {
        // Starting at m_next makes every pass consume bytes; malformed hunks still fail here.
        fill(m_next, scratch);
    }
}

void UpsHunkWriter::close() {
    const std::int64_t length = m_fed - m_runFrom;
    m_out.put(0);
    ++m_result.pieces;
    m_result.literalBytes += length;
    if (m_log != nullptr) {
        m_log->piece({m_runFrom, length, UndoPiece::Kind::Literal});
    }
    // The closing zero stands for the byte at m_fed, so the next skip counts from the one after: a
    // run at 10 and 11 closes at 12, and a change at 15 is written as skip 2.
    m_cursor = m_fed + 1;
    m_runFrom = -1;
}

void UpsHunkWriter::feed(std::int64_t offset, std::span<const std::uint8_t> bytes) {
    // Bytes not fed are zeros: they end an open hunk.
    if (offset > m_fed && m_runFrom >= 0) {
        close();
    }
    // Moved only after close(), which measures the run up to the old m_fed.
    m_fed = std::max(m_fed, offset);
    for (const std::uint8_t b : bytes) {
        if (b != 0) {
            if (m_runFrom < 0) {
                m_out.number(m_fed - m_cursor);
                m_runFrom = m_fed;
            }
            m_out.put(b);
        } else if (m_runFrom >= 0) {
            close();
        }
        ++m_fed;
    }
}

void UpsHunkWriter::finish() {
    if (m_runFrom >= 0) {
        close();
    }
}

}  // namespace tolvane::engine
