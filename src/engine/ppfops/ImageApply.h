#pragma once

#include <filesystem>

#include "engine/image/Images.h"
#include "engine/ppfops/Apply.h"

namespace tolvane::engine {

class ProgressObserver;

// Applies a patch and writes the patched disc as a new image of `kind` at `output`, which may be the image itself (an
// apply in place onto an ECM image): the disc goes to an unnamed file beside `output` first, as applyToCopy() writes
// it (the EDC/ECC made again with `fixEdc`), then through the kind's writer into the new image, which replaces what is
// at `output` only once complete. A failure or a stop at any point leaves `output` as it was. `opened`: the files as
// the caller opened them (each nullptr: opened here).
ApplySummary applyAsImage(const std::filesystem::path& image, const std::filesystem::path& patch,
                          const std::filesystem::path& output, const image::ImageKind& kind, ProgressObserver& progress,
                          ApplyBytes bytes = ApplyBytes::Patch, bool fixEdc = false, const OpenedFiles& opened = {});

}  // namespace tolvane::engine
