// VCDIFF's descriptor, and its entry points: the room's own operations, their results given in the words and
// shapes every format the command line runs through the registry shares.

#include <algorithm>
#include <cstdio>
#include <string>

#include "engine/io/File.h"
#include "engine/io/ReplacingFile.h"
#include "engine/patch/ByteRuns.h"
#include "engine/vcdiff/Decode.h"
#include "engine/vcdiff/Format.h"
#include "engine/vcdiff/PatchReader.h"
#include "engine/vcdiff/SourceBlocks.h"
#include "engine/vcdiff/Vcdiff.h"

namespace tolvane::engine::vcdiff {

namespace {

std::string hex32(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// Unqualified names such as UndoOptions and UndoResult are this namespace's; those with engine::
// are the shared ones. The options are translated, writeUndo does the work, and what it let pass
// under force comes back as notes.
engine::UndoResult reverse(const engine::UndoOptions& options, ReplacingFile& undo, ProgressObserver& progress) {
    UndoOptions ours;
    ours.lzma = options.lzma;
    ours.force = options.force;
    ours.carried = options.carried;
    ours.patchFile = options.patchFile;
    ours.originalFile = options.imageFile;
    if (options.log != nullptr) {
        // The callback holds a copy of the log pointer, so the log must live until writeUndo is
        // done. Without a log, `piece` stays unset.
        ours.piece = [log = options.log](const UndoPiece& piece) {
            log->piece({piece.offset, piece.length,
                        piece.copied ? engine::UndoPiece::Kind::Copied : engine::UndoPiece::Kind::Literal});
        };
    }
    const UndoResult made = writeUndo(options.patch, options.image, undo, ours, progress);
    engine::UndoResult result;
    result.pieces = made.pieces;
    result.copiedBytes = made.copiedBytes;
    result.literalBytes = made.literalBytes;
    result.patchedSize = made.patchedSize;
    result.originalSize = made.originalSize;
    result.undoSize = made.undoSize;
    if (made.unchanged) {
        result.notes.push_back(
            "the image already holds everything the patch writes, its size included: it is most likely the patched "
            "file, and the undo changes nothing; written anyway (--force).");
    }
    // There is one note for each window whose decoded output differs, with its number counted from
    // 1 as WindowMismatch holds it.
    for (const WindowMismatch& m : made.mismatches) {
        result.notes.push_back("decoded on the image, window " + std::to_string(m.window) + " (output bytes " +
                               std::to_string(m.start) + " to " + std::to_string(m.end) + ") has the Adler-32 " +
                               hex32(m.found) + ", not the patch's " + hex32(m.expected) +
                               ": the image is not the file the patch was made from, or the patch is damaged, and "
                               "the undo may not work; written anyway (--force).");
    }
    return result;
}

// Runs apply and reshapes its outcome: a checksum mismatch becomes a refusal with the sums laid
// out, or, when forced, notes on a finished result.
engine::ApplyResult applyPatch(const engine::ApplyOptions& options, ProgressObserver& progress) {
    ApplyOptions ours;
    ours.force = options.force;
    ours.disc = options.disc;
    ours.patchFile = options.patchFile;
    ours.sourceFile = options.imageFile;
    // No output given means patching in place. apply accepts that, because its track-file refusal
    // leaves out an output that is the image itself.
    const std::filesystem::path output = options.output.empty() ? options.image : options.output;
    ApplyResult applied;
    try {
        applied = apply(options.patch, options.image, output, ours, progress);
    } catch (const ChecksumMismatch& mismatch) {
        const WindowMismatch& m = mismatch.mismatch();
        // Carries the expected and the found sum as a failed check next to apply's own message.
        // Other errors, a stop among them, pass through unchanged.
        throw ApplyRefused(mismatch.what(), {{"Adler-32 of window " + std::to_string(m.window), hex32(m.expected),
                                              hex32(m.found), false}});
    }
    engine::ApplyResult result;
    result.sizeBefore = applied.sourceSize;
    result.sizeAfter = applied.outputSize;
    result.pieces = applied.actions;
    // Counts the windows that carry an Adler-32 against all windows: a patch of four windows,
    // three of them with a checksum, gives "3 of 4".
    const std::string checked = std::to_string(applied.windowsChecked) + " of " + std::to_string(applied.windows);
    result.checks.push_back({"windows' Adler-32s", checked, checked + " matching", applied.mismatches.empty()});
    for (const WindowMismatch& m : applied.mismatches) {
        result.notes.push_back("window " + std::to_string(m.window) + "'s output has the Adler-32 " + hex32(m.found) +
                               ", not the patch's " + hex32(m.expected) + "; written anyway (--force).");
    }
    return result;
}

// Translates check's three states one by one, with Neither as the fallback. Exceptions are not
// caught here; checkVerdict, which builds on this, turns damage into a verdict.
engine::CheckResult checkOpened(const engine::CheckRequest& request, ProgressObserver& progress) {
    const CheckResult checked = check(request.patch, request.image, progress, request.patchFile, request.imageFile);
    engine::CheckResult result;
    result.state = checked.state == ImageState::Unpatched ? engine::CheckResult::State::Unpatched
                   : checked.state == ImageState::Patched ? engine::CheckResult::State::Patched
                                                          : engine::CheckResult::State::Neither;
    result.explanation = checked.explanation;
    return result;
}

// check's verdict: a patch found damaged as it is read is judged so. The reversal's check (--strict) lets it throw,
// refusing in the reader's words.
engine::CheckResult checkVerdict(const engine::CheckRequest& request, ProgressObserver& progress) {
    // Only PatchDamaged is turned into a verdict. A stopped check or another failure still reaches
    // the caller as an exception.
    try {
        return checkOpened(request, progress);
    } catch (const PatchDamaged& damage) {
        return damagedVerdict(damage);
    }
}

// verifyUndo takes the paths as source, reverse, image but the opened files as source, image,
// reverse, so the two groups must not be lined up with each other. An empty difference stays empty
// instead of becoming a sentence with nothing in it.
engine::VerifyResult verify(const engine::VerifyRequest& request, ProgressObserver& progress) {
    const VerifyResult verified = verifyUndo(request.source, request.reverse, request.image, progress,
                                             request.sourceFile, request.imageFile, request.reverseFile);
    engine::VerifyResult result;
    result.undoes = verified.undoes;
    result.difference = verified.difference.empty() ? "" : "The undo differs: " + verified.difference + ".";
    result.bytes = verified.bytes;
    return result;
}

using ReadFile = std::function<void(std::int64_t, std::span<std::uint8_t>)>;

// Whether window `number` (0-based) of the patch, decoded on a file of `size` bytes, gives the output its Adler-32
// names, or the file holds that output where the window writes it (a patched file).
bool windowHolds(const File& patch, std::int64_t number, std::int64_t size, const ReadFile& read) {
    try {
        PatchReader reader(patch);
        Window window;
        // The loop body is empty because the condition does the work: it stops on the wanted
        // window, leaving it loaded for decoding, or at the end of the patch. The index test after
        // it tells the two apart.
        while (reader.next(window) && window.index < number) {
        }
        if (window.index != number) {
            return false;
        }
        std::vector<std::uint8_t> out;
        // If the segment does not fit, decoding is skipped rather than tried: decodeWindow would
        // throw, the catch below would answer false, and the test for an already patched file
        // would never run.
        if (window.segmentPosition + window.segmentLength <= static_cast<std::uint64_t>(size)) {
            SourceBlocks source([&](std::int64_t at, std::span<std::uint8_t> bytes) { read(at, bytes); }, size,
                                patch.path().string());
            // No EarlierOutput is passed, which suits the windows sourceOf picks, as those copy
            // from the source.
            decodeWindow(reader, window, &source, nullptr, out);
            if (adler32Of(out.data(), out.size()) == window.checksum) {
                return true;
            }
        }
        // Second chance: the file may already hold this window's output. It must reach that far: a
        // window of 50 bytes at 960 needs 1010 bytes, so a file of 1000 gives false.
        if (window.targetStart + static_cast<std::int64_t>(window.targetLength) > size) {
            return false;
        }
        out.resize(static_cast<std::size_t>(window.targetLength));
        read(window.targetStart, out);
        return adler32Of(out.data(), out.size()) == window.checksum;
    } catch (const EngineError&) {
        // A candidate file that cannot be read, or a patch that fails to decode on it, counts as
        // not matching, so the caller gets an answer instead of an error.
        return false;
    }
}

// What the window headers say: the size of the output, how far the copies from the source reach, and, where a window
// that copies from the source carries xdelta3's Adler-32 of its output, the check of the first such window.
SourceClaim sourceOf(const File& patch) {
    PatchReader reader(patch);
    Window window;
    SourceClaim claim;
    // The 0-based index of the window to test, as windowHolds expects it; -1 while none is found.
    // The first hit is kept, and later windows only extend the reach.
    std::int64_t checked = -1;
    // skip() moves through the patch without the instructions being walked here. The loop must run
    // to the end before targetSize() is taken as the size of the whole output.
    while (reader.skip(window)) {
        if (window.fromSource()) {
            claim.reach =
                std::max(claim.reach, static_cast<std::int64_t>(window.segmentPosition + window.segmentLength));
            if (checked < 0 && window.hasChecksum) {
                checked = window.index;
            }
        }
    }
    claim.sizes = {reader.targetSize()};
    claim.sizesMade = true;
    if (checked >= 0) {
        // The patch is captured by reference and so must outlive the claim, while the window
        // number is copied. Each call opens a new PatchReader and starts from the patch's
        // beginning. Without a checked window, `holds` is left unset.
        claim.holds = [&patch, checked](std::int64_t size, const ReadFile& read) {
            return windowHolds(patch, checked, size, read);
        };
    }
    return claim;
}

// Constexpr because it serves as a template argument to reverseThrough and applyThrough below. It
// names checkOpened, not checkVerdict, so damage throws when a reversal checks.
constexpr ByteFormat kSteps{"VCDIFF", reverse, applyPatch, checkOpened, ReverseCheck::WhenStrict};

}  // namespace

// Everything the descriptor is built from is static as well: it keeps the address of kRun, which
// must stay valid as long as the returned reference is used.
const FormatDescriptor& format() {
    static constexpr std::string_view kMagics[] = {kMagic};
    static constexpr std::string_view kEndings[] = {"vcdiff", "xdelta", "xdelta3"};
    static constexpr FormatEntryPoints kRun{reverseThrough<kSteps>, applyThrough<kSteps>, checkVerdict, verify,
                                            "is not the file the patch applies to"};
    static constexpr FormatDescriptor kVcdiff{
        "VCDIFF", {},       "xdelta3",
        kMagics,  kEndings, {.sectorFix = true, .packedUndo = true, .forcedUndo = true, .forcedApply = true},
        &kRun,    sourceOf};
    return kVcdiff;
}

}  // namespace tolvane::engine::vcdiff
