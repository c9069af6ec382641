#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "engine/identify/Digests.h"
#include "engine/ops/SectorCheck.h"

namespace tolvane::engine {
class ImageReader;
}

namespace tolvane::engine::identification {

// Bytes of a disc that a DAT may list as one file: a track file, a track of a merged BIN, the whole BIN.
struct Stretch {
    std::int64_t start = 0;
    std::int64_t length = 0;
};

struct HashOptions {
    bool sha256 = false;
    // Also checks the EDC/ECC of every whole 2352-byte sector of the disc, as `check IMAGE` does.
    bool sectors = false;
    // 0: the caller reads and hashes alone, as when several images are hashed at once. Else each hash, and the
    // sector check, has a thread of its own beside the caller's, which reads; helpers past one for each hash check
    // a block's sectors together.
    unsigned helpers = 0;
    // Raw sectors a block holds: a few MiB for one image, less where many are hashed at once.
    std::size_t blockSectors = 1792;
};

struct DiscHashes {
    std::vector<Digests> stretches;  // in the order asked for
    std::optional<SectorScan> sectors;
};

// Reads the disc's bytes once, from the first stretch's start to the last one's end in blocks, and hashes every
// stretch (stretches may overlap: a whole BIN and its tracks). With helpers, the caller reads a few blocks ahead of
// the slowest hash (a CHD's hunks decoded meanwhile on the shared pool), each hash taking every block in order.
// Sectors are counted from the disc's start: the first stretch starts on a whole sector where they are checked.
// `advanced` sees the bytes read so far; a false from it stops the run with an EngineError of kind Stopped. The heap
// it uses is a few blocks and the hash states, whatever the disc's size.
DiscHashes hashDisc(const ImageReader& disc, std::span<const Stretch> stretches, const HashOptions& options,
                    const std::function<bool(std::int64_t bytes)>& advanced);

}  // namespace tolvane::engine::identification
