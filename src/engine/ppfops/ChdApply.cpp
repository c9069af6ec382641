/*
 * Patches a compressed CHD by gathering changes in a ChdRewrite and then writing a whole new
 * image. One walk over the records feeds two consumers: the record bytes go to the rewrite, and
 * the batches go to SectorCodes when codes are to be made again. The code fixes join the rewrite
 * after the patch's own bytes. Only then is the image written through a ReplacingFile, so a
 * refusal or a stop leaves before the commit.
 */
#include "engine/ppfops/ChdApply.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "engine/chd/ChdImage.h"
#include "engine/chd/ChdRewrite.h"
#include "engine/image/Images.h"
#include "engine/io/Error.h"
#include "engine/io/ImageReader.h"
#include "engine/io/ProgressObserver.h"
#include "engine/io/ReplacingFile.h"
#include "engine/ops/SectorCheck.h"
#include "engine/ops/SectorCodes.h"
#include "engine/ppf/PatchHeader.h"
#include "engine/ppf/PatchLayout.h"
#include "engine/ppf/RecordWalk.h"

namespace tolvane::engine {

ApplySummary applyToChd(const std::filesystem::path& image, const std::filesystem::path& patch,
                        const std::filesystem::path& output, ProgressObserver& progress, ApplyBytes bytes, bool inPlace,
                        bool fixEdc, const OpenedFiles& opened) {
    const File patchFile = openOnce(opened.patch, patch);
    const PpfPatch model = readPatch(patchFile);
    const PatchShape& shape = model.shape;
    if (bytes == ApplyBytes::Undo) {
        requireUndoData(shape, patch);
    }
    chd::ChdImage source(openOnce(opened.image, image));
    const chd::ChdHeader& header = source.header();
    FileId id;
    // Compares file identities rather than paths, so the patch reached under another name is still
    // recognised. The same test against the image follows, and inPlace lifts only that one.
    if (identify(output, id) && id == patchFile.id()) {
        throw EngineError("Refusing to write the patched image to " + quoted(output) +
                          ": that is the patch. Choose another name.");
    }
    if (!inPlace && identify(output, id) && id == source.file().id()) {
        throw EngineError("Refusing to write the patched copy to " + quoted(output) + ": that is the image itself.",
                          EngineError::Kind::OutputIsImage);
    }
    if (!header.compressed()) {
        throw EngineError("The CHD image " + quoted(image) +
                          " is uncompressed, and only compressed CHD images can be patched; write the patched "
                          "disc as a BIN with an -o name that does not end in .chd instead.");
    }

    const std::int64_t hunkBytes = header.hunkBytes;
    // Progress runs on one scale for both phases. With a record area ending at 1000 and 10 hunks
    // of 4096 bytes the total is 41960: the walk covers the first 1000, and each finished hunk
    // adds 4096.
    const std::int64_t total = shape.recordAreaEnd + static_cast<std::int64_t>(header.hunkCount) * hunkBytes;
    progress.started(total);

    ApplySummary summary;
    summary.bytes = bytes;
    summary.sizeBefore = source.size();
    chd::ChdRewrite rewrite(source);
    // The disc as it is before the patch, for judging the sectors it writes into.
    std::optional<ImageReader> disc;
    // Stays empty without fixEdc or when the disc is not a raw CD; the steps below that use it are
    // then skipped.
    std::optional<SectorCodes> codes;
    if (fixEdc) {
        disc.emplace(engine::image::openImage(openOnce(opened.image, image)));
        if (isRawCdImage(*disc)) {
            codes.emplace(*disc, bytes == ApplyBytes::Undo);
        }
    }
    const bool walked =
        PpfRecordWalk(patchFile, shape, nullptr)
            .run(
                [&](const PpfRecord& record) {
                    ++summary.records;
                    if (!record.data.empty()) {
                        const auto length = static_cast<std::int64_t>(record.data.size());
                        // A record may end exactly at the disc's end: on a disc of 1000 bytes, 4
                        // bytes at 996 pass and 4 bytes at 997 are refused. Records without data
                        // are counted but change nothing.
                        if (record.target + length > source.size()) {
                            throw EngineError("The patch " + quoted(patch) + " writes up to offset " +
                                              std::to_string(record.target + length) + ", past the end of the disc " +
                                              "in " + quoted(image) + " (" + std::to_string(source.size()) +
                                              " bytes); a CHD image cannot grow. Nothing was written.");
                        }
                        rewrite.change(record.target, bytes == ApplyBytes::Undo ? record.undo : record.data);
                        summary.dataBytes += length;
                        summary.dataEnd = std::max(summary.dataEnd, record.target + length);
                    }
                    // A false from the observer ends the walk early, and run then reports it
                    // through walked.
                    return progress.advanced(record.end());
                },
                [&](const WalkBatch& batch) {
                    if (codes) {
                        codes->seen(batch);
                    }
                });
    if (!walked) {
        throw EngineError("The apply was stopped; nothing was written.", EngineError::Kind::Stopped);
    }
    if (codes) {
        // Must follow the complete walk, since a later record can still touch a sector already
        // seen.
        codes->finish();
        codes->forEachFix(
            [&](std::int64_t target, std::span<const std::uint8_t> fixed) { rewrite.change(target, fixed); });
        summary.fixedCodes = true;
        summary.codesRecomputed = codes->recomputed();
        summary.codesLeftAsFound = codes->leftAsFound();
    }
    summary.sizeAfter = summary.sizeBefore;
    ReplacingFile out(output);
    out.reserve(rewrite.mostBytes());
    rewrite.write(out.file(), [&](std::uint32_t hunksDone) {
        if (!progress.advanced(shape.recordAreaEnd + static_cast<std::int64_t>(hunksDone) * hunkBytes)) {
            // Throwing is the way out of the write here, and it skips the commit below.
            throw EngineError("The apply was stopped; nothing was written.", EngineError::Kind::Stopped);
        }
    });
    out.commit();
    return summary;
}

}  // namespace tolvane::engine
