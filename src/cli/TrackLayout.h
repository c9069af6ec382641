#pragma once

#include <optional>
#include <string>

#include "engine/io/File.h"
#include "engine/patch/FormatDescriptor.h"

namespace CLI {
class App;
}

namespace tolvane::cli {

// reverse, check, apply, verify and add-undo: --track N, the track file of a CUE sheet a patch was made for, where the
// patch does not tell.
void addTrackOption(CLI::App& app, std::optional<unsigned>& track);

// The image a patch runs against: for a CUE sheet whose patch was made for one track's file (by what the patch says of
// its source, or as `track` chooses), that file, read as a plain BIN, opened in `imageFile`'s place and named on
// stdout; otherwise `image`, `imageFile` as it is. A patch whose header cannot be read is left to its format's reader.
std::string patchedLayout(const std::string& image, std::optional<engine::File>& imageFile,
                          const std::optional<engine::File>& patch, const engine::FormatDescriptor& format,
                          std::optional<unsigned> track);

}  // namespace tolvane::cli
