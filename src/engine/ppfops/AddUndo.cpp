/*
 * Builds a PPF 3.0 patch with undo data by comparing what the source patch writes with the bytes
 * the image holds. A first walk over the source measures where it writes and whether its records
 * ascend. Ascending records are then compared with the image directly, while others go through a
 * sort and an overlay first. Both ways feed differing bytes in ascending order to one cutter,
 * which joins neighbours into records for the writer. Sector code records, the trailing block and
 * the warnings follow, and the commit comes last, so a throw before it leaves the new patch out of
 * place.
 */
#include "engine/ppfops/AddUndo.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/image/Images.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/ImageReader.h"
#include "engine/io/ReplacingFile.h"
#include "engine/io/ScratchFile.h"
#include "engine/ops/SectorCheck.h"
#include "engine/ops/SectorCodes.h"
#include "engine/patch/PatchText.h"
#include "engine/ppf/OverlappingRecords.h"
#include "engine/ppf/PatchHeader.h"
#include "engine/ppf/PatchLayout.h"
#include "engine/ppf/RecordWalk.h"
#include "engine/ppfops/AddUndoSort.h"
#include "engine/ppfops/AddUndoWriter.h"

namespace tolvane::engine {

namespace {

constexpr std::int64_t k4GiB = std::int64_t{1} << 32;
constexpr std::int64_t kImagePiece = std::int64_t{1} << 18;

using addundo::LastWriterWins;
using addundo::PassProgress;
using addundo::Ppf30Writer;
using addundo::RecordCutter;
using addundo::SortEntry;
using addundo::stopped;
using addundo::trailerBlock;

void noBatches(const WalkBatch& /*batch*/) {}

// The image's bytes at ascending offsets, read ahead in pieces; zeros past its end.
class ImageCursor {
public:
    // Nothing is read here: with a length of 0 the first offset inside the image falls outside the
    // window and loads it.
    ImageCursor(ImageReader& image, std::int64_t size) : m_image(image), m_size(size) {}

    std::uint8_t at(std::int64_t offset) {
        if (offset >= m_size) {
            return 0;
        }
        // The new window starts at the offset asked for, not at a multiple of the piece size, and
        // is cut at the image's end: in an image of 300000 bytes, at(262144) loads 37856 bytes. An
        // offset before the window is still answered rightly, but costs another read, which is why
        // callers should ask in ascending order.
        if (offset < m_start || offset >= m_start + static_cast<std::int64_t>(m_length)) {
            m_buffer.resize(static_cast<std::size_t>(kImagePiece));
            m_start = offset;
            m_length = static_cast<std::size_t>(std::min(kImagePiece, m_size - offset));
            m_image.read(offset, std::span(m_buffer.data(), m_length));
        }
        return m_buffer[static_cast<std::size_t>(offset - m_start)];
    }

private:
    ImageReader& m_image;
    std::int64_t m_size;
    std::int64_t m_start = 0;
    std::size_t m_length = 0;
    std::vector<std::uint8_t> m_buffer;
};

}  // namespace

AddUndoSummary addUndo(const AddUndoJob& job, ProgressObserver& progress, const AddUndoSortLimits& limits) {
    File source = openOnce(job.sourceFile, job.source);
    ImageReader image = engine::image::openImage(openOnce(job.imageFile, job.image));
    const PpfPatch patch = readPatch(source);
    const PatchShape& shape = patch.shape;
    // Checked before the output is opened, since both inputs are still read while the new patch is
    // being written.
    refuseToOverwrite(job.output, "new patch", source, image);
    const PpfHeader& sourceHeader = patch.header;

    // Where the source writes, and whether its records come in ascending order without overlapping.
    TargetSpan span;
    // This walk needs no image bytes, so it gets no image and ignores the batches. Its callback
    // never stops it, so the result is not looked at. sortRecords relies on this walk having run,
    // because its own plain scan does not repeat the refusals.
    PpfRecordWalk(source, shape, nullptr)
        .run(
            [&](const PpfRecord& record) {
                span.add(record.target, static_cast<std::int64_t>(record.data.size()));
                return true;
            },
            noBatches);

    AddUndoSummary summary;
    summary.sourceVersion = shape.format.version;
    const std::int64_t imageSize = image.size();
    // PPF cannot shrink an image: the new patch grows it as the source does by writing its new last byte.
    const std::int64_t grownLast = span.end() > imageSize ? span.end() - 1 : -1;

    // Any nonzero type in a PPF 3.0 source becomes 1; sources of other versions count as type 0.
    // The type also decides where in the image the check block is read.
    const std::uint8_t imageType =
        shape.format.version == PpfVersion::Ppf30 && sourceHeader.ppf30Byte(ppf30::kImageTypeOffset) != 0 ? 1 : 0;
    const std::int64_t blockAt = imageType == 0 ? ppf30::kBinBlockImageOffset : ppf30::kGiBlockImageOffset;
    // The block must lie wholly inside the image. Otherwise the header is made shorter and its
    // block check byte stays 0.
    summary.checkBlock = imageSize >= blockAt + ppf::kCheckBlockSize;
    std::vector<std::uint8_t> header(
        static_cast<std::size_t>(summary.checkBlock ? ppf::kHeaderSize : constantsOf(PpfVersion::Ppf30).headerSize), 0);
    const std::string_view magic = constantsOf(PpfVersion::Ppf30).magic;
    std::memcpy(header.data(), magic.data(), magic.size());
    header[ppf::kEncodingOffset] = constantsOf(PpfVersion::Ppf30).encoding;
    std::copy(sourceHeader.description().begin(), sourceHeader.description().end(),
              header.begin() + ppf::kDescriptionOffset);
    header[ppf30::kImageTypeOffset] = imageType;
    header[ppf30::kBlockCheckOffset] = summary.checkBlock ? 1 : 0;
    header[ppf30::kUndoFlagOffset] = 1;
    if (summary.checkBlock) {
        image.read(blockAt,
                   std::span(header.data() + ppf::kCheckBlockOffset, static_cast<std::size_t>(ppf::kCheckBlockSize)));
    }

    // Declared first so that it is closed last: once the new patch is in place, a failed close can lose nothing.
    std::optional<ScratchFile> scratch;
    ReplacingFile output(job.output);
    // The writer starts at the header's length, so the first record follows directly, with or
    // without a check block.
    output.file().writeAt(0, header);
    Ppf30Writer writer(output.file(), static_cast<std::int64_t>(header.size()));
    ImageCursor keptBytes(image, imageSize);
    // The cutter asks for a kept byte only when a run would start at an offset whose low 32 bits
    // read as the trailer's start. A run at 0x47454240 then becomes a record at 0x4745423F, whose
    // first byte is the image's own in both the patched and the undo data.
    RecordCutter cutter(writer, [&](std::int64_t at) { return keptBytes.at(at); });
    // Without a check block this range is empty, so changesBlock stays false.
    const std::int64_t blockEnd = summary.checkBlock ? blockAt + ppf::kCheckBlockSize : blockAt;
    bool changesBlock = false;
    const auto change = [&](std::int64_t at, std::uint8_t patched, std::uint8_t original) {
        changesBlock = changesBlock || (at >= blockAt && at < blockEnd);
        cutter.byte(at, patched, original);
    };
    PassProgress passes(progress, shape);
    // One more than the record area's end, the same maximum that PassProgress caps its positions
    // at.
    progress.started(shape.recordAreaEnd + 1);

    if (span.ascending()) {
        // Every image byte is written by one record at most, so the records' own bytes are the patched image.
        const bool walked = PpfRecordWalk(source, shape, &image)
                                .run([&](const PpfRecord& record) { return passes.advanced(record, 0, 1); },
                                     [&](const WalkBatch& batch) {
                                         for (const WalkedRecord& item : batch.records) {
                                             const PpfRecord& record = item.record;
                                             for (std::size_t i = 0; i < item.image.size(); ++i) {
                                                 const std::int64_t at = record.target + static_cast<std::int64_t>(i);
                                                 // The grown image's last byte is kept even when it
                                                 // equals what stands for the image there. If a
                                                 // source takes an image from 1000 to 1200 bytes and
                                                 // ends in a zero, offset 1199 must still be written,
                                                 // or the patched image would come out too short.
                                                 if (record.data[i] != item.image[i] || at == grownLast) {
                                                     change(at, record.data[i], item.image[i]);
                                                 }
                                             }
                                         }
                                     });
        if (!walked) {
            stopped();
        }
    } else if (!span.empty()) {
        // Sorted by target through a scratch file beside the output, then laid over each other in file order.
        scratch.emplace(output.destination().parent_path(), output.destination().filename().string(), job.output);
        // A cursor apart from keptBytes, so that the cutter's look one byte back does not move
        // this one's window.
        ImageCursor original(image, imageSize);
        // The comparison comes after the overlay, so a byte that one record changes and a later
        // one puts back is dropped. For overlaps, take a record of 4 bytes at target 100 and a
        // later one in the file of 4 bytes at 102: 100 and 101 come from the first, 102 to 105
        // from the second.
        const auto emit = [&](std::int64_t at, std::uint8_t value) {
            const std::uint8_t before = original.at(at);
            if (value != before || at == grownLast) {
                change(at, value, before);
            }
        };
        LastWriterWins overlay;
        addundo::sortRecords(source, shape, *scratch, limits, passes, span.records(),
                             [&](const SortEntry& entry) { overlay.add(entry, emit); });
        // The overlay still holds the bytes from the last entry's target on; they must reach the
        // cutter before it is flushed.
        overlay.finish(emit);
    }
    // The last run is still in the cutter. Were the records counted before this, a change that
    // fits in one run would look like no change at all.
    cutter.flush();
    // Taken before the code records are added, so that those alone never make a patch count as
    // changing something.
    const bool changesSomething = writer.records() > 0;
    if (changesSomething && job.withEdc && isRawCdImage(image)) {
        // After the records of the change, so that they win where those write into codes too.
        summary.rawCd = true;
        SectorCodes codes(source, shape, false, image);
        std::int64_t lastSector = -1;
        codes.forEachRecord(addundo::kMaxRecord, [&](std::int64_t target, std::span<const std::uint8_t> original,
                                                     std::span<const std::uint8_t> fixed) {
            // Written past the cutter, since these records may go back to offsets below the last
            // one and their bytes already come in record-sized pieces.
            writer.record(target, fixed, original);
            ++summary.codeRecords;
            // Counts a sector when its number differs from the previous record's, so records of
            // one sector must come one after another: targets 7072 and 7080 both lie in sector 3
            // and count once.
            if (target / 2352 != lastSector) {
                lastSector = target / 2352;
                ++summary.codeSectors;
            }
        });
    }
    passes.finish();
    if (!changesSomething) {
        throw EngineError("The patch " + quoted(job.source) + " changes nothing on the image " + quoted(job.image) +
                          ": every byte it writes already holds that value there (is that the patched image?). "
                          "Nothing was written.");
    }

    if (shape.hasTrailer) {
        // The block stores the text's length in two bytes, so longer text is cut here and a
        // warning tells of it.
        const std::int64_t length = std::min(shape.trailerTextLength, ppf30::kMaxTrailerText);
        if (shape.trailerTextLength > length) {
            summary.warnings.push_back("the trailing text of " + quoted(job.source) + " is " +
                                       std::to_string(shape.trailerTextLength) +
                                       " bytes long, more than a PPF 3.0 patch holds; only its first " +
                                       std::to_string(length) + " bytes were kept.");
        }
        std::vector<std::uint8_t> text(static_cast<std::size_t>(length));
        source.readExactlyAt(shape.trailerTextOffset(), text);
        writer.append(trailerBlock(text));
    } else if (writer.endsLikeTrailer()) {
        // An empty block, so that no applier takes the last record's bytes for one.
        writer.append(trailerBlock({}));
    }
    if (grownLast >= 0) {
        summary.warnings.push_back("the patch makes the image longer (" + std::to_string(imageSize) + " to " +
                                   std::to_string(span.end()) +
                                   " bytes); undoing the new patch puts back the bytes it changes, but no PPF "
                                   "patch can make the image shorter again.");
    }
    if (changesBlock) {
        summary.warnings.push_back("the patch changes bytes of the check block (image offsets " + hex(blockAt) + ".." +
                                   hex(blockEnd - 1) +
                                   "), which the new patch holds as they were before patching; appliers that "
                                   "compare the block with the image before undoing will refuse to undo it on the "
                                   "patched image.");
    }
    // The highest target covers the sector code records too, as the writer tracks it for every
    // record it is given.
    if (writer.highestTarget() >= k4GiB) {
        summary.warnings.push_back(
            "the new patch writes at offsets of 4 GiB or more, which some PPF readers cut "
            "to their low 32 bits.");
    }
    // Bytes still in the writer's buffer have to reach the file before the commit puts it in
    // place.
    writer.flush();
    summary.records = writer.records();
    summary.dataBytes = writer.dataBytes();
    summary.fileSize = writer.end();
    output.commit();
    return summary;
}

}  // namespace tolvane::engine
