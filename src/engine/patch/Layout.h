#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/patch/FormatDescriptor.h"

// Which layout of a CUE sheet's disc a patch was made for: the merged disc (its files joined), or one track's file.
namespace tolvane::engine {

// The file of one track, read as a plain BIN.
struct TrackLayout {
    unsigned track = 0;
    std::filesystem::path file;
};

// Which file of a CUE sheet a patch runs on.
struct LayoutFit {
    std::optional<TrackLayout> track;  // nothing: the merged disc
    // Where the merged disc has none of the sizes the patch says and no one file was told: the first of those sizes,
    // the disc's, and the tracks whose files have it (none of which holds what else the patch says of its source,
    // or several that nothing else in the patch tells apart). `claimedSize` is -1 otherwise.
    std::int64_t claimedSize = -1;
    bool claimedMade = false;  // the size is the patched file's, the only one the patch says
    std::int64_t discSize = 0;
    std::vector<unsigned> sameSize;
    bool noneHoldsTheRest = false;
    // Where the patch names a source size that neither the image nor any one track's file has, what the sizes of
    // the disc's layouts tell of it (a merge that dropped the pregaps, a merged BIN whose track the patch fits), as
    // the sheet, or one beside a plain BIN, shows them; empty where they tell nothing.
    std::string note;
};

// For `image` (opened as `imageFile`): the track file the patch was made for, where what it says of its source
// (`claim`) fits that file alone and not the merged disc; the merged disc for an image that is no CUE sheet, and
// where nothing tells the layouts apart. Sizes come first; CRC-32s and check bytes are read only among files of one
// size, and check bytes where no size is said; a file shorter than the patch's copies reach is none. With `track`, that
// track's file, whatever the patch says: refused for an image that is no CUE sheet and for a track the sheet has no
// file of.
LayoutFit layoutFor(const std::filesystem::path& image, const File& imageFile, const SourceClaim& claim,
                    std::optional<unsigned> track);

}  // namespace tolvane::engine
