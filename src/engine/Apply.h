#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "engine/ApplyJournal.h"
#include "engine/File.h"
#include "engine/ImageCheck.h"
#include "engine/PatchHeader.h"
#include "engine/PatchLayout.h"

namespace tolvane::engine {

class ProgressObserver;

struct ApplySummary {
    std::int64_t records = 0;
    std::int64_t dataBytes = 0;
    std::int64_t sizeBefore = 0;
    std::int64_t sizeAfter = 0;  // larger when records reach past the image's end
};

// Writes a patched copy of `image` to `output`, which is replaced only once the copy is complete; the image
// is only read. Records past the image's end grow the copy, with zeros between. Progress counts the image's
// bytes copied, then the patch's bytes walked.
ApplySummary applyToCopy(const std::filesystem::path& image, const std::filesystem::path& patch,
                         const std::filesystem::path& output, ProgressObserver& progress);

// Patches an image in place. Before the first byte changes, the original bytes of every range the patch
// writes are put on disk beside the image (see ApplyJournal.h); they are removed once the image is patched
// and synced. A run that fails is rolled back at once; one that is killed is rolled back by the next
// rollBackInterrupted() on the same image. The image stays locked against other applies while this lives.
class InPlaceApply {
public:
    InPlaceApply(const std::filesystem::path& image, const std::filesystem::path& patch);

    const std::filesystem::path& journal() const { return m_journal; }
    const PatchHeader& header() const { return m_header; }

    // Puts the image back as it was before an apply that was interrupted, when that apply's undo data is there.
    std::optional<Rollback> rollBackInterrupted();
    ImageFit check();
    // Progress counts the patch's bytes twice: once for the undo data, once for the patching.
    ApplySummary apply(ProgressObserver& progress);

private:
    File openReader() const;

    std::filesystem::path m_imagePath;
    std::filesystem::path m_journal;
    File m_patch;
    PatchHeader m_header;
    PatchShape m_shape;
    File m_image;  // read and write, locked
};

}  // namespace tolvane::engine
