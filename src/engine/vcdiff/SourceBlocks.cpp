/*
 * Serves byte ranges from a reader callback, passing large reads straight through and assembling
 * smaller ones from aligned blocks in a fixed cache. A miss replaces the least recently used
 * block, judged by a counter raised on each lookup.
 */
#include "engine/vcdiff/SourceBlocks.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "engine/io/Error.h"

namespace tolvane::engine::vcdiff {

namespace {

constexpr std::int64_t kBlockSize = std::int64_t{1} << 18;
constexpr std::size_t kBlocks = 16;

}  // namespace

// The callback keeps a reference to `image`, which must therefore outlive this object.
SourceBlocks::SourceBlocks(const ImageReader& image)
    : SourceBlocks([&image](std::int64_t offset, std::span<std::uint8_t> out) { image.readShared(offset, out); },
                   image.size(), quoted(image.file().path())) {}

SourceBlocks::SourceBlocks(ReadAt readAt, std::int64_t size, std::string name)
    : m_readAt(std::move(readAt)), m_size(size), m_name(std::move(name)), m_blocks(kBlocks) {}

SourceBlocks::Block& SourceBlocks::block(std::int64_t start) {
    Block* oldest = m_blocks.data();
    for (auto& b : m_blocks) {
        if (b.start == start) {
            b.used = ++m_clock;
            return b;
        }
        // Slots not yet filled have `used` 0, below every clock value handed out, so they go
        // first.
        if (b.used < oldest->used) {
            oldest = &b;
        }
    }
    oldest->bytes.resize(static_cast<std::size_t>(std::min(kBlockSize, m_size - start)));
    // Unlabelled until the read succeeds: if it throws, no later lookup matches half-replaced
    // bytes.
    oldest->start = -1;
    m_readAt(start, oldest->bytes);
    oldest->start = start;
    oldest->used = ++m_clock;
    return *oldest;
}

void SourceBlocks::read(std::int64_t offset, std::uint8_t* out, std::size_t length) {
    if (static_cast<std::int64_t>(length) >= kBlockSize) {
        m_readAt(offset, std::span(out, length));
        return;
    }
    while (length > 0) {
        // 10 bytes at 262140 take 4 from the block at 0, then 6 from the one at 262144.
        const std::int64_t start = offset - offset % kBlockSize;
        const Block& b = block(start);
        const auto inside = static_cast<std::size_t>(offset - start);
        const std::size_t take = std::min(length, b.bytes.size() - inside);
        // With `offset` exactly at the end of the bytes, the loop would otherwise never advance.
        if (take == 0) {
            throw EngineError(m_name + " is shorter than expected (it ends at byte " +
                              std::to_string(start + static_cast<std::int64_t>(b.bytes.size())) + ").");
        }
        std::memcpy(out, b.bytes.data() + inside, take);
        out += take;
        offset += static_cast<std::int64_t>(take);
        length -= take;
    }
}

}  // namespace tolvane::engine::vcdiff
