#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/chd/ChdImage.h"
#include "engine/io/File.h"

namespace tolvane::engine::chd {

// A new CHD image made of `source` with some of its disc's bytes changed. The hunks no change touches are copied as
// the image stores them; the ones it touches are compressed again with the first of the image's own codecs that can
// be written (deflate before zstd before LZMA), or stored. Metadata is copied; map and both SHA-1s are made for the
// new data. The disc keeps its size: every change lies within it.
class ChdRewrite {
public:
    explicit ChdRewrite(ChdImage& source);

    // Lays `bytes` over the disc from `offset` on (within the disc), over whatever an earlier change laid there.
    void change(std::int64_t offset, std::span<const std::uint8_t> bytes);
    // The hunks the changes touch, for the room the new image needs.
    std::int64_t changedHunks() const;
    // At most what the new image takes: the old one's size and every changed hunk stored whole beside what it had.
    std::int64_t mostBytes() const;

    // Writes the new image into `out` from its start. `advanced` hears of each hunk done (their count so far) and
    // throws to stop. An image whose data does not give the data SHA-1 in its header is refused (EngineError) before
    // the new image is finished.
    void write(File& out, const std::function<void(std::uint32_t hunksDone)>& advanced);

private:
    // One piece of a change's bytes in one hunk, in the order the changes come (a later one wins).
    struct Edit {
        std::uint32_t hunk;
        std::uint32_t inHunk;
        std::uint32_t within;
        std::uint32_t length;
        bool swapped;
        std::size_t from;  // in the pool of changed bytes
    };

    ChdImage& m_source;
    std::vector<std::uint8_t> m_bytes;
    std::vector<Edit> m_edits;
    std::vector<bool> m_touched;
};

}  // namespace tolvane::engine::chd
