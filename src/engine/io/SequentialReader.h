#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace tolvane::engine {

// Reads a stretch of a file front to back through one buffer, handing out pieces of it without copying.
//
// A piece is valid only until the next take() or peek(): either may move what the buffer holds to make room. So
// the bytes that are used together (a whole entry, data and all) are taken as one piece, or copied out before
// the next call. A piece longer than the buffer grows the buffer, so any length can be asked for.
class SequentialReader {
public:
    // Reads exactly out.size() bytes at `offset`, or fails with an EngineError.
    using ReadAt = std::function<void(std::int64_t offset, std::span<std::uint8_t> out)>;

    SequentialReader(ReadAt read, std::int64_t start, std::int64_t end, std::size_t buffer);

    // The next `count` bytes; nothing, and nothing taken, when fewer are left before the end.
    std::optional<std::span<const std::uint8_t>> take(std::size_t count);
    // The same bytes as take(), left to be taken again.
    std::optional<std::span<const std::uint8_t>> peek(std::size_t count);

    // Where in the file the next piece begins.
    std::int64_t position() const { return m_fileAt - static_cast<std::int64_t>(m_filled - m_used); }
    bool atEnd() const { return position() == m_end; }

private:
    bool fill(std::size_t count);

    ReadAt m_read;
    std::int64_t m_end;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_used = 0;
    std::size_t m_filled = 0;
    std::int64_t m_fileAt;
};

}  // namespace tolvane::engine
