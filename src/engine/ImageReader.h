#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/File.h"

namespace tolvane::engine {

// Reads disc-image bytes for records. Patches mostly name ascending offsets, so runs of nearby reads are
// served from one large block; a read far from the last one is a single positioned read of just its bytes.
// Bytes past the image's end read as zero.
class ImageReader {
public:
    static constexpr std::size_t kWindowSize = std::size_t{1} << 20;

    explicit ImageReader(File image);

    std::int64_t size() const { return m_size; }
    const File& file() const { return m_file; }

    // Fills `out` with the image's bytes from `offset` on (offset >= 0).
    void read(std::int64_t offset, std::span<std::uint8_t> out);

private:
    File m_file;
    std::int64_t m_size;
    std::vector<std::uint8_t> m_window;
    std::int64_t m_windowStart = 0;
    std::int64_t m_windowLength = 0;
    std::int64_t m_lastEnd = 0;
};

}  // namespace tolvane::engine
