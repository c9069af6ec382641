/*
 * Patches an image in two steps: applyToCopy fills an intermediate disc file, then the kind's own
 * writer turns that disc into the output, which is committed last.
 */
#include "engine/ppfops/ImageApply.h"

#include "engine/io/ReplacingFile.h"

namespace tolvane::engine {

ApplySummary applyAsImage(const std::filesystem::path& image, const std::filesystem::path& patch,
                          const std::filesystem::path& output, const image::ImageKind& kind, ProgressObserver& progress,
                          ApplyBytes bytes, bool fixEdc, const OpenedFiles& opened) {
    const File source = openOnce(opened.image, image);
    // Only an intermediate, so it is not committed here; made is the one that is.
    ReplacingFile disc(output);
    const ApplySummary summary =
        applyToCopy(image, patch, output, progress, bytes, fixEdc, &disc, {.patch = opened.patch, .image = &source});
    ReplacingFile made(output);
    kind.write(image, source, disc.file(), made, progress);
    made.commit();
    return summary;
}

}  // namespace tolvane::engine
