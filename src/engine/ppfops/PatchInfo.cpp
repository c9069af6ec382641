/*
 * Gathers what a patch file tells about itself without an image: its header fields, the number and
 * reach of its records, its trailer text, and warnings where appliers may read it differently. The
 * header is copied first; a walk without an image then fills the counts, and the warnings that
 * rest on those counts are worded after it. Warnings therefore come in a fixed order: header, undo
 * data, empty records, far targets.
 */
#include "engine/ppfops/PatchInfo.h"

#include <algorithm>
#include <vector>

#include "engine/io/File.h"
#include "engine/patch/PatchText.h"
#include "engine/ppf/PatchLayout.h"
#include "engine/ppf/RecordWalk.h"
#include "engine/ppf/UndoDataNote.h"

namespace tolvane::engine {

namespace {

// Two emulators read only the low 32 bits of a PPF 3.0 offset.
constexpr std::int64_t kFarTarget = std::int64_t{1} << 32;

std::uint8_t expectedEncoding(PpfVersion version) {
    return constantsOf(version).encoding;
}

// Takes the encoding from info, not from the header, so the caller has to fill that field first.
// It only adds warnings and never refuses a patch.
void warnAboutHeader(const PpfHeader& header, PpfPatchInfo& info) {
    const PpfPatchFormat& format = header.format();
    if (info.encoding != expectedEncoding(format.version)) {
        info.warnings.push_back("The encoding byte (header byte 5) is " + std::to_string(info.encoding) + ", but a " +
                                format.name() + " patch has " + std::to_string(expectedEncoding(format.version)) +
                                ": appliers that tell the version by that byte, or want it to agree with the "
                                "signature, read this patch differently or refuse it.");
    }
    // The flag bytes read below belong to the PPF 3.0 header, so for other versions the encoding
    // byte is all there is to check.
    if (format.version != PpfVersion::Ppf30) {
        return;
    }
    // Each last text finishes the sentence "Tolvane reads it ...", so it has to agree with how the
    // layout treats values above 1. An undo byte of 2, for example, is reported as read "as set".
    const struct {
        std::int64_t offset;
        const char* field;
        std::string readAs;
    } flags[] = {
        {ppf30::kImageTypeOffset, "image type",
         "as GI, so that the check block comes from image offset " + hex(ppf30::kGiBlockImageOffset)},
        {ppf30::kBlockCheckOffset, "block check", "as set, so that a check block follows the first 60 bytes"},
        {ppf30::kUndoFlagOffset, "undo data", "as set, so that each record carries undo bytes"},
    };
    for (const auto& flag : flags) {
        const std::uint8_t value = header.ppf30Byte(flag.offset);
        if (value > 1) {
            info.warnings.push_back(
                "Header byte " + std::to_string(flag.offset) + " (" + flag.field + ") is " + std::to_string(value) +
                ", neither 0 nor 1: appliers disagree on what that means; Tolvane reads it " + flag.readAs + ".");
        }
    }
    const std::uint8_t unused = header.ppf30Byte(ppf30::kUnusedOffset);
    if (unused != 0) {
        info.warnings.push_back("Header byte 59 (unused) is " + std::to_string(unused) + ", not 0.");
    }
}

}  // namespace

PpfPatchInfo readPatchInfo(const std::filesystem::path& path) {
    const File patch = File::openForReading(path);
    const PpfPatch model = readPatch(patch);
    const PpfHeader& header = model.header;
    const PatchShape& shape = model.shape;
    const PpfPatchFormat& format = shape.format;

    PpfPatchInfo info;
    info.signature = header.signatureText();
    info.encoding = header.encoding();
    info.version = format.version;
    info.description = patchText(header.description());
    info.stamped = header.stamped();
    if (format.namesImageSize) {
        info.imageSize = header.imageSize();
    }
    const auto block = header.checkBlock();
    info.hasCheckBlock = format.hasCheckBlock;
    // all_of() is true for an empty range, so without this test a patch that carries no check
    // block would be reported as having a blank one.
    if (format.hasCheckBlock) {
        info.checkBlockBlank = std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; });
        info.checkBlockImageOffset = format.checkBlockImageOffset;
    }
    if (format.version == PpfVersion::Ppf30) {
        info.imageType = header.ppf30Byte(ppf30::kImageTypeOffset);
        info.blockCheck = header.ppf30Byte(ppf30::kBlockCheckOffset);
        info.undoFlag = header.ppf30Byte(ppf30::kUndoFlagOffset);
        info.unusedByte = header.ppf30Byte(ppf30::kUnusedOffset);
    }
    info.undoData = format.undoData;
    info.fileLength = shape.fileLength;
    warnAboutHeader(header, info);
    if (info.undoData) {
        info.warnings.emplace_back(kUndoDataHeldNote);
    }

    TargetSpan span;
    std::int64_t firstEmpty = -1;
    std::int64_t firstFar = -1;
    std::int64_t firstFarTarget = 0;
    // There is no image to compare with, so all the work is done in the record callback and the
    // batch callback stays empty. Negative targets are let through to be counted, where the image
    // check refuses them.
    PpfRecordWalk(patch, shape, nullptr)
        .passNegativeTargets()
        .run(
            [&](const PpfRecord& record) {
                const auto length = static_cast<std::int64_t>(record.data.size());
                ++info.records;
                info.dataBytes += length;
                // Every record falls into one of three groups: empty, negative target, or part of
                // the span. Only the last group shapes the lowest and highest targets, so a stray
                // negative offset cannot distort them.
                if (length == 0) {
                    if (info.emptyRecords++ == 0) {
                        firstEmpty = record.offset;
                    }
                } else if (record.target < 0) {
                    ++info.negativeTargets;
                } else {
                    span.add(record.target, length);
                    // The count goes up only once the first test has passed. A target of
                    // 4294967296 is counted, one of 4294967295 is not.
                    if (record.target >= kFarTarget && info.farTargets++ == 0) {
                        firstFar = record.offset;
                        firstFarTarget = record.target;
                    }
                }
                return true;
            },
            [](const WalkBatch&) {});
    // With no usable record the span has no lowest or highest target, so those fields keep their
    // initial values and no overlap is searched for.
    if (!span.empty()) {
        info.lowestTarget = span.lowestTarget();
        info.highestTarget = span.highestTarget();
        info.highestEnd = span.end();
        info.overlap = findOverlap(patch, shape, span);
    }
    if (format.version == PpfVersion::Ppf10 && info.emptyRecords > 0) {
        info.warnings.push_back(
            std::to_string(info.emptyRecords) + (info.emptyRecords == 1 ? " record has" : " records have") +
            " a count of 0 (the first at " + describePatchPosition(firstEmpty) +
            "). Tolvane reads each as an empty 5-byte record, as appliers do; the PPF 1.0 format text describes a "
            "run there instead (a data byte and a repeat count follow), which the patch's maker may have meant.");
    }
    if (info.farTargets > 0) {
        info.warnings.push_back(
            std::to_string(info.farTargets) + (info.farTargets == 1 ? " record writes" : " records write") +
            " at image offsets of 2^32 (4 GiB) or more (the first at " + describePatchPosition(firstFar) +
            ", target offset " + std::to_string(firstFarTarget) +
            "): two emulators use only the low 32 bits of an offset and would write those bytes elsewhere.");
    }

    if (shape.hasTrailer) {
        info.hasTrailer = true;
        info.trailerLength = shape.trailerTextLength;
        // Caps both the buffer and the read, so a huge trailer costs no more than the limit.
        // trailerLength still gives the full length; with a limit of 1000, a text of 1500 bytes
        // would show 1000 and set trailerCut.
        const std::int64_t shown = std::min(shape.trailerTextLength, kMaxTrailerText);
        std::vector<std::uint8_t> text(static_cast<std::size_t>(shown));
        patch.readExactlyAt(shape.trailerTextOffset(), text);
        info.trailerText = patchText(text);
        info.trailerCut = shown < shape.trailerTextLength;
    }
    return info;
}

}  // namespace tolvane::engine
