#include "engine/ups/UpsOps.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/delta/Crc32.h"
#include "engine/delta/CrcEnds.h"
#include "engine/delta/PatchWriter.h"
#include "engine/delta/TargetStore.h"
#include "engine/image/Images.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/ImageReader.h"
#include "engine/io/ReplacingFile.h"
#include "engine/patch/ByteRuns.h"

namespace tolvane::engine {

namespace {

// XOR undoes itself, so the same loop patches and unpatches. `with` must be at least as long as
// `bytes`; the extra is ignored, which lets callers pass the whole xors buffer for a short last
// block.
void xorInto(std::span<std::uint8_t> bytes, std::span<const std::uint8_t> with) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] ^= with[i];
    }
}

// What the hunks alone say of the file the patch makes: how far they reach, the CRC-32 of their XOR bytes over
// the target's length and, where the target is no shorter than the file they are laid over (of `size` bytes and
// the CRC-32 `crc`), the target's CRC-32. Fails on hunks that do not hold together.
struct UpsMade {
    std::int64_t reach = 0;
    std::uint32_t xors = 0;
    std::optional<std::uint32_t> crc;
};

// The CRC-32 of the target, from that of the first targetSize bytes of the file the hunks are laid over (read as
// going on in zeros) and that of the hunks' XOR bytes. The CRC-32 is affine: crc(a ^ b) = crc(a) ^ crc(b) ^
// crc(zeros) over one length. So a header's target size, however large, is held to its CRC-32 in the time the
// patch takes to read, before anything is written.
std::uint32_t madeOver(const UpsHeader& header, std::uint32_t laidOver, std::uint32_t xors) {
    Crc32 zeros;
    zeros.zeros(header.targetSize);
    return laidOver ^ xors ^ zeros.value();
}

UpsMade madeBy(const File& patch, const UpsHeader& header, std::int64_t size, std::uint32_t crc) {
    UpsHunks hunks(patch, header);
    UpsMade made{0, hunks.xorCrc(header.targetSize), std::nullopt};
    made.reach = hunks.reach();
    if (header.targetSize >= size) {
        Crc32 padded(crc);
        padded.zeros(header.targetSize - size);
        made.crc = madeOver(header, padded.value(), made.xors);
    }
    return made;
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
    info.computedPatchCrc = ownCrcOf(file, info.header);
    progress.started(info.header.hunksEnd);
    UpsHunks hunks(file, info.header);
    hunks.finish();
    advanceOrStop(progress, info.header.hunksEnd);
    info.hunks = hunks.hunks();
    info.xorBytes = hunks.xorBytes();
    return info;
}

ApplyResult applyUps(const ApplyOptions& options, ProgressObserver& progress) {
    const File patch = openOnce(options.patchFile, options.patch);
    const UpsHeader header = readUpsHeader(patch);
    ImageReader image = engine::image::openImage(openOnce(options.imageFile, options.image));
    if (!options.output.empty()) {
        refuseToOverwrite(options.output, "patched copy", patch, image);
    }
    ApplyResult result;
    result.sizeBefore = image.size();
    const std::uint32_t imageCrc = crc32OfImage(image, 0).whole;
    settleSourceChecks(
        options, crcEndsOf(header), result.sizeBefore, imageCrc, header.patchCrc,
        [&] { return ownCrcOf(patch, header); }, result);
    // A target the hunks cannot make is refused before the output is started; --force leaves it to the check at
    // the end, which then says the same.
    const UpsMade made = madeBy(patch, header, result.sizeBefore, imageCrc);
    if (made.crc && !options.force) {
        settleChecks({crcCheck("target CRC-32", header.targetCrc, *made.crc)}, false, result);
    }

    ApplyDestination out(options, header.targetSize);
    SpoolTarget target(out.file());
    ImageReader& source = image;
    UpsHunks hunks(patch, header);
    std::vector<std::uint8_t> bytes(kBlockSize);
    std::vector<std::uint8_t> xors(kBlockSize);
    progress.started(header.targetSize);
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
    hunks.finish();
    target.finish();
    settleChecks({crcCheck("target CRC-32", header.targetCrc, target.crc())}, options.force, result);
    out.commit();
    result.sizeAfter = target.size();
    result.pieces = hunks.hunks();
    return result;
}

UndoResult writeUpsUndo(const UndoOptions& options, ReplacingFile& undo, ProgressObserver& progress) {
    const File patch = openOnce(options.patchFile, options.patch);
    const UpsHeader header = readUpsHeader(patch);
    ImageReader original =
        engine::image::openImage(openOnce(options.imageFile, options.image), ImageReader::Access::PositionedReads);
    refuseToOverwrite(undo.destination(), "undo patch", patch, original);
    refuseDamaged(patch, header);
    UndoResult result;
    result.originalSize = original.size();
    result.patchedSize = header.targetSize;
    const FileCrcs originalCrcs = crc32OfImage(original, header.targetSize);
    refuseUndoFromOther(options.image, crcEndsOf(header), result.originalSize, originalCrcs.whole);
    const UpsMade made = madeBy(patch, header, result.originalSize, originalCrcs.whole);
    if (made.crc) {
        refuseOtherOutput("UPS", options.patch, *made.crc, header.targetCrc);
    }

    PatchWriter out(undo.file());
    out.write(std::span(reinterpret_cast<const std::uint8_t*>(kUpsMagic), 4));
    if (options.fixedDisc != nullptr) {
        // The undo of the patched disc whose codes were made again: its XOR bytes from that disc and the original,
        // which the patch's hunks say nothing of where the codes changed.
        const File& fixed = *options.fixedDisc;
        result.patchedSize = fixed.size();
        out.number(result.patchedSize);
        out.number(header.sourceSize);
        UpsHunkWriter writer(out, options.log, result);
        const std::int64_t end = std::max(result.patchedSize, result.originalSize);
        progress.started(end);
        Crc32 fixedCrc;
        std::vector<std::uint8_t> from(kBlockSize);
        std::vector<std::uint8_t> to(kBlockSize);
        for (std::int64_t at = 0; at < end;) {
            const std::size_t n = blockAt(at, end);
            const auto inFixed = std::span(from).first(n);
            const auto inOriginal = std::span(to).first(n);
            std::fill(inFixed.begin(), inFixed.end(), std::uint8_t{0});
            std::fill(inOriginal.begin(), inOriginal.end(), std::uint8_t{0});
            fixedCrc.update(inFixed.first(fixed.readAt(at, inFixed)));
            if (at < result.originalSize) {
                original.read(at, inOriginal.first(blockAt(at, result.originalSize)));
            }
            for (std::size_t i = 0; i < n; ++i) {
                inFixed[i] ^= inOriginal[i];
            }
            writer.feed(at, inFixed);
            at += static_cast<std::int64_t>(n);
            advanceOrStop(progress, at);
        }
        writer.finish();
        finishUndo(out, undo, fixedCrc.value(), header.sourceCrc, result);
        return result;
    }
    out.number(header.targetSize);
    out.number(header.sourceSize);
    UpsHunkWriter writer(out, options.log, result);
    UpsHunks hunks(patch, header);
    // Within the patched file's size the undo's XOR bytes are the patch's own, so only the hunks are read there
    // and the patched file's CRC-32 comes from the original's and theirs. Past the original's end the patched bytes
    // are the XOR bytes themselves; past the patched file's end (a patch that shortens) the undo's XOR bytes are
    // the original's, which the patched file reads as zeros.
    const std::int64_t common = std::min(result.originalSize, header.targetSize);
    Crc32OfChanges changes;
    Crc32 tail;  // of the patched bytes past `common`
    const auto take = [&](std::int64_t at, std::span<const std::uint8_t> xor_) {
        writer.feed(at, xor_);
        const auto inCommon =
            static_cast<std::size_t>(std::clamp<std::int64_t>(common - at, 0, static_cast<std::int64_t>(xor_.size())));
        changes.add(at, xor_.first(inCommon));
        tail.update(xor_.subspan(inCommon));
    };
    // A hunk's XOR bytes are read a small stretch at a time: most hunks are short.
    constexpr std::size_t kStretch = 256;
    std::vector<std::uint8_t> bytes(kBlockSize);
    const std::int64_t end = std::max(header.sourceSize, header.targetSize);
    progress.started(end);
    std::int64_t reported = 0;
    const auto report = [&](std::int64_t at) {
        if (at > reported && (at - reported >= static_cast<std::int64_t>(kBlockSize) || at == end)) {
            reported = at;
            advanceOrStop(progress, at);
        }
    };
    for (std::int64_t at = 0; at < header.targetSize;) {
        const std::int64_t next = std::min(hunks.nextChange(), header.targetSize);
        if (next > at) {
            if (next > common) {
                tail.zeros(next - std::max(at, common));
            }
            at = next;
        } else {
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(header.targetSize - at, kStretch));
            const auto xor_ = std::span(bytes).first(n);
            hunks.fill(at, xor_);
            take(at, xor_);
            at += static_cast<std::int64_t>(n);
        }
        report(at);
    }
    for (std::int64_t at = header.targetSize; at < result.originalSize;) {
        const std::size_t n = blockAt(at, result.originalSize);
        const auto block = std::span(bytes).first(n);
        original.read(at, block);
        writer.feed(at, block);
        at += static_cast<std::int64_t>(n);
        report(at);
    }
    hunks.finish();
    writer.finish();
    std::uint32_t patchedCrc = changes.applyTo(originalCrcs.prefix, common);
    if (header.targetSize > common) {
        patchedCrc = Crc32::combine(patchedCrc, tail.value(), header.targetSize - common);
    }
    report(end);
    refuseOtherOutput("UPS", options.patch, patchedCrc, header.targetCrc);
    finishUndo(out, undo, header.targetCrc, header.sourceCrc, result);
    return result;
}

CheckResult checkUps(const std::filesystem::path& patch, const std::filesystem::path& image,
                     ProgressObserver& progress) {
    return checkUps({.patch = patch, .image = image}, progress);
}

CheckResult checkUps(const CheckRequest& request, ProgressObserver& progress) {
    const std::filesystem::path& patch = request.patch;
    // Read whole as the other commands read it: a damaged patch fits no file.
    const File file = openOnce(request.patchFile, patch);
    const UpsHeader header = readUpsHeader(file);
    if (std::optional<CheckResult> damaged = damagedByOwnCrc(file, header.fileLength, header.patchCrc, "UPS")) {
        return *damaged;
    }
    const UpsMade made = madeBy(file, header, header.sourceSize, header.sourceCrc);
    if (made.crc) {
        refuseDamagedTarget("UPS", patch, *made.crc, header.targetCrc);
    }
    ImageReader image = engine::image::openImage(openOnce(request.imageFile, request.image));
    // A target shorter than the source is made of the source's first targetSize bytes: their CRC-32 comes from
    // the verdict's own read.
    std::uint32_t kept = 0;
    CheckResult result = checkByCrc(request.image, image, crcEndsOf(header), progress, header.targetSize, kept);
    if (!made.crc && result.state == CheckResult::State::Unpatched) {
        refuseDamagedTarget("UPS", patch, madeOver(header, kept, made.xors), header.targetCrc);
    }
    return result;
}

VerifyResult verifyUps(const std::filesystem::path& source, const std::filesystem::path& reverse,
                       const std::filesystem::path& image, ProgressObserver& progress) {
    return verifyUps({.source = source, .reverse = reverse, .image = image}, progress);
}

VerifyResult verifyUps(const VerifyRequest& request, ProgressObserver& progress) {
    const std::filesystem::path& image = request.image;
    const File sourcePatch = openOnce(request.sourceFile, request.source);
    const File reversePatch = openOnce(request.reverseFile, request.reverse);
    const UpsHeader forward = readUpsHeader(sourcePatch);
    const UpsHeader backward = readUpsHeader(reversePatch);
    refuseDamaged(sourcePatch, forward);
    refuseDamaged(reversePatch, backward);
    ImageReader original = engine::image::openImage(openOnce(request.imageFile, image));
    VerifyResult result;
    const std::int64_t size = original.size();
    if (!isVerifiedSource(image, original, crcEndsOf(forward), result)) {
        return result;
    }
    noteOtherReverseSource(crcEndsOf(forward), crcEndsOf(backward), result);
    // Both patches are XORs by position, so the two run side by side over one read of the image.
    UpsHunks there(sourcePatch, forward);
    UpsHunks back(reversePatch, backward);
    std::vector<std::uint8_t> bytes(kBlockSize);
    std::vector<std::uint8_t> image0(kBlockSize);
    std::vector<std::uint8_t> xors(kBlockSize);
    // Only the image's bytes are compared: past them the walk would only read on through what the headers claim.
    const std::int64_t end = std::min(std::max({forward.sourceSize, forward.targetSize, backward.targetSize}), size);
    progress.started(end);
    for (std::int64_t at = 0; at < end;) {
        const std::size_t n = blockAt(at, end);
        const auto block = std::span(bytes).first(n);
        original.read(at, block);
        std::copy(block.begin(), block.end(), image0.begin());
        there.fill(at, std::span(xors).first(n));
        xorInto(block, xors);
        for (std::size_t i = 0; i < n; ++i) {
            if (at + static_cast<std::int64_t>(i) >= forward.targetSize) {
                block[i] = 0;
            }
        }
        back.fill(at, std::span(xors).first(n));
        xorInto(block, xors);
        const auto compared = static_cast<std::size_t>(
            std::clamp<std::int64_t>(std::min(size, backward.targetSize) - at, 0, static_cast<std::int64_t>(n)));
        const auto mismatch =
            std::mismatch(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(compared), image0.begin());
        if (mismatch.first != block.begin() + static_cast<std::ptrdiff_t>(compared)) {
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
    if (backward.targetSize != size) {
        result.difference = undoneSizeDiffers(image, backward.targetSize, size);
        return result;
    }
    result.undoes = true;
    return result;
}

namespace {

constexpr ByteFormat kUpsSteps{"UPS", writeUpsUndo, applyUps, checkUps, ReverseCheck::None, true};

}  // namespace

const FormatDescriptor& upsFormat() {
    static constexpr std::string_view kMagics[] = {kUpsMagic};
    static constexpr std::string_view kEndings[] = {"ups"};
    return crcFormat<kUpsSteps, verifyUps, readUpsHeader, kMagics, kEndings>();
}

}  // namespace tolvane::engine
