#include "engine/bps/BpsOps.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "engine/delta/Crc32.h"
#include "engine/delta/CrcEnds.h"
#include "engine/delta/PatchCursor.h"
#include "engine/delta/PatchWriter.h"
#include "engine/delta/TargetStore.h"
#include "engine/image/Images.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/ImageReader.h"
#include "engine/io/ReplacingFile.h"
#include "engine/io/ScratchFile.h"
#include "engine/patch/ByteRuns.h"

namespace tolvane::engine {

namespace {

// Between two changed stretches, an equal stretch of one byte stays inside the TargetRead around it: a SourceRead
// and a second TargetRead would take two bytes to save one. From two bytes on, and wherever no TargetRead comes
// before it, an equal stretch is a SourceRead.
constexpr std::int64_t kShortestCopy = 2;

// The reader holds a reference, so the image must outlive it.
SourceReader readerOf(ImageReader& image) {
    return [&image](std::int64_t offset, std::span<std::uint8_t> out) { image.read(offset, out); };
}

// The first index from `from` on where the two differ, or their length; eight bytes a step.
std::size_t firstDifference(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::size_t from) {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = from;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) {
            const int bit =
                std::endian::native == std::endian::little ? std::countr_zero(x ^ y) : std::countl_zero(x ^ y);
            return i + static_cast<std::size_t>(bit / 8);
        }
    }
    while (i < n && a[i] == b[i]) {
        ++i;
    }
    return i;
}

// Builds the undo's actions from the patched bytes as they are made, held against the original's.
class UndoBuilder {
public:
    // `original` gives the bytes compared and the literals: short reads all over an image whose pages its CRC-32 has
    // just been read through.
    UndoBuilder(PatchWriter& out, const ImageReader& original, std::int64_t originalSize, PieceLog* log,
                UndoResult& result)
        : m_out(out),
          m_compare(original),
          m_literals(original),
          m_originalSize(originalSize),
          m_log(log),
          m_result(result),
          m_original(kBlockSize) {}

    void feed(std::int64_t offset, std::span<const std::uint8_t> patched) {
        if (offset >= m_originalSize) {
            return;
        }
        patched = patched.first(static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(patched.size()), m_originalSize - offset)));
        while (!patched.empty()) {
            const std::size_t n = std::min(patched.size(), kBlockSize);
            m_compare.readShared(offset, std::span(m_original).first(n));
            feedAgainst(offset, patched.first(n), std::span(m_original).first(n));
            offset += static_cast<std::int64_t>(n);
            patched = patched.subspan(n);
        }
    }

    // The same with the original's bytes at those offsets given, as many as there are patched bytes within the
    // original's size.
    void feedAgainst(std::int64_t offset, std::span<const std::uint8_t> patched,
                     std::span<const std::uint8_t> original) {
        const std::size_t n = original.size();
        for (std::size_t i = 0; i < n;) {
            if (patched[i] == original[i]) {
                if (m_equalFrom < 0) {
                    m_equalFrom = offset + static_cast<std::int64_t>(i);
                }
                i = firstDifference(patched, original, i);
            } else {
                if (m_equalFrom >= 0) {
                    settleEqual(offset + static_cast<std::int64_t>(i));
                }
                while (i < n && patched[i] != original[i]) {
                    ++i;
                }
            }
        }
        m_fed = offset + static_cast<std::int64_t>(n);
    }

    // Patched bytes [offset, offset + length) known to equal the original's (a SourceRead, all within it).
    void feedEqual(std::int64_t offset, std::int64_t length) {
        if (length <= 0) {
            return;
        }
        if (m_equalFrom < 0) {
            m_equalFrom = offset;
        }
        m_fed = offset + length;
    }

    // The original's bytes past the patched file's end, then whatever is pending.
    void finish() {
        // When the patched file is the shorter one, the original's next byte has nothing to be
        // copied from, so it counts as a difference. With 10 original and 6 patched bytes, of
        // which only 4 and 5 agree, this writes a literal for 0 to 3 and a copy for 4 and 5, and
        // the last line adds a literal for 6 to 9.
        if (m_equalFrom >= 0 && m_fed < m_originalSize) {
            settleEqual(m_fed);
        }
        // Here the patched bytes reached the original's end with an equal stretch still open. The
        // same rule decides whether it becomes a copy or joins the last literal.
        if (m_equalFrom >= 0 && (m_fed - m_equalFrom >= kShortestCopy || m_equalFrom == m_done)) {
            literal(m_done, m_equalFrom);
            copy(m_equalFrom, m_fed);
            m_done = m_fed;
        }
        m_equalFrom = -1;
        // Whatever is left goes out as one literal, so the undo's actions add up to exactly the
        // original's size.
        literal(m_done, m_originalSize);
        m_done = m_originalSize;
    }

private:
    // An equal stretch [m_equalFrom, end) has ended, followed by a difference at `end`.
    void settleEqual(std::int64_t end) {
        // Example: bytes 0 to 4 agree, 5 differs, 6 agrees, 7 differs. The first stretch is copied
        // and m_done becomes 5. At 7 the stretch of one byte is dropped and m_done stays 5, so one
        // literal covers 5, 6 and 7. The second condition holds only for a stretch at the start of
        // the file, where no literal is waiting.
        if (end - m_equalFrom >= kShortestCopy || m_equalFrom == m_done) {
            literal(m_done, m_equalFrom);
            copy(m_equalFrom, end);
            m_done = end;
        }
        m_equalFrom = -1;
    }

    // A SourceRead carries no offset: it reads the source at the output's own position. That works
    // because each byte of the original is written in order and was compared with the patched byte
    // at the same offset. An empty range must be skipped, since the number stores the length less
    // one.
    void copy(std::int64_t from, std::int64_t to) {
        if (to <= from) {
            return;
        }
        m_out.number(((to - from - 1) << 2) | static_cast<std::int64_t>(BpsAction::SourceRead));
        note({from, to - from, UndoPiece::Kind::Copied});
        m_result.copiedBytes += to - from;
    }

    void literal(std::int64_t from, std::int64_t to) {
        if (to <= from) {
            return;
        }
        m_out.number(((to - from - 1) << 2) | static_cast<std::int64_t>(BpsAction::TargetRead));
        std::vector<std::uint8_t> block(
            static_cast<std::size_t>(std::min<std::int64_t>(to - from, static_cast<std::int64_t>(kBlockSize))));
        for (std::int64_t at = from; at < to;) {
            const auto n =
                static_cast<std::size_t>(std::min<std::int64_t>(to - at, static_cast<std::int64_t>(block.size())));
            // Copies from the mapping, without the queued reads' look at the page cache.
            m_literals.readShared(at, std::span(block).first(n));
            m_out.write(std::span(block).first(n));
            at += static_cast<std::int64_t>(n);
        }
        note({from, to - from, UndoPiece::Kind::Literal});
        m_result.literalBytes += to - from;
    }

    // Pieces are counted whether or not a log was given.
    void note(const UndoPiece& piece) {
        ++m_result.pieces;
        if (m_log != nullptr) {
            m_log->piece(piece);
        }
    }

    PatchWriter& m_out;
    const ImageReader& m_compare;
    const ImageReader& m_literals;
    std::int64_t m_originalSize;
    PieceLog* m_log;
    UndoResult& m_result;
    // One block of the original, read by feed for the comparison.
    std::vector<std::uint8_t> m_original;
    std::int64_t m_done = 0;        // the undo's output is written up to here
    std::int64_t m_equalFrom = -1;  // where the current equal stretch began, if one is open
    // How far the original has been compared; feed's cut keeps it from passing m_originalSize.
    std::int64_t m_fed = 0;
};

// The patched bytes held against the original's as they come, for a run that never reads its output back.
// SourceReads cost nothing: their bytes are the original's. The patched file's CRC-32 comes from the original's
// and the stretches that other actions make, so that the image is read once, for its own CRC-32.
class AgainstOriginal final : public TargetStore {
public:
    AgainstOriginal(UndoBuilder& builder, const ImageReader& original, const FileCrcs& originalCrcs,
                    std::int64_t originalSize, std::int64_t patchedSize)
        : m_builder(builder),
          m_original(original),
          m_commonCrc(originalCrcs.prefix),
          m_common(std::min(originalSize, patchedSize)) {}

    void readBack(std::int64_t /*offset*/, std::span<std::uint8_t> /*out*/) override {
        throw EngineError("Internal error: a run that keeps no output read it back.");
    }

    std::uint32_t crc() const override {
        const std::uint32_t common = m_changes.applyTo(m_commonCrc, m_common);
        return size() > m_common ? Crc32::combine(common, m_tail.value(), size() - m_common) : common;
    }

private:
    void store(std::int64_t offset, std::span<const std::uint8_t> bytes) override {
        const auto inCommon = static_cast<std::size_t>(
            std::clamp<std::int64_t>(m_common - offset, 0, static_cast<std::int64_t>(bytes.size())));
        if (inCommon > 0) {
            const auto patched = bytes.first(inCommon);
            m_originalBytes.resize(inCommon);
            m_difference.resize(inCommon);
            m_original.readShared(offset, m_originalBytes);
            for (std::size_t i = 0; i < inCommon; ++i) {
                m_difference[i] = patched[i] ^ m_originalBytes[i];
            }
            m_changes.add(offset, m_difference);
            m_builder.feedAgainst(offset, patched, m_originalBytes);
        }
        // Past the original's end the patched bytes are new.
        m_tail.update(bytes.subspan(inCommon));
    }

    bool storeSourceStretch(std::int64_t offset, std::int64_t length) override {
        m_builder.feedEqual(offset, length);
        return true;
    }

    UndoBuilder& m_builder;
    const ImageReader& m_original;
    std::uint32_t m_commonCrc;  // of the original's first m_common bytes
    std::int64_t m_common;      // the bytes both files have
    Crc32OfChanges m_changes;
    Crc32 m_tail;
    std::vector<std::uint8_t> m_originalBytes;
    std::vector<std::uint8_t> m_difference;
};

}  // namespace

BpsInfo describeBps(const std::filesystem::path& patch, ProgressObserver& progress) {
    const File file = File::openForReading(patch);
    BpsInfo info;
    info.header = readBpsHeader(file);
    info.computedPatchCrc = ownCrcOf(file, info.header);
    const auto shown =
        static_cast<std::size_t>(std::min<std::int64_t>(info.header.metadataSize, BpsInfo::kMetadataShown));
    info.metadata.resize(shown);
    file.readExactlyAt(info.header.metadataOffset,
                       std::span(reinterpret_cast<std::uint8_t*>(info.metadata.data()), shown));
    info.metadataCut = info.header.metadataSize > static_cast<std::int64_t>(shown);
    info.counts = runBps(file, info.header, SourceReader(), nullptr, progress);
    return info;
}

ApplyResult applyBps(const ApplyOptions& options, ProgressObserver& progress) {
    const File patch = openOnce(options.patchFile, options.patch);
    const BpsHeader header = readBpsHeader(patch);
    ImageReader image = engine::image::openImage(openOnce(options.imageFile, options.image));
    if (!options.output.empty()) {
        refuseToOverwrite(options.output, "patched copy", patch, image);
    }
    ApplyResult result;
    result.sizeBefore = image.size();
    settleSourceChecks(
        options, crcEndsOf(header), result.sizeBefore, crc32OfImage(image, 0).whole, header.patchCrc,
        [&] { return ownCrcOf(patch, header); }, result);
    // Every action is checked before the output is started: they make the target size exactly, or fail.
    NoProgress quiet;
    runBps(patch, header, SourceReader(), nullptr, quiet);

    ApplyDestination out(options, header.targetSize);
    SpoolTarget target(out.file());
    ImageReader& source = image;
    const BpsCounts counts = runBps(patch, header, readerOf(source), &target, progress);
    target.finish();
    settleChecks({sizeCheck("target size", header.targetSize, target.size()),
                  crcCheck("target CRC-32", header.targetCrc, target.crc())},
                 options.force, result);
    out.commit();
    result.sizeAfter = target.size();
    result.pieces = counts.total();
    return result;
}

UndoResult writeBpsUndo(const UndoOptions& options, ReplacingFile& undo, ProgressObserver& progress) {
    const File patch = openOnce(options.patchFile, options.patch);
    const BpsHeader header = readBpsHeader(patch);
    // The image's pages, mapped for its CRC-32, serve the reads of its bytes by the changes after.
    ImageReader source = engine::image::openImage(openOnce(options.imageFile, options.image));
    refuseToOverwrite(undo.destination(), "undo patch", patch, source);
    refuseDamaged(patch, header);
    UndoResult result;
    result.originalSize = source.size();
    result.patchedSize = header.targetSize;
    const FileCrcs originalCrcs = crc32OfImage(source, header.targetSize);
    const std::uint32_t originalCrc = originalCrcs.whole;
    refuseUndoFromOther(options.image, crcEndsOf(header), result.originalSize, originalCrc);

    PatchWriter out(undo.file());
    out.write(std::span(reinterpret_cast<const std::uint8_t*>(kBpsMagic), 4));
    out.number(header.targetSize);
    out.number(header.sourceSize);
    out.number(header.metadataSize);
    {
        PatchCursor metadata(patch, header.metadataOffset, header.actionsBegin, "BPS");
        while (!metadata.atEnd()) {
            out.write(metadata.take(kBlockSize, "the metadata"));
        }
    }

    if (options.fixedDisc != nullptr) {
        // The undo of the patched disc whose codes were made again: copies from it where it agrees with the original,
        // which the patch's actions say nothing of where the codes changed.
        const File& fixed = *options.fixedDisc;
        const std::int64_t fixedSize = fixed.size();
        progress.started(fixedSize);
        UndoBuilder builder(out, source, result.originalSize, options.log, result);
        Crc32 fixedCrc;
        std::vector<std::uint8_t> block(kBlockSize);
        for (std::int64_t at = 0; at < fixedSize;) {
            const auto bytes = std::span(block).first(static_cast<std::size_t>(
                std::min<std::int64_t>(fixedSize - at, static_cast<std::int64_t>(kBlockSize))));
            fixed.readExactlyAt(at, bytes);
            fixedCrc.update(bytes);
            builder.feed(at, bytes);
            at += static_cast<std::int64_t>(bytes.size());
            advanceOrStop(progress, at);
        }
        builder.finish();
        finishUndo(out, undo, fixedCrc.value(), originalCrc, result);
        return result;
    }

    // A first walk checks every action before anything is written. Only TargetCopy actions read the patched bytes
    // back; when there are some, the patched bytes go to a scratch file beside the undo, and otherwise they are held
    // against the original's as they come.
    NoProgress quiet;
    const BpsCounts counts = runBps(patch, header, SourceReader(), nullptr, quiet);
    const bool readsBack = counts.actions[static_cast<std::size_t>(BpsAction::TargetCopy)] > 0;
    UndoBuilder builder(out, source, result.originalSize, options.log, result);
    const auto feed = [&builder](std::int64_t offset, std::span<const std::uint8_t> bytes) {
        builder.feed(offset, bytes);
    };
    std::optional<ScratchFile> scratch;
    std::unique_ptr<TargetStore> patched;
    if (readsBack) {
        scratch.emplace(undo.destination().parent_path(), undo.destination().filename().string(), undo.destination());
        scratch->reserve(header.targetSize);
        auto spool = std::make_unique<SpoolTarget>(*scratch);
        spool->seen = feed;
        patched = std::move(spool);
    } else {
        patched =
            std::make_unique<AgainstOriginal>(builder, source, originalCrcs, result.originalSize, header.targetSize);
    }
    runBps(patch, header, readerOf(source), patched.get(), progress);
    refuseOtherOutput("BPS", options.patch, patched->crc(), header.targetCrc);
    builder.finish();
    finishUndo(out, undo, patched->crc(), originalCrc, result);
    return result;
}

CheckResult checkBps(const std::filesystem::path& patch, const std::filesystem::path& image,
                     ProgressObserver& progress) {
    return checkBps({.patch = patch, .image = image}, progress);
}

CheckResult checkBps(const CheckRequest& request, ProgressObserver& progress) {
    const std::filesystem::path& patch = request.patch;
    // Read whole as the other commands read it: a damaged patch fits no file. Its target CRC-32 can be known only
    // by making the target, from the file it was made for, keeping nothing.
    const File file = openOnce(request.patchFile, patch);
    const BpsHeader header = readBpsHeader(file);
    if (std::optional<CheckResult> damaged = damagedByOwnCrc(file, header.fileLength, header.patchCrc, "BPS")) {
        return *damaged;
    }
    NoProgress quiet;
    const BpsCounts counts = runBps(file, header, SourceReader(), nullptr, quiet);
    // Its CRC-32 read through the pages the made bytes read after.
    ImageReader source = engine::image::openImage(openOnce(request.imageFile, request.image));
    CheckResult result = checkByCrc(request.image, source, crcEndsOf(header), progress);
    if (result.state == CheckResult::State::Unpatched) {
        // Only TargetCopy actions read the made bytes back; when there are some, they go to a scratch file.
        std::optional<ScratchFile> scratch;
        std::unique_ptr<TargetStore> made;
        if (counts.actions[static_cast<std::size_t>(BpsAction::TargetCopy)] > 0) {
            scratch.emplace(std::filesystem::temp_directory_path(), "tolvane-check", "the patched bytes");
            scratch->reserve(header.targetSize);
            made = std::make_unique<SpoolTarget>(*scratch);
        } else {
            auto passing = std::make_unique<PassingTarget>();
            passing->seen = [](std::int64_t /*offset*/, std::span<const std::uint8_t> /*bytes*/) {};
            made = std::move(passing);
        }
        runBps(file, header, readerOf(source), made.get(), quiet);
        refuseDamagedTarget("BPS", patch, made->crc(), header.targetCrc);
    }
    return result;
}

VerifyResult verifyBps(const std::filesystem::path& source, const std::filesystem::path& reverse,
                       const std::filesystem::path& image, ProgressObserver& progress) {
    return verifyBps({.source = source, .reverse = reverse, .image = image}, progress);
}

VerifyResult verifyBps(const VerifyRequest& request, ProgressObserver& progress) {
    const std::filesystem::path& reverse = request.reverse;
    const std::filesystem::path& image = request.image;
    const File sourcePatch = openOnce(request.sourceFile, request.source);
    const File reversePatch = openOnce(request.reverseFile, reverse);
    const BpsHeader forward = readBpsHeader(sourcePatch);
    const BpsHeader backward = readBpsHeader(reversePatch);
    refuseDamaged(sourcePatch, forward);
    refuseDamaged(reversePatch, backward);
    ImageReader imageFile = engine::image::openImage(openOnce(request.imageFile, image));
    NoProgress quiet;
    VerifyResult result;
    noteOtherReverseSource(crcEndsOf(forward), crcEndsOf(backward), result);
    if (!isVerifiedSource(image, imageFile, crcEndsOf(forward), result)) {
        return result;
    }

    ScratchFile scratch(std::filesystem::temp_directory_path(), "tolvane-verify", "the patched bytes");
    runBps(sourcePatch, forward, SourceReader(), nullptr, quiet);
    scratch.reserve(forward.targetSize);
    SpoolTarget patched(scratch);
    runBps(sourcePatch, forward, readerOf(imageFile), &patched, progress);
    patched.finish();
    if (backward.sourceSize != patched.size()) {
        result.difference = "The reverse patch expects a source of " + std::to_string(backward.sourceSize) +
                            " bytes; the source patch makes " + std::to_string(patched.size()) + ".";
        return result;
    }
    // An undone file of another size than the image's differs from it, whatever size the reverse patch claims.
    if (backward.targetSize != imageFile.size()) {
        result.difference = undoneSizeDiffers(image, backward.targetSize, imageFile.size());
        return result;
    }
    CompareTarget restored(imageFile);
    runBps(
        reversePatch, backward,
        [&patched](std::int64_t offset, std::span<std::uint8_t> out) { patched.readBack(offset, out); }, &restored,
        quiet);
    result.bytes = restored.size();
    if (const auto at = restored.firstDifference()) {
        result.difference = "The undone file first differs from " + quoted(image) + " at " + offsetText(*at) + ".";
    } else if (restored.size() != imageFile.size()) {
        result.difference = undoneSizeDiffers(image, restored.size(), imageFile.size());
    } else {
        result.undoes = true;
    }
    return result;
}

namespace {

constexpr ByteFormat kBpsSteps{"BPS", writeBpsUndo, applyBps, checkBps, ReverseCheck::None, true};

}  // namespace

const FormatDescriptor& bpsFormat() {
    static constexpr std::string_view kMagics[] = {kBpsMagic};
    static constexpr std::string_view kEndings[] = {"bps"};
    return crcFormat<kBpsSteps, verifyBps, readBpsHeader, kMagics, kEndings>();
}

}  // namespace tolvane::engine
