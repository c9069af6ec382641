/*
 * Judges images and patches by size and CRC-32, and writes the CRC-32s that end a patch. An image
 * is held against both ends the patch names by whichEnd(), and check, apply and undo each turn its
 * answer into their own verdict or refusal. The patch itself is summed by ownCrcOf(), whose result
 * becomes either an exception or a Damaged verdict. Nothing is kept between calls: the ends and
 * CRC-32s come from the caller, and the answer goes back as a return value, an exception or a
 * result filled in.
 */
#include "engine/delta/CrcEnds.h"

#include <string>

#include "engine/delta/Crc32.h"
#include "engine/delta/PatchCursor.h"
#include "engine/delta/PatchWriter.h"
#include "engine/image/Images.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/ImageReader.h"
#include "engine/io/ReplacingFile.h"

namespace tolvane::engine {

// Both lists hold the source first and the target second, so a size and the CRC-32 at the same
// place belong to one file; changing the order of one means changing the other.
SourceClaim claimOf(const CrcEnds& ends) {
    SourceClaim claim;
    claim.sizes = {ends.sourceSize, ends.targetSize};
    claim.crcs = {ends.sourceCrc, ends.targetCrc};
    return claim;
}

// Size and CRC-32 must both match, so a file with the target's CRC-32 but another size is Neither.
// The source is tested first: for a patch whose two ends are equal the answer is Unpatched, and
// neither an apply nor an undo refuses the image as patched already.
CheckResult::State whichEnd(const CrcEnds& ends, std::int64_t size, std::uint32_t crc) {
    if (size == ends.sourceSize && crc == ends.sourceCrc) {
        return CheckResult::State::Unpatched;
    }
    if (size == ends.targetSize && crc == ends.targetCrc) {
        return CheckResult::State::Patched;
    }
    return CheckResult::State::Neither;
}

CheckResult checkByCrc(const std::filesystem::path& image, const CrcEnds& ends, ProgressObserver& progress) {
    return checkByCrc(image, engine::image::openImage(image), ends, progress);
}

CheckResult checkByCrc(const std::filesystem::path& image, const ImageReader& imageFile, const CrcEnds& ends,
                       ProgressObserver& progress) {
    // With a prefix of 0 the extra CRC-32 has no use here; the variable only gives the full
    // overload somewhere to put it.
    std::uint32_t prefixCrc = 0;
    return checkByCrc(image, imageFile, ends, progress, 0, prefixCrc);
}

CheckResult checkByCrc(const std::filesystem::path& image, const ImageReader& imageFile, const CrcEnds& ends,
                       ProgressObserver& progress, std::int64_t prefix, std::uint32_t& prefixCrc) {
    const std::int64_t size = imageFile.size();
    const FileCrcs crcs = crc32OfImageInBlocks(imageFile, prefix, &progress);
    const std::uint32_t crc = crcs.whole;
    // Set before the verdict, so the caller has the prefix's CRC-32 whichever end the image turns
    // out to be. A run stopped by `progress` throws in the read above and leaves it untouched.
    prefixCrc = crcs.prefix;
    CheckResult result;
    result.state = whichEnd(ends, size, crc);
    // What was found comes first, then what the source should have; the source's numbers stand
    // here even when the image is the target.
    result.crcs = CheckResult::Crcs{size, crc, ends.sourceSize, ends.sourceCrc};
    const std::string has = quoted(image) + " has " + std::to_string(size) + " bytes and the CRC-32 " + crcText(crc);
    switch (result.state) {
        case CheckResult::State::Unpatched:
            result.explanation = {has + ": it is the file the patch was made for (unpatched)."};
            break;
        case CheckResult::State::Patched:
            result.explanation = {has + ": it is the file the patch makes (already patched)."};
            break;
        case CheckResult::State::Neither:
            result.explanation = {has + ": it is neither the file the patch was made for nor the one it makes.",
                                  "The patch's source: " + std::to_string(ends.sourceSize) + " bytes, CRC-32 " +
                                      crcText(ends.sourceCrc) + "; its target: " + std::to_string(ends.targetSize) +
                                      " bytes, CRC-32 " + crcText(ends.targetCrc) + "."};
            break;
        case CheckResult::State::Damaged:  // the image's CRC-32 alone never says so
            break;
    }
    return result;
}

// Stops four bytes short of the end because a CRC-32 cannot cover itself: of a 100-byte patch,
// bytes 0 to 95 are summed. Each take() gives at most one block, a view into the cursor's buffer,
// so it is summed before the next take() can refill that buffer. The length must be at least 4.
std::uint32_t ownCrcOf(const File& patch, std::int64_t fileLength, const char* format) {
    PatchCursor cursor(patch, 0, fileLength - 4, format);
    Crc32 crc;
    while (!cursor.atEnd()) {
        crc.update(cursor.take(kBlockSize, "the patch"));
    }
    return crc.value();
}

// Compares as damagedByOwnCrc() does, but throws, for callers that cannot go on with a damaged
// patch; that one returns a verdict to report.
void refuseDamaged(const File& patch, std::int64_t fileLength, std::uint32_t stored, const char* format) {
    const std::uint32_t computed = ownCrcOf(patch, fileLength, format);
    if (computed != stored) {
        throw EngineError(std::string("The ") + format + " patch " + quoted(patch.path()) +
                          " is damaged: its bytes give the CRC-32 " + crcText(computed) + ", but it says " +
                          crcText(stored) + ".");
    }
}

// A frame from readCrcFrame() has passed its length check, so taking four bytes off its length
// cannot go below zero.
std::uint32_t ownCrcOf(const File& patch, const CrcFrame& frame) {
    return ownCrcOf(patch, frame.fileLength, frame.format);
}

void refuseDamaged(const File& patch, const CrcFrame& frame) {
    refuseDamaged(patch, frame.fileLength, frame.patchCrc, frame.format);
}

std::optional<CheckResult> damagedByOwnCrc(const File& patch, std::int64_t fileLength, std::uint32_t stored,
                                           const char* format) {
    const std::uint32_t computed = ownCrcOf(patch, fileLength, format);
    if (computed == stored) {
        return std::nullopt;
    }
    CheckResult result;
    result.state = CheckResult::State::Damaged;
    // Only the finding carries the two CRC-32s; the explanation and the image's own numbers stay
    // unset, as no image was looked at.
    result.findings = {{.kind = PatchFinding::Kind::OwnCrcFails, .stated = stored, .computed = computed}};
    return result;
}

// Three cases: an image that is already the target is refused at once; otherwise the first failed
// check refuses; with force, the target is let through too and failed checks become notes in
// `result`.
void settleSourceChecks(const ApplyOptions& options, const CrcEnds& ends, std::int64_t imageSize,
                        std::uint32_t imageCrc, std::uint32_t storedOwnCrc,
                        const std::function<std::uint32_t()>& ownCrc, ApplyResult& result) {
    if (!options.force && whichEnd(ends, imageSize, imageCrc) == CheckResult::State::Patched) {
        throw ApplyRefused(quoted(options.image) +
                               " is the file the patch makes: it is patched already. Nothing "
                               "was written (--force writes all the same).",
                           {});
    }
    // The order decides which failure the user is told of, since the first one throws. The patch's
    // own CRC-32 leads because the expected source size and CRC-32 are read from that patch and
    // mean little if it is damaged. Calling ownCrc() here, after the refusal above, spares reading
    // the patch for an image that is patched already.
    settleChecks(
        {crcCheck("patch CRC-32", storedOwnCrc, ownCrc()), sizeCheck("source size", ends.sourceSize, imageSize),
         crcCheck("source CRC-32", ends.sourceCrc, imageCrc)},
        options.force, result);
}

void refuseUndoFromOther(const std::filesystem::path& image, const CrcEnds& ends, std::int64_t size,
                         std::uint32_t crc) {
    switch (whichEnd(ends, size, crc)) {
        case CheckResult::State::Unpatched:
            return;
        case CheckResult::State::Patched:
            throw EngineError(quoted(image) +
                              " is the file the patch makes, not the one it was made for; the "
                              "undo patch is made from the unpatched file. No undo patch was written.");
        // whichEnd() does not return Damaged; it is listed to cover the state, and both cases go
        // on to the throw below.
        case CheckResult::State::Neither:
        case CheckResult::State::Damaged:
            break;
    }
    // The four numbers go along with the message, found before expected, so a catcher can use them
    // without parsing the text.
    throw NotTheSource(quoted(image) + " is not the file the patch was made for: it has " + std::to_string(size) +
                           " bytes and the CRC-32 " + crcText(crc) + ", the patch's source " +
                           std::to_string(ends.sourceSize) + " bytes and " + crcText(ends.sourceCrc) +
                           "; no undo patch was written.",
                       {size, crc, ends.sourceSize, ends.sourceCrc});
}

// Same test as refuseDamagedTarget(), but the message tells the user that no undo patch came of
// it. `made` is the CRC-32 of the patch's output, so that output must have been worked out first.
void refuseOtherOutput(const char* format, const std::filesystem::path& patch, std::uint32_t made, std::uint32_t said) {
    if (made != said) {
        throw EngineError(std::string("The ") + format + " patch " + quoted(patch) + " makes a file with the CRC-32 " +
                          crcText(made) + ", not the " + crcText(said) + " it says; no undo patch was written.");
    }
}

void refuseDamagedTarget(const char* format, const std::filesystem::path& patch, std::uint32_t made,
                         std::uint32_t said) {
    if (made != said) {
        throw EngineError(std::string("The ") + format + " patch " + quoted(patch) +
                          " is damaged: it makes a file with the CRC-32 " + crcText(made) + ", not the " +
                          crcText(said) + " it says.");
    }
}

// Writes the 12 bytes that readCrcFrame() reads back, in the same order. The patch's own CRC-32
// covers the two before it, so it is asked for only once they are written and finished; its own
// four bytes then need the second finish().
void finishWithCrcs(PatchWriter& out, std::uint32_t sourceCrc, std::uint32_t targetCrc) {
    out.littleEndian32(sourceCrc);
    out.littleEndian32(targetCrc);
    out.finish();
    out.littleEndian32(out.crc());
    out.finish();
}

void finishUndo(PatchWriter& out, ReplacingFile& undo, std::uint32_t sourceCrc, std::uint32_t targetCrc,
                UndoResult& result) {
    finishWithCrcs(out, sourceCrc, targetCrc);
    undo.flush();
    // Taken after the trailer, so the size includes its 12 bytes.
    result.undoSize = out.written();
}

bool isVerifiedSource(const std::filesystem::path& image, const ImageReader& reader, const CrcEnds& forward,
                      VerifyResult& result) {
    // The size is compared first, so an image of another length is turned down without being read
    // for its CRC-32.
    if (reader.size() != forward.sourceSize || crc32OfImage(reader, 0).whole != forward.sourceCrc) {
        result.difference = quoted(image) + " is not the file the source patch was made for.";
        return false;
    }
    return true;
}

// Compares the reverse patch's source with the forward patch's target, which are one file when the
// two patches belong together. A mismatch adds a note and leaves the rest of `result` as it was.
void noteOtherReverseSource(const CrcEnds& forward, const CrcEnds& backward, VerifyResult& result) {
    if (backward.sourceSize != forward.targetSize || backward.sourceCrc != forward.targetCrc) {
        result.notes.push_back("The reverse patch was not made for the file the source patch makes: its source is " +
                               std::to_string(backward.sourceSize) + " bytes, CRC-32 " + crcText(backward.sourceCrc) +
                               ".");
    }
}

}  // namespace tolvane::engine
