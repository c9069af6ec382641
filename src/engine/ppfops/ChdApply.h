#pragma once

#include <filesystem>

#include "engine/ppfops/Apply.h"

namespace tolvane::engine {

class ProgressObserver;

// Applies a patch onto a CHD image and writes the patched disc as a new CHD image at `output` (which may be the
// image itself: it is then replaced, once the new image is complete). The hunks the patch leaves alone are
// copied as the image stores them; the ones it touches are compressed again with the first of the image's own
// codecs that can be written (deflate before zstd before LZMA), or stored. Metadata is copied; map and both
// SHA-1s are made for the new data. A CHD cannot grow: a record past the disc's end is refused, as are
// uncompressed images. Progress counts the patch's bytes walked, then the image's hunks.
// Without `inPlace`, an `output` that is the image is refused, as for a patched copy. With `fixEdc`, on a raw CD
// disc, the EDC/ECC of the sectors whose codes the patch breaks are made again after it, in the hunks they lie in.
ApplySummary applyToChd(const std::filesystem::path& image, const std::filesystem::path& patch,
                        const std::filesystem::path& output, ProgressObserver& progress,
                        ApplyBytes bytes = ApplyBytes::Patch, bool inPlace = false, bool fixEdc = false,
                        const OpenedFiles& opened = {});

}  // namespace tolvane::engine
