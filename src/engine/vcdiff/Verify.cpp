/*
 * Checks an undo patch by carrying out the whole round trip. The patch is scanned, then applied to
 * the original window by window into a scratch file, and the undo is decoded with that scratch
 * file as its source. Each window the undo gives is compared with the same stretch of the
 * original, so neither result is held whole in memory. The first mismatch ends the run with its
 * description in `difference`; `undoes` is set only after the last check.
 */
#include <string>
#include <vector>

#include "engine/image/Images.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/ScratchFile.h"
#include "engine/vcdiff/Decode.h"
#include "engine/vcdiff/PatchReader.h"
#include "engine/vcdiff/Vcdiff.h"

namespace tolvane::engine::vcdiff {

namespace {

// Thrown, not returned, so that a stopped run can't be taken for a mismatch.
[[noreturn]] void stopped() {
    throw EngineError("The verification was stopped.", EngineError::Kind::Stopped);
}

}  // namespace

VerifyResult verifyUndo(const std::filesystem::path& patchPath, const std::filesystem::path& undoPath,
                        const std::filesystem::path& originalPath, ProgressObserver& progress, const File* patchFile,
                        const File* originalFile, const File* undoFile) {
    const File patch = openOnce(patchFile, patchPath);
    const File undo = openOnce(undoFile, undoPath);
    const ImageReader original = engine::image::openImage(openOnce(originalFile, originalPath));
    VerifyResult result;
    result.bytes = original.size();
    // The patch is gone through twice and the undo once. With a patch of 100 bytes and an undo of
    // 40 the total is 240: the decoding pass reports from 100 on, the undo from 200 on.
    progress.started(2 * patch.size() + undo.size());

    // The patch is read whole first, so that what it claims is known to hold before the scratch file is made, and
    // with it the patched file's size, which the scratch file's folder must have room for.
    const PatchScan scan = scanPatch(patch, original.size(), [&](std::int64_t at) {
        if (!progress.advanced(at)) {
            stopped();
        }
    });

    // The patched file, made from the original, in a scratch file that vanishes with the run.
    std::filesystem::path folder = originalPath.parent_path();
    // A bare file name has an empty parent path, which stands for the current folder.
    ScratchFile patched(folder.empty() ? "." : folder, originalPath.filename().string(), originalPath);
    const std::int64_t patchedSize = scan.outputSize;
    patched.reserve(patchedSize);
    {
        PatchReader reader(patch);
        SourceBlocks blocks(original);
        Window window;
        std::vector<std::uint8_t> bytes;
        while (reader.next(window)) {
            decodeWindow(
                reader, window, &blocks,
                [&](std::int64_t offset, std::uint8_t* to, std::size_t length) {
                    // Serves windows that copy from earlier output, so each window must be written
                    // before the next is decoded.
                    patched.readAt(offset, std::span(to, length));
                },
                bytes);
            if (window.hasChecksum && adler32Of(bytes.data(), bytes.size()) != window.checksum) {
                result.difference = "the patch's window " + std::to_string(window.index + 1) +
                                    " does not give its Adler-32 on " + quoted(originalPath) +
                                    ": it is not the file the patch was made from";
                return result;
            }
            patched.writeAt(window.targetStart, bytes);
            if (!progress.advanced(patch.size() + reader.position())) {
                stopped();
            }
        }
    }

    PatchReader reader(undo);
    SourceBlocks blocks([&](std::int64_t offset, std::span<std::uint8_t> out) { patched.readAt(offset, out); },
                        patchedSize, "the patched file");
    SourceBlocks originalBlocks(original);
    Window window;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> expected;
    const std::int64_t originalSize = original.size();
    while (reader.next(window)) {
        // Has to come before the decoding, which is given no way to read earlier output here.
        if (window.fromTarget()) {
            result.difference = "undo window " + std::to_string(window.index + 1) + " copies from earlier output";
            return result;
        }
        // A segment may end exactly at the end: with 1000 patched bytes, position 900 and length
        // 100 pass, length 101 does not.
        if (window.fromSource() &&
            window.segmentPosition + window.segmentLength > static_cast<std::uint64_t>(patchedSize)) {
            result.difference =
                "undo window " + std::to_string(window.index + 1) + " reads past the end of the patched file";
            return result;
        }
        decodeWindow(reader, window, &blocks, {}, bytes);
        if (window.hasChecksum && adler32Of(bytes.data(), bytes.size()) != window.checksum) {
            result.difference = "undo window " + std::to_string(window.index + 1) + " does not give its Adler-32";
            return result;
        }
        const std::int64_t end = window.targetStart + static_cast<std::int64_t>(bytes.size());
        // Checked before the original is read, so that the read below stays within it.
        if (end > originalSize) {
            result.difference = "the undo gives more bytes than the original's " + std::to_string(originalSize);
            return result;
        }
        expected.resize(bytes.size());
        originalBlocks.read(window.targetStart, expected.data(), expected.size());
        if (expected != bytes) {
            // Both vectors have the same size and differ, so the loop meets a differing byte
            // before the end and needs no bound.
            std::size_t i = 0;
            while (bytes[i] == expected[i]) {
                ++i;
            }
            result.difference = "the undo gives a different byte at offset " +
                                std::to_string(window.targetStart + static_cast<std::int64_t>(i)) + " (undo window " +
                                std::to_string(window.index + 1) + ")";
            return result;
        }
        if (!progress.advanced(2 * patch.size() + reader.position())) {
            stopped();
        }
    }
    // Windows that all matched may still stop short of the original's end.
    if (reader.targetSize() != originalSize) {
        result.difference = "the undo gives " + std::to_string(reader.targetSize()) + " bytes, the original has " +
                            std::to_string(originalSize);
        return result;
    }
    result.undoes = true;
    return result;
}

}  // namespace tolvane::engine::vcdiff
