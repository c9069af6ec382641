/*
 * Reads a stretch of a patch from front to back through one block held in memory, and words each
 * failure with the format, the file and the offset. Data is reached through peek(), which refills
 * the block when the position lies outside it, and take() then moves the position on. Reads of a
 * known length call need() first, so a failure is reported at the item's start with nothing
 * consumed.
 */
#include "engine/delta/PatchCursor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/delta/Delta.h"
#include "engine/io/Error.h"

namespace tolvane::engine {

std::string offsetText(std::int64_t offset) {
    char text[48];
    std::snprintf(text, sizeof text, "offset %lld (0x%llX)", static_cast<long long>(offset),
                  static_cast<unsigned long long>(offset));
    return text;
}

PatchCursor::PatchCursor(const File& file, std::int64_t begin, std::int64_t end, std::string format)
    : m_file(file), m_format(std::move(format)), m_position(begin), m_end(end), m_blockStart(begin) {}

namespace {

std::string failure(const std::string& format, const File& file, const std::string& problem, std::int64_t at) {
    return "The " + format + " patch " + quoted(file.path()) + " " + problem + " at " + offsetText(at) + ".";
}

std::string cutShortProblem(const char* what, std::int64_t needed, std::int64_t left) {
    return std::string("is cut short: ") + what + " needs " + std::to_string(needed) + " bytes but only " +
           std::to_string(left) + " are left";
}

}  // namespace

void PatchCursor::fail(const std::string& problem, std::int64_t at) const {
    throw EngineError(failure(m_format, m_file, problem, at));
}

// Unlike fail(), throws PatchDamaged with a finding, which crcCheckVerdict() catches and turns
// into a verdict; use it where check should judge the patch and not end in an error.
void PatchCursor::damaged(const std::string& problem, std::int64_t at, const PatchFinding& finding) const {
    throw PatchDamaged(failure(m_format, m_file, problem, at), finding);
}

void PatchCursor::cutShort(const char* what, std::int64_t needed, PatchFinding::Part part) const {
    const std::int64_t left = std::max<std::int64_t>(remaining(), 0);
    damaged(cutShortProblem(what, needed, left), m_position,
            {.kind = PatchFinding::Kind::CutShort, .part = part, .at = m_position, .needed = needed, .left = left});
}

void PatchCursor::cutShort(const char* what, std::int64_t needed) const {
    fail(cutShortProblem(what, needed, std::max<std::int64_t>(remaining(), 0)), m_position);
}

void PatchCursor::need(std::int64_t count, const char* what) const {
    if (count > remaining()) {
        cutShort(what, count);
    }
}

// The first fill fixes the buffer's size: kBlockSize, or just what remains if that is less. Later
// fills reuse it and read a shorter length near the end.
void PatchCursor::fill() {
    if (m_block.empty()) {
        m_block.resize(
            std::min<std::int64_t>(static_cast<std::int64_t>(kBlockSize), std::max<std::int64_t>(remaining(), 1)));
    }
    const auto length =
        static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(m_block.size()), remaining()));
    m_file.readExactlyAt(m_position, std::span(m_block).first(length));
    m_blockStart = m_position;
    m_blockLength = length;
}

std::span<const std::uint8_t> PatchCursor::take(std::size_t most, const char* what) {
    const std::span<const std::uint8_t> got = peek(most, what);
    m_position += static_cast<std::int64_t>(got.size());
    return got;
}

// May give fewer than `most` bytes: it stops at the block's end and at the stretch's end, so
// callers that need an exact count loop as bytes() does. The span points into the block and holds
// only until the next fill().
std::span<const std::uint8_t> PatchCursor::peek(std::size_t most, const char* what) {
    need(1, what);
    if (m_position < m_blockStart || m_position >= m_blockStart + static_cast<std::int64_t>(m_blockLength)) {
        fill();
    }
    const auto inBlock = static_cast<std::size_t>(m_position - m_blockStart);
    const std::size_t n = std::min({most, m_blockLength - inBlock, static_cast<std::size_t>(remaining())});
    return std::span<const std::uint8_t>(m_block).subspan(inBlock, n);
}

std::uint8_t PatchCursor::byte(const char* what) {
    return take(1, what)[0];
}

void PatchCursor::bytes(std::span<std::uint8_t> out, const char* what) {
    need(static_cast<std::int64_t>(out.size()), what);
    while (!out.empty()) {
        const std::span<const std::uint8_t> got = take(out.size(), what);
        std::memcpy(out.data(), got.data(), got.size());
        out = out.subspan(got.size());
    }
}

// Reads nothing; if the new position is outside the block, the next peek() fills from there.
void PatchCursor::skip(std::int64_t count, const char* what) {
    need(count, what);
    m_position += count;
}

std::uint32_t PatchCursor::bigEndian(int width, const char* what) {
    need(width, what);
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
        value = (value << 8) | byte(what);
    }
    return value;
}

std::uint32_t PatchCursor::littleEndian32(const char* what) {
    need(4, what);
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value |= std::uint32_t{byte(what)} << (8 * i);
    }
    return value;
}

std::int64_t PatchCursor::number(const char* what) {
    return number(what, PatchFinding::Part::None);
}

// Seven bits a byte, lowest first, with the high bit marking the last byte. Each further byte also
// adds its shift, so no value has two encodings: 0x2C 0x81 gives 44, then 128 added for going on,
// then 1 * 128, in all 300.
std::int64_t PatchCursor::number(const char* what, PatchFinding::Part part) {
    const std::int64_t start = m_position;
    std::uint64_t value = 0;
    std::uint64_t shift = 1;
    // The largest value kept: what an int64 holds.
    constexpr std::uint64_t kLimit = (std::uint64_t{1} << 63) - 1;
    for (;;) {
        if (atEnd() && part != PatchFinding::Part::None) {
            damaged(std::string("is cut short inside ") + what, start,
                    {.kind = PatchFinding::Kind::NumberCutShort, .part = part, .at = start});
        }
        if (atEnd()) {
            fail(std::string("is cut short inside ") + what, start);
        }
        const std::uint8_t b = byte(what);
        const std::uint64_t part = std::uint64_t{b & 0x7Fu};
        // Each step must stay within 63 bits: a number that does not is no length or offset any file can have.
        if (shift > kLimit || part > (kLimit - value) / shift) {
            fail(std::string("has a number for ") + what + " that overflows", start);
        }
        value += part * shift;
        if ((b & 0x80u) != 0) {
            return static_cast<std::int64_t>(value);
        }
        // The shift may reach 2^56 and no more, so a ninth byte must be the last.
        if (shift > (kLimit >> 7)) {
            fail(std::string("has a number for ") + what + " that overflows", start);
        }
        shift <<= 7;
        if (shift > kLimit - value) {
            fail(std::string("has a number for ") + what + " that overflows", start);
        }
        value += shift;
    }
}

}  // namespace tolvane::engine
