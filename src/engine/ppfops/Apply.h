#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/io/File.h"
#include "engine/ops/ApplyJournal.h"
#include "engine/ppf/PatchHeader.h"
#include "engine/ppf/PatchLayout.h"
#include "engine/ppfops/ImageCheck.h"

namespace tolvane::engine {

class ImageReader;
class ProgressObserver;
class ReplacingFile;

// The patch and the image as the caller opened them, read instead of opening the paths again; either may be nullptr
// (opened here).
struct OpenedFiles {
    const File* patch = nullptr;
    const File* image = nullptr;
};

struct ApplySummary {
    ApplyBytes bytes = ApplyBytes::Patch;
    std::int64_t records = 0;
    std::int64_t dataBytes = 0;
    std::int64_t sizeBefore = 0;
    std::int64_t sizeAfter = 0;  // larger when records reach past the image's end
    std::int64_t dataEnd = 0;    // just past the last image byte any record writes

    // With the EDC/ECC fixed (raw CD images only): sectors whose codes the patch broke, made again, and sectors
    // the patch wrote into whose codes did not hold before it, left as found.
    bool fixedCodes = false;  // asked for, and the image is a raw CD image
    std::int64_t codesRecomputed = 0;
    std::int64_t codesLeftAsFound = 0;

    // An undo that wrote up to the image's last byte: if the patch made the image longer, that growth stays,
    // as PPF cannot shrink an image.
    // Written as an image's own files (applyToFiles): how many were written anew, and how many left untouched.
    std::int64_t filesWritten = -1;
    std::int64_t filesKept = 0;

    bool undoMayLeaveGrowth() const { return bytes == ApplyBytes::Undo && dataEnd > 0 && dataEnd >= sizeBefore; }
};

// Refuses, before anything is written, to patch in place an image whose disc is not laid out byte for byte in files
// of its own: an ECM image (its sectors stored without their codes). The message says to write a patched BIN with -o
// instead. InPlaceApply refuses it as well, and a CUE sheet, which applyToFiles() patches.
void refuseUnwritableInPlace(const std::filesystem::path& image);
// The same over the image as the caller opened it.
void refuseUnwritableInPlace(const std::filesystem::path& image, const File& file);

// Refuses, naming the patch and why, to undo with a patch that carries no undo data: every PPF 1.0 and 2.0
// patch, and a PPF 3.0 one whose undo flag is 0.
void requireUndoData(const PatchShape& shape, const std::filesystem::path& patch);

// What makes an image unfit for undoing the patch on it: the image should be the patched one, holding the patch
// bytes at every record (the check's "already applied", which is what fit.problems() holds against a patch
// being applied), and otherwise fit as for applying.
std::vector<std::string> undoProblems(const ImageFit& fit);

// The comparisons of `check`, made for writing the chosen bytes: for ApplyBytes::Undo the image should be the
// patched one, so the check block is compared as the patch leaves it (the patch's copy with the records' patch
// bytes written over it). `imagePath` is where the image lies, to look for undo data beside it.
ImageFit checkImageFor(const File& patch, const PpfPatch& model, ImageReader& image,
                       const std::filesystem::path& imagePath, ApplyBytes bytes);
ImageFit checkImageFor(const std::filesystem::path& patch, const std::filesystem::path& image, ApplyBytes bytes,
                       const OpenedFiles& opened = {});

// Writes a patched copy of `image` to `output`, which is replaced only once the copy is complete; the image
// is only read. Records past the image's end grow the copy, with zeros between. Progress counts the image's
// bytes copied, then the patch's bytes walked.
// With `fixEdc`, on a raw CD image, the EDC/ECC of the sectors whose codes the patch breaks are made again after it.
// With `disc`, the copy's bytes go there instead, left uncommitted, for a caller that writes them as an image of
// another kind at `output` (which may then be the image itself).
ApplySummary applyToCopy(const std::filesystem::path& image, const std::filesystem::path& patch,
                         const std::filesystem::path& output, ProgressObserver& progress,
                         ApplyBytes bytes = ApplyBytes::Patch, bool fixEdc = false, ReplacingFile* disc = nullptr,
                         const OpenedFiles& opened = {});

// Applies a patch onto an image whose kind writes its patched disc as files of its own (a CUE sheet: see
// ImageKind::writeFiles): the patched disc goes to an unnamed file first, as for a copy, and from there into the
// image's own files (an empty `output`: only those that change, all together or none) or into a new image at
// `output` with its files. The files in `opened` are read where the caller opened them.
ApplySummary applyToFiles(const std::filesystem::path& image, const std::filesystem::path& patch,
                          const std::filesystem::path& output, ProgressObserver& progress,
                          ApplyBytes bytes = ApplyBytes::Patch, bool fixEdc = false, const OpenedFiles& opened = {});

// Patches an image in place. Before the first byte changes, the original bytes of every range the patch
// writes, and the bytes it writes there, are put on disk beside the image (see ApplyJournal.h); they are removed
// once the image is patched
// and synced. A run that fails is rolled back at once; one that is killed is rolled back by the next
// rollBackInterrupted() on the same image. The image stays locked against other applies while this lives.
class InPlaceApply {
public:
    // With ApplyBytes::Undo, a patch without undo data is refused here, before the image is opened.
    // `patchFile`: the patch as the caller opened it (nullptr: opened here). `imageFile`: the image as the caller
    // opened it, which tells its kind: patched through that file where it was opened for writing too and the path
    // still names it (a file renamed over it since is refused), else opened here for writing.
    InPlaceApply(const std::filesystem::path& image, const std::filesystem::path& patch,
                 ApplyBytes bytes = ApplyBytes::Patch, const File* patchFile = nullptr,
                 const File* imageFile = nullptr);

    const std::filesystem::path& journal() const { return m_journal; }
    const PpfHeader& header() const { return m_header; }

    // Puts the image back as it was before an apply that was interrupted, when that apply's undo data is there.
    std::optional<Rollback> rollBackInterrupted();
    // The comparisons of `check`; for an undo, undoProblems() tells what they make of the image.
    ImageFit check();
    // Reads the patch once, into the undo data, then patches the image from that. `undoDataSaved` is called once
    // the undo data is complete and on disk, before the image changes. Refused while undo data of an earlier run
    // is there (see rollBackInterrupted()). Progress counts the patch's bytes twice: once for the undo data, once
    // (as a share of the undo data) for the patching.
    // With `fixEdc`, on a raw CD image, the EDC/ECC of the sectors whose codes the patch breaks are made again after
    // it, in the undo data like the patch's own bytes.
    ApplySummary apply(ProgressObserver& progress, const std::function<void()>& undoDataSaved = {},
                       bool fixEdc = false);

private:
    // A reader of the open image, once the path is seen to name it still.
    File imageReader() const;

    std::filesystem::path m_imagePath;
    std::filesystem::path m_journal;
    File m_patch;
    PpfHeader m_header;
    PatchShape m_shape;
    ApplyBytes m_bytes;
    File m_image;  // read and write, locked
};

}  // namespace tolvane::engine
