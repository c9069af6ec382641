/*
 * Lists what a VCDIFF patch holds, makes the patched file from it and a source, and tells whether
 * an image is patched, unpatched or neither. Each operation walks the patch window by window
 * through a PatchReader. Applying reads the patch twice, first to validate it and learn the
 * output's size, then to decode and write, and it commits its own output after the last window.
 * Checking first compares the image with the patch's output and, if that does not settle it,
 * decodes the patch on the image as source. An observer that returns false ends the operation with
 * an error of kind Stopped.
 */
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "engine/image/Images.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/ReplacingFile.h"
#include "engine/vcdiff/Decode.h"
#include "engine/vcdiff/Format.h"
#include "engine/vcdiff/PatchReader.h"
#include "engine/vcdiff/Vcdiff.h"

namespace tolvane::engine::vcdiff {

namespace {

// Eight upper-case digits padded with zeros, so 0x1A2B gives "00001A2B"; the ninth char holds the
// terminating NUL.
std::string hex32(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// Ends apply from either of its passes. Being noreturn, it can stand in the progress callbacks
// without a result to pass back.
[[noreturn]] void stopped(const char* what) {
    throw EngineError(std::string(what) + " was stopped; nothing was written.", EngineError::Kind::Stopped);
}

}  // namespace

// Needs no source: the instructions of each window are walked and counted, but no output is
// decoded. A fault in any window throws, so the caller gets a complete PatchInfo or none.
PatchInfo describe(const std::filesystem::path& patchPath, ProgressObserver& progress) {
    const File patch = File::openForReading(patchPath);
    PatchReader reader(patch);
    PatchInfo info;
    info.patchSize = reader.size();
    info.secondary = secondaryName(reader.header().secondary);
    info.hasAppHeader = reader.header().hasAppHeader;
    info.appHeader.assign(reader.header().appHeader.begin(), reader.header().appHeader.end());
    std::array<std::string, 4> fields;
    // The two names are filled in when the header splits into its four fields; otherwise they stay
    // as PatchInfo sets them, while the raw header is still reported.
    if (splitAppHeader(info.appHeader, fields)) {
        info.targetName = fields[0];
        info.sourceName = fields[2];
    }
    progress.started(reader.size());
    Window window;
    while (reader.next(window)) {
        WindowInfo w;
        w.number = window.index + 1;
        w.patchOffset = window.patchOffset;
        w.targetStart = window.targetStart;
        w.targetLength = static_cast<std::int64_t>(window.targetLength);
        w.fromSource = window.fromSource();
        w.fromTarget = window.fromTarget();
        w.segmentPosition = static_cast<std::int64_t>(window.segmentPosition);
        w.segmentLength = static_cast<std::int64_t>(window.segmentLength);
        w.hasChecksum = window.hasChecksum;
        w.checksum = window.checksum;
        w.packedSections = window.deltaIndicator;
        info.windowList.push_back(w);
        ++info.windows;
        info.windowsWithChecksum += window.hasChecksum ? 1 : 0;
        info.sourceWindows += window.fromSource() ? 1 : 0;
        info.targetWindows += window.fromTarget() ? 1 : 0;
        if (window.fromSource()) {
            // Windows may take their segments in any order, so the farthest end is kept rather
            // than the last one: segments 4096+100 and then 0+50 leave a reach of 4196.
            info.sourceReach = std::max(info.sourceReach, w.segmentPosition + w.segmentLength);
        }
        try {
            forEachInstruction(window, [&](const Instruction& in) {
                const auto size = static_cast<std::int64_t>(in.size);
                switch (in.op) {
                    case Op::Add:
                        ++info.adds;
                        info.addBytes += size;
                        break;
                    case Op::Run:
                        ++info.runs;
                        info.runBytes += size;
                        break;
                    case Op::Copy:
                        ++info.copies;
                        info.copyBytes += size;
                        // Copy addresses run through the segment first and then on into the
                        // window's own output. With a segment of 100 bytes, address 99 counts here
                        // and address 100 does not.
                        info.sourceCopies += in.address < window.segmentLength ? 1 : 0;
                        break;
                    case Op::Noop:
                        break;
                }
            });
        } catch (const FormatFault& fault) {
            // A FormatFault tells what is wrong but not where; the reader adds the window it
            // happened in.
            reader.fail(window, fault.what);
        }
        if (!progress.advanced(reader.position())) {
            throw EngineError("Reading the patch was stopped.", EngineError::Kind::Stopped);
        }
    }
    info.targetSize = reader.targetSize();
    return info;
}

// Refusals that depend on which files are involved come before the scan, and the scan before the
// output is made, so a malformed patch or one that reads past the source's end fails while there
// is nothing to undo. Only the checksums are left to be found wrong during the second pass.
ApplyResult apply(const std::filesystem::path& patchPath, const std::filesystem::path& sourcePath,
                  const std::filesystem::path& outputPath, const ApplyOptions& options, ProgressObserver& progress) {
    const File patch = openOnce(options.patchFile, patchPath);
    const ImageReader source = engine::image::openImage(openOnce(options.sourceFile, sourcePath));
    FileId outputId;
    const bool outputExists = identify(outputPath, outputId);
    // Compared by file identity, not by path, so another spelling of the patch's path is caught
    // too. outputId is looked at only when the output exists.
    if (outputExists && outputId == patch.id()) {
        throw EngineError("Refusing to write the patched file to " + quoted(outputPath) +
                          ": that is the patch itself. Choose another name.");
    }
    // Patched in place, the image itself is the output; one of a sheet's track files never is.
    if (outputExists && outputId != source.file().id() && source.reads(outputId)) {
        throw EngineError("Refusing to write the patched file to " + quoted(outputPath) +
                          ": that is one of the disc image's track files. Choose another name.");
    }
    // The whole patch is read first, so that what it claims is known to hold before anything is made, and with it
    // the size of the output (scan.outputSize), which the output's folder must have room for.
    progress.started(2 * patch.size());
    // The total is twice the patch's size because both passes report positions in the patch. For a
    // 100-byte patch the scan runs up to 100, and a window ending at byte 40 in the second pass
    // reports 140.
    const PatchScan scan = scanPatch(patch, source.size(), [&](std::int64_t at) {
        if (!progress.advanced(at)) {
            stopped("The apply");
        }
    });
    // The scan used a reader of its own up to the end of the patch, so decoding starts again with
    // a new one.
    PatchReader reader(patch);
    SourceBlocks blocks(source);
    std::optional<ReplacingFile> own;
    // A caller's disc output is used as it is, and `own` then stays empty; otherwise `own` is
    // constructed here and `output` refers into it. That difference decides below who commits.
    ReplacingFile& output = options.disc != nullptr ? *options.disc : own.emplace(outputPath);
    output.reserve(scan.outputSize);
    File& out = output.file();
    // Reads back what this loop has already written, for windows that copy from earlier output. It
    // therefore relies on each window being written before the next is decoded.
    const EarlierOutput earlier = [&](std::int64_t offset, std::uint8_t* to, std::size_t length) {
        out.readExactlyAt(offset, std::span(to, length));
    };
    ApplyResult result;
    Window window;
    std::vector<std::uint8_t> bytes;
    result.sourceSize = blocks.size();
    result.actions = scan.actions;
    while (reader.next(window)) {
        decodeWindow(reader, window, &blocks, earlier, bytes);
        if (window.hasChecksum) {
            // Checked before the window is written. A window without a checksum is written
            // unchecked and does not count in windowsChecked.
            const std::uint32_t sum = adler32Of(bytes.data(), bytes.size());
            ++result.windowsChecked;
            if (sum != window.checksum) {
                // Windows are numbered from 1 for the user, and the end is exclusive: a window of
                // 50 bytes starting at 100 is given as 100 to 150.
                const WindowMismatch mismatch{window.index + 1, window.checksum, sum, window.targetStart,
                                              window.targetStart + static_cast<std::int64_t>(bytes.size())};
                if (!options.force) {
                    // The mismatch travels with the message, so that a caller can show the two
                    // sums without parsing the text. Windows before this one are already in the
                    // output file, but the throw skips the commit.
                    throw ChecksumMismatch(
                        "Window " + std::to_string(window.index + 1) + " of " + quoted(patchPath) + " (output bytes " +
                            std::to_string(window.targetStart) + " to " +
                            std::to_string(window.targetStart + static_cast<std::int64_t>(bytes.size())) +
                            ") does not match its Adler-32 (the patch says " + hex32(window.checksum) +
                            ", the output is " + hex32(sum) + "): " + quoted(sourcePath) +
                            " is not the file this patch was made from. Nothing was written.",
                        mismatch);
                }
                // With force the mismatch is recorded and the decoded bytes are written all the
                // same, so one run can collect several of them.
                result.checksumMismatches.push_back(window.index + 1);
                result.mismatches.push_back(mismatch);
            }
        }
        out.writeAt(window.targetStart, bytes);
        ++result.windows;
        if (!progress.advanced(patch.size() + reader.position())) {
            stopped("The apply");
        }
    }
    result.outputSize = reader.targetSize();
    // Reached only once every window is written. An output passed in as options.disc is left
    // uncommitted, as its owner decides when it is complete.
    if (own) {
        own->commit();
    }
    return result;
}

// Differences between image and patch are reported as a state with explanations, while a patch
// that cannot be read, or a stop, throws. Windows without a checksum are not compared in either
// pass.
CheckResult check(const std::filesystem::path& patchPath, const std::filesystem::path& imagePath,
                  ProgressObserver& progress, const File* patchFile, const File* imageFile) {
    const File patch = openOnce(patchFile, patchPath);
    const ImageReader image = engine::image::openImage(openOnce(imageFile, imagePath));
    CheckResult result;
    const std::int64_t imageSize = image.size();
    SourceBlocks blocks(image);
    progress.started(2 * patch.size());

    // First pass: is the image what the patch makes? Its size and every window's Adler-32 over its bytes.
    bool patched = true;
    // Kept apart from `patched`, which starts out true and would stay so for a patch without
    // checksums, where nothing was compared.
    bool anyChecksum = false;
    std::int64_t patchedFirstDiffering = 0;
    std::int64_t targetSize = 0;
    {
        PatchReader reader(patch);
        Window window;
        std::vector<std::uint8_t> bytes;
        while (reader.next(window)) {
            if (window.hasChecksum) {
                anyChecksum = true;
                const std::int64_t end = window.targetStart + static_cast<std::int64_t>(window.targetLength);
                // After the first mismatch no more image bytes are read, but the loop goes on,
                // since targetSize and anyChecksum need the whole patch. A window ending past the
                // image is not read either; the size comparison after the loop rules out Patched
                // then.
                if (patched && end <= imageSize) {
                    bytes.resize(static_cast<std::size_t>(window.targetLength));
                    blocks.read(window.targetStart, bytes.data(), bytes.size());
                    if (adler32Of(bytes.data(), bytes.size()) != window.checksum) {
                        patched = false;
                        patchedFirstDiffering = window.index + 1;
                    }
                }
            }
            if (!progress.advanced(reader.position())) {
                throw EngineError("The check was stopped.", EngineError::Kind::Stopped);
            }
        }
        targetSize = reader.targetSize();
    }
    if (!anyChecksum) {
        result.explanation.emplace_back(
            "The patch carries no window checksums, so the image's bytes cannot be "
            "held against what it makes.");
    }
    if (imageSize != targetSize) {
        result.explanation.push_back("The image has " + std::to_string(imageSize) + " bytes; the patch makes " +
                                     std::to_string(targetSize) + ".");
        patched = false;
    } else if (anyChecksum && patched) {
        result.explanation.push_back("The image has the " + std::to_string(targetSize) +
                                     " bytes the patch makes, and every window's Adler-32 matches.");
    } else if (anyChecksum) {
        result.explanation.push_back("The image has the size the patch makes, but window " +
                                     std::to_string(patchedFirstDiffering) + "'s Adler-32 differs.");
    }
    // Equal sizes alone are not enough: without a checksum the bytes are unproven, and the second
    // pass follows.
    if (patched && anyChecksum) {
        result.state = ImageState::Patched;
        return result;
    }

    // Second pass: decode the patch on the image and hold each window against its Adler-32.
    PatchReader reader(patch);
    Window window;
    std::vector<std::uint8_t> bytes;
    // Starts false for a patch without checksums, so the outcome can then only be Neither. The
    // loop still runs and may find a reason to give.
    bool unpatched = anyChecksum;
    std::string why;
    while (reader.next(window)) {
        // Tested here although decodeWindow tests it too, because there it would throw, and for a
        // check it is an answer. On an image of 1000 bytes, a segment of 200 at 900 ends at 1100
        // and makes the state Neither.
        if (window.fromSource() &&
            window.segmentPosition + window.segmentLength > static_cast<std::uint64_t>(imageSize)) {
            unpatched = false;
            why = "window " + std::to_string(window.index + 1) + " reads source bytes up to " +
                  std::to_string(window.segmentPosition + window.segmentLength) + ", past the image's end";
            break;
        }
        // decodeWindow gets an empty EarlierOutput below and would fail on such a window, so the
        // pass ends here with a reason instead.
        if (window.fromTarget()) {
            unpatched = false;
            why = "window " + std::to_string(window.index + 1) +
                  " copies from earlier output, which a check does "
                  "not decode";
            break;
        }
        decodeWindow(reader, window, &blocks, {}, bytes);
        if (window.hasChecksum && adler32Of(bytes.data(), bytes.size()) != window.checksum) {
            unpatched = false;
            why = "decoded on the image, window " + std::to_string(window.index + 1) +
                  "'s output differs from its Adler-32";
            break;
        }
        if (!progress.advanced(patch.size() + reader.position())) {
            throw EngineError("The check was stopped.", EngineError::Kind::Stopped);
        }
    }
    if (unpatched) {
        result.state = ImageState::Unpatched;
        result.explanation.emplace_back(
            "Decoded on the image, every window of the patch matches its Adler-32: the "
            "image is the file the patch applies to.");
    } else {
        result.state = ImageState::Neither;
        // `why` is empty when no window spoke against the image but there were no checksums to
        // confirm it; the explanation from the first pass then stands alone.
        if (!why.empty()) {
            result.explanation.push_back("It is not the file the patch applies to either: " + why + ".");
        }
    }
    return result;
}

}  // namespace tolvane::engine::vcdiff
