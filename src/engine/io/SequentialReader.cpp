/*
 * Serves peek() and take() from one buffer that fill() tops up. The unread bytes lie in [m_used,
 * m_filled), and m_fileAt is where the next read from the file starts.
 */
#include "engine/io/SequentialReader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tolvane::engine {

SequentialReader::SequentialReader(ReadAt read, std::int64_t start, std::int64_t end, std::size_t buffer)
    : m_read(std::move(read)),
      m_end(std::max(start, end)),
      m_buffer(std::max<std::size_t>(buffer, 1)),
      m_fileAt(start) {}

std::optional<std::span<const std::uint8_t>> SequentialReader::peek(std::size_t count) {
    if (!fill(count)) {
        return std::nullopt;
    }
    return std::span<const std::uint8_t>(m_buffer.data() + m_used, count);
}

std::optional<std::span<const std::uint8_t>> SequentialReader::take(std::size_t count) {
    auto piece = peek(count);
    if (piece) {
        m_used += count;
    }
    return piece;
}

// Makes `count` unread bytes lie in the buffer, unless the stretch ends first.
bool SequentialReader::fill(std::size_t count) {
    const std::size_t unread = m_filled - m_used;
    if (unread >= count) {
        return true;
    }
    // Only what the buffer lacks must still come from the file: with 10 bytes unread, 30 asked for
    // and 15 left in the file, 20 > 15 fails before anything has moved.
    if (static_cast<std::int64_t>(count - unread) > m_end - m_fileAt) {
        return false;
    }
    std::memmove(m_buffer.data(), m_buffer.data() + m_used, unread);
    m_filled = unread;
    m_used = 0;
    if (m_buffer.size() < count) {
        m_buffer.resize(count);
    }
    // Fills all the room there is, not just `count`, so that later small pieces need no read. The
    // counters move only after m_read returns, so a read that throws leaves position() where it
    // was.
    const auto more = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(m_buffer.size() - m_filled), m_end - m_fileAt));
    m_read(m_fileAt, std::span(m_buffer.data() + m_filled, more));
    m_fileAt += static_cast<std::int64_t>(more);
    m_filled += more;
    return true;
}

}  // namespace tolvane::engine
