#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/io/ImageReader.h"

namespace tolvane::engine::vcdiff {

// Reads a window's source bytes. Copies of a few bytes from all over a segment are served from a handful of
// cached blocks; large copies are read straight into place. Memory stays a few MiB whatever the file's size.
class SourceBlocks {
public:
    using ReadAt = std::function<void(std::int64_t offset, std::span<std::uint8_t> out)>;
    // The disc an image holds (a plain file's own bytes).
    explicit SourceBlocks(const ImageReader& image);
    // Bytes from elsewhere (a scratch file), `size` of them, read exactly.
    SourceBlocks(ReadAt readAt, std::int64_t size, std::string name);

    std::int64_t size() const { return m_size; }
    // Reads [offset, offset + length), which the caller has checked lies within the file.
    void read(std::int64_t offset, std::uint8_t* out, std::size_t length);

private:
    struct Block {
        std::int64_t start = -1;
        std::uint64_t used = 0;
        std::vector<std::uint8_t> bytes;
    };
    Block& block(std::int64_t start);

    ReadAt m_readAt;
    std::int64_t m_size;
    std::string m_name;
    std::vector<Block> m_blocks;
    std::uint64_t m_clock = 0;
};

}  // namespace tolvane::engine::vcdiff
