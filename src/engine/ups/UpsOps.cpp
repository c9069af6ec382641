/*
 * Describes, applies, undoes, checks and verifies UPS patches, whose hunks are XOR bytes laid out
 * by file position. Operations that take an image identify it by size and CRC-32 against the sizes
 * and CRCs in the patch's header. Those that work through its contents then go front to back in
 * blocks: read the image, fill the XOR bytes for the same stretch, combine the two. UpsHunks only
 * moves forward, so the offsets must ascend, and finish() must follow the loop to read the hunks
 * that lie beyond its last block.
 */
#include "engine/ups/UpsOps.h"

#include <algorithm>
#include <vector>

#include "engine/delta/Crc32.h"
#include "engine/delta/PatchWriter.h"
#include "engine/delta/TargetStore.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/ImageReader.h"
#include "engine/io/ReplacingFile.h"

namespace tolvane::engine {

namespace {

// Stops four bytes early because the patch CRC is the last field and cannot cover itself: in a
// 100-byte patch, bytes 0 to 95 are hashed. The header must come from readUpsHeader, which has
// already refused files too short for this subtraction.
std::uint32_t patchCrcOf(const File& patch, const UpsHeader& header) {
    PatchCursor cursor(patch, 0, header.fileLength - 4, "UPS");
    Crc32 crc;
    while (!cursor.atEnd()) {
        crc.update(cursor.take(kBlockSize, "the patch"));
    }
    return crc.value();
}

// Serves writeUpsUndo and verifyUps, which have no way to go on with a damaged patch. applyUps
// hands the same CRC to settleChecks instead, where options.force has a say.
void refuseDamaged(const File& patch, const UpsHeader& header) {
    const std::uint32_t computed = patchCrcOf(patch, header);
    if (computed != header.patchCrc) {
        throw EngineError("The UPS patch " + quoted(patch.path()) + " is damaged: its bytes give the CRC-32 " +
                          crcText(computed) + ", but it says " + crcText(header.patchCrc) + ".");
    }
}

// XOR undoes itself, so the same loop patches and unpatches. `with` must be at least as long as
// `bytes`; the extra is ignored, which lets callers pass the whole xors buffer for a short last
// block.
void xorInto(std::span<std::uint8_t> bytes, std::span<const std::uint8_t> with) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] ^= with[i];
    }
}

// Needs at < end, which the loops test before each call: a negative difference would turn into a
// huge size_t. With 10 bytes left and a larger kBlockSize, the result is 10.
std::size_t blockAt(std::int64_t at, std::int64_t end) {
    return static_cast<std::size_t>(std::min<std::int64_t>(end - at, static_cast<std::int64_t>(kBlockSize)));
}

}  // namespace

UpsInfo describeUps(const std::filesystem::path& patch, ProgressObserver& progress) {
    const File file = File::openForReading(patch);
    UpsInfo info;
    info.header = readUpsHeader(file);
    // A mismatch is not an error here: the computed CRC goes beside the header's own, and the
    // caller can compare them.
    info.computedPatchCrc = patchCrcOf(file, info.header);
    progress.started(info.header.hunksEnd);
    UpsHunks hunks(file, info.header);
    // With no fill() before it, finish() walks the whole hunk area, so the counts taken below are
    // complete and a malformed hunk fails here.
    hunks.finish();
    advanceOrStop(progress, info.header.hunksEnd);
    info.hunks = hunks.hunks();
    info.xorBytes = hunks.xorBytes();
    return info;
}

ApplyResult applyUps(const ApplyOptions& options, ProgressObserver& progress) {
    const File patch = File::openForReading(options.patch);
    const UpsHeader header = readUpsHeader(patch);
    File image = File::openForReading(options.image);
    if (!options.output.empty()) {
        refuseToOverwrite(options.output, "patched copy", patch, image);
    }
    ApplyResult result;
    result.sizeBefore = image.size();
    const std::uint32_t imageCrc = crc32OfFile(image);
    // The size is compared too, since it is known already and a CRC-32 alone can match by chance.
    const bool isSource = result.sizeBefore == header.sourceSize && imageCrc == header.sourceCrc;
    // Testing !isSource first matters when a patch's source and target are the same file: such an
    // image is still accepted rather than reported as patched already.
    if (!isSource && !options.force && result.sizeBefore == header.targetSize && imageCrc == header.targetCrc) {
        throw ApplyRefused(quoted(options.image) +
                               " is the file the patch makes: it is patched already. Nothing "
                               "was written (--force writes all the same).",
                           {});
    }
    // These checks come before the output is opened. With force they are still made and handed on
    // with `result`, so a forced run goes through the same comparisons.
    settleChecks({crcCheck("patch CRC-32", header.patchCrc, patchCrcOf(patch, header)),
                  sizeCheck("source size", header.sourceSize, result.sizeBefore),
                  crcCheck("source CRC-32", header.sourceCrc, imageCrc)},
                 options.force, result);

    // An empty options.output means patching in place: the destination is then the image itself.
    ReplacingFile out(options.output.empty() ? options.image : options.output);
    SpoolTarget target(out.file());
    // `image` is moved from here on, so its size and CRC have to be taken above.
    ImageReader source(std::move(image));
    UpsHunks hunks(patch, header);
    std::vector<std::uint8_t> bytes(kBlockSize);
    std::vector<std::uint8_t> xors(kBlockSize);
    progress.started(header.targetSize);
    // Only the target's length is produced. If the source is longer, its tail is never read: a
    // source of 10 bytes and a target of 8 give one read of 8.
    for (std::int64_t at = 0; at < header.targetSize;) {
        const std::size_t n = blockAt(at, header.targetSize);
        // Bytes past the source's end read as zeros.
        source.read(at, std::span(bytes).first(n));
        hunks.fill(at, std::span(xors).first(n));
        xorInto(std::span(bytes).first(n), xors);
        target.append(std::span(bytes).first(n));
        at += static_cast<std::int64_t>(n);
        advanceOrStop(progress, at);
    }
    // Hunks may reach past the target when the source is longer, and a closing zero may sit just
    // after the last byte. Reading them here still catches a malformed tail and makes the hunk
    // count complete.
    hunks.finish();
    target.finish();
    // Has to stand before commit(), so that a wrong result is refused while the destination is
    // still untouched.
    settleChecks({crcCheck("target CRC-32", header.targetCrc, target.crc())}, options.force, result);
    out.commit();
    result.sizeAfter = target.size();
    result.pieces = hunks.hunks();
    return result;
}

UndoResult writeUpsUndo(const UndoOptions& options, ReplacingFile& undo, ProgressObserver& progress) {
    const File patch = File::openForReading(options.patch);
    const UpsHeader header = readUpsHeader(patch);
    const File image = File::openForReading(options.image);
    // The undo file is opened by the caller, so the clash with the patch or the image is tested on
    // its destination, before anything is written to it.
    refuseToOverwrite(undo.destination(), "undo patch", patch, image);
    refuseDamaged(patch, header);
    UndoResult result;
    result.originalSize = image.size();
    result.patchedSize = header.targetSize;
    const std::uint32_t originalCrc = crc32OfFile(image);
    // There is no force here: an undo made from another file would carry wrong bytes past the
    // patched end and CRCs that do not belong to it.
    const bool isSource = result.originalSize == header.sourceSize && originalCrc == header.sourceCrc;
    if (!isSource && result.originalSize == header.targetSize && originalCrc == header.targetCrc) {
        throw EngineError(quoted(options.image) +
                          " is the file the patch makes, not the one it was made for; the "
                          "undo patch is made from the unpatched file. No undo patch was written.");
    }
    if (!isSource) {
        throw EngineError(quoted(options.image) + " is not the file the patch was made for: it has " +
                          std::to_string(result.originalSize) + " bytes and the CRC-32 " + crcText(originalCrc) +
                          ", the patch's source " + std::to_string(header.sourceSize) + " bytes and " +
                          crcText(header.sourceCrc) + "; no undo patch was written.");
    }

    PatchWriter out(undo.file());
    out.write(std::span(reinterpret_cast<const std::uint8_t*>(kUpsMagic), 4));
    // The sizes go in swapped, target first, because the undo's source is the patched file.
    out.number(header.targetSize);
    out.number(header.sourceSize);
    UpsHunkWriter writer(out, options.log, result);
    UpsHunks hunks(patch, header);
    ImageReader original(File::openForReading(options.image));
    Crc32 patchedCrc;
    std::vector<std::uint8_t> bytes(kBlockSize);
    std::vector<std::uint8_t> xors(kBlockSize);
    // Covers the longer of the two files. When the patch shrinks the file, the undo must restore
    // the bytes beyond the patched end; when it grows it, the XOR bytes out there still have to be
    // read to compute the patched CRC.
    const std::int64_t end = std::max(header.sourceSize, header.targetSize);
    progress.started(end);
    for (std::int64_t at = 0; at < end;) {
        const std::size_t n = blockAt(at, end);
        const auto block = std::span(bytes).first(n);
        const auto xor_ = std::span(xors).first(n);
        original.read(at, block);
        hunks.fill(at, xor_);
        // Past the patched end the patched file reads as zeros, so the undo's XOR there is the original itself.
        for (std::size_t i = 0; i < n; ++i) {
            if (at + static_cast<std::int64_t>(i) >= header.targetSize) {
                xor_[i] = block[i];
            }
        }
        // Counts the bytes of this block that belong to the patched file. With a target size of 8
        // and a 10-byte block at 0 it is 8; for a block starting past the target, the clamp turns
        // the negative difference into 0.
        const std::size_t inPatched =
            static_cast<std::size_t>(std::clamp<std::int64_t>(header.targetSize - at, 0, static_cast<std::int64_t>(n)));
        // The writer takes the XOR bytes themselves. Zeros are fed as well, since they are what
        // closes a hunk.
        writer.feed(at, xor_);
        // Turns the original's block into the patched one, so the target CRC can be computed
        // without writing the patched file anywhere.
        xorInto(block, xor_);
        patchedCrc.update(block.first(inPatched));
        at += static_cast<std::int64_t>(n);
        advanceOrStop(progress, at);
    }
    hunks.finish();
    writer.finish();
    // Catches a patch whose own CRC is right but whose hunks do not give the target it names. It
    // runs before the CRCs are written, so no finished undo comes of it.
    if (patchedCrc.value() != header.targetCrc) {
        throw EngineError("The UPS patch " + quoted(options.patch) + " makes a file with the CRC-32 " +
                          crcText(patchedCrc.value()) + ", not the " + crcText(header.targetCrc) +
                          " it says; no undo patch was written.");
    }
    out.littleEndian32(header.targetCrc);
    out.littleEndian32(header.sourceCrc);
    out.finish();
    // The patch CRC covers all that precedes it, the two file CRCs included, just as patchCrcOf
    // reads it back. It must therefore be taken after them and written last.
    out.littleEndian32(out.crc());
    out.finish();
    undo.flush();
    result.undoSize = out.written();
    return result;
}

CheckResult checkUps(const std::filesystem::path& patch, const std::filesystem::path& image,
                     ProgressObserver& progress) {
    const File patchFile = File::openForReading(patch);
    const UpsHeader header = readUpsHeader(patchFile);
    const File imageFile = File::openForReading(image);
    const std::int64_t size = imageFile.size();
    const std::uint32_t crc = crc32OfFile(imageFile, &progress);
    CheckResult result;
    const std::string has = quoted(image) + " has " + std::to_string(size) + " bytes and the CRC-32 " + crcText(crc);
    // The source is tested first, so when source and target are the same file the answer is
    // unpatched. If neither pair matches, result.state keeps its initial value.
    if (size == header.sourceSize && crc == header.sourceCrc) {
        result.state = CheckResult::State::Unpatched;
        result.explanation = {has + ": it is the file the patch was made for (unpatched)."};
    } else if (size == header.targetSize && crc == header.targetCrc) {
        result.state = CheckResult::State::Patched;
        result.explanation = {has + ": it is the file the patch makes (already patched)."};
    } else {
        result.explanation = {has + ": it is neither the file the patch was made for nor the one it makes.",
                              "The patch's source: " + std::to_string(header.sourceSize) + " bytes, CRC-32 " +
                                  crcText(header.sourceCrc) + "; its target: " + std::to_string(header.targetSize) +
                                  " bytes, CRC-32 " + crcText(header.targetCrc) + "."};
    }
    return result;
}

VerifyResult verifyUps(const std::filesystem::path& source, const std::filesystem::path& reverse,
                       const std::filesystem::path& image, ProgressObserver& progress) {
    const File sourcePatch = File::openForReading(source);
    const File reversePatch = File::openForReading(reverse);
    const UpsHeader forward = readUpsHeader(sourcePatch);
    const UpsHeader backward = readUpsHeader(reversePatch);
    // Damage to either patch throws, while an image that does not fit or bytes that differ come
    // back as result.difference.
    refuseDamaged(sourcePatch, forward);
    refuseDamaged(reversePatch, backward);
    File imageFile = File::openForReading(image);
    VerifyResult result;
    const std::int64_t size = imageFile.size();
    // The size goes first so that a wrong length is settled without reading the file for its CRC.
    if (size != forward.sourceSize || crc32OfFile(imageFile) != forward.sourceCrc) {
        result.difference = quoted(image) + " is not the file the source patch was made for.";
        return result;
    }
    // Only a note: the verdict rests on the bytes compared below, not on what the reverse patch
    // says about its source.
    if (backward.sourceSize != forward.targetSize || backward.sourceCrc != forward.targetCrc) {
        result.notes.push_back("The reverse patch was not made for the file the source patch makes: its source is " +
                               std::to_string(backward.sourceSize) + " bytes, CRC-32 " + crcText(backward.sourceCrc) +
                               ".");
    }
    // Both patches are XORs by position, so the two run side by side over one read of the image.
    UpsHunks there(sourcePatch, forward);
    UpsHunks back(reversePatch, backward);
    ImageReader original(std::move(imageFile));
    std::vector<std::uint8_t> bytes(kBlockSize);
    std::vector<std::uint8_t> image0(kBlockSize);
    std::vector<std::uint8_t> xors(kBlockSize);
    // Takes in the reverse patch's target too, which may be longer than both sizes in the source
    // patch.
    const std::int64_t end = std::max({forward.sourceSize, forward.targetSize, backward.targetSize});
    progress.started(end);
    for (std::int64_t at = 0; at < end;) {
        const std::size_t n = blockAt(at, end);
        const auto block = std::span(bytes).first(n);
        original.read(at, block);
        // `bytes` is patched and unpatched in place, so the original block is kept aside to
        // compare with.
        std::copy(block.begin(), block.end(), image0.begin());
        there.fill(at, std::span(xors).first(n));
        xorInto(block, xors);
        for (std::size_t i = 0; i < n; ++i) {
            // The patched file ends at forward.targetSize, and the reverse patch would read zeros
            // from there on. Leaving the XOR result in place would hand it bytes that the patched
            // file does not have.
            if (at + static_cast<std::int64_t>(i) >= forward.targetSize) {
                block[i] = 0;
            }
        }
        back.fill(at, std::span(xors).first(n));
        xorInto(block, xors);
        // Compares only positions that both files have. With an image of 10 bytes and an undone
        // file of 8, the first 8 are compared and the size test after the loop reports the rest.
        const auto compared = static_cast<std::size_t>(
            std::clamp<std::int64_t>(std::min(size, backward.targetSize) - at, 0, static_cast<std::int64_t>(n)));
        const auto mismatch =
            std::mismatch(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(compared), image0.begin());
        if (mismatch.first != block.begin() + static_cast<std::ptrdiff_t>(compared)) {
            // The index within the block plus `at` gives the file offset: a mismatch at index 3 of
            // a block starting at 4096 is reported as 4099.
            result.difference = "The undone file first differs from " + quoted(image) + " at " +
                                offsetText(at + (mismatch.first - block.begin())) + ".";
            return result;
        }
        result.bytes += static_cast<std::int64_t>(compared);
        at += static_cast<std::int64_t>(n);
        advanceOrStop(progress, at);
    }
    there.finish();
    back.finish();
    // Reached only when all shared bytes agree, so a difference in content is reported ahead of
    // one in length.
    if (backward.targetSize != size) {
        result.difference = "The undone file has " + std::to_string(backward.targetSize) + " bytes, " + quoted(image) +
                            " " + std::to_string(size) + ".";
        return result;
    }
    result.undoes = true;
    return result;
}

}  // namespace tolvane::engine
