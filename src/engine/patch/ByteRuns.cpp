#include "engine/patch/ByteRuns.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/image/Images.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/ImageReader.h"
#include "engine/io/ProgressObserver.h"
#include "engine/io/ReplacingFile.h"
#include "engine/patch/DiscCodes.h"

namespace tolvane::engine {

namespace {

// The log of the undo's pieces, one line each, written as they come.
class PieceLogFile final : public PieceLog {
public:
    PieceLogFile(ReplacingFile& file, const std::string& patch, const std::string& image) : m_file(file.file()) {
        line("Undo of " + patch + " for " + image);
        line("piece offset length kind");
    }
    void piece(const UndoPiece& piece) override {
        const char* kind = piece.kind == UndoPiece::Kind::Copied ? "copied"
                           : piece.kind == UndoPiece::Kind::Run  ? "run"
                                                                 : "literal";
        char text[96];
        std::snprintf(text, sizeof text, "%lld 0x%llX %lld %s", static_cast<long long>(++m_count),
                      static_cast<unsigned long long>(piece.offset), static_cast<long long>(piece.length), kind);
        line(text);
    }
    void finish() { drain(); }

private:
    static constexpr std::size_t kBlock = std::size_t{1} << 16;

    void line(const std::string& text) {
        m_block.append(text);
        m_block.push_back('\n');
        if (m_block.size() >= kBlock) {
            drain();
        }
    }
    void drain() {
        m_file.writeAt(m_written, std::span(reinterpret_cast<const std::uint8_t*>(m_block.data()), m_block.size()));
        m_written += static_cast<std::int64_t>(m_block.size());
        m_block.clear();
    }

    File& m_file;
    std::string m_block;
    std::int64_t m_written = 0;
    long long m_count = 0;
};

// The kind of the image, by its bytes; nullptr for a file that cannot be opened, which the apply reports.
const image::ImageKind* kindOfImage(const ApplyRequest& request) {
    try {
        return &image::kindOf(openOnce(request.imageFile, request.image));
    } catch (const EngineError&) {
        return nullptr;
    }
}

// The kind whose own files the patched disc goes into (a CUE sheet's track files): the image's, where it is patched in
// place or into a copy whose name asks for its kind. nullptr otherwise.
const image::ImageKind* filesOutput(const ApplyRequest& request, const image::ImageKind* input) {
    if (input == nullptr || input->writeFiles == nullptr) {
        return nullptr;
    }
    return request.output.empty() || &image::kindForOutput(request.output, *input) == input ? input : nullptr;
}

// What reverse --with-edc finds: the code bytes of every sector that the patch changes on the disc the image holds,
// and the patched disc as apply --fix-edc leaves it, in an unnamed file beside `beside` (the undo's destination),
// never committed; none on an image that is no raw CD image. The apply writes past its failed checks: the reverse
// after it refuses in its own words an image that is not the one the patch was made for.
struct ChangedSectors {
    DiscCodes codes;
    std::unique_ptr<ReplacingFile> fixedDisc;
};

ChangedSectors codesChangedBy(const ReverseRequest& request, const ByteFormat& format, const std::string& beside,
                              ProgressObserver& progress) {
    ImageReader original = image::openImage(openOnce(request.imageFile, request.image));
    ChangedSectors changed;
    if (!isRawCdImage(original)) {
        return changed;
    }
    changed.fixedDisc = std::make_unique<ReplacingFile>(beside);
    format.apply({.image = request.image,
                  .patch = request.patch,
                  .output = beside,
                  .force = true,
                  .disc = changed.fixedDisc.get(),
                  .patchFile = request.patchFile,
                  .imageFile = request.imageFile},
                 progress);
    changed.codes = compareDiscCodes(original, changed.fixedDisc->file(), true);
    return changed;
}

// apply --fix-edc: makes again in `disc` (the patched disc's bytes) the codes of every sector whose codes held on
// the image's disc and that the patch broke.
SectorCodesDone fixCodes(const ApplyRequest& request, File& disc) {
    ImageReader original = image::openImage(openOnce(request.imageFile, request.image));
    const DiscCodes codes = compareDiscCodes(original, disc, true);
    return {.rawCd = codes.rawCd, .sectors = codes.recomputed, .leftAsFound = codes.leftAsFound};
}

}  // namespace

std::string derivedUndoPath(const std::string& patch) {
    const std::filesystem::path path(patch);
    const std::string extension = path.extension().string();
    const std::string stem = patch.substr(0, patch.size() - extension.size());
    return stem + "-rev" + extension;
}

std::string derivedUndoLogPath(const std::string& undo) {
    const std::string extension = std::filesystem::path(undo).extension().string();
    return undo.substr(0, undo.size() - extension.size()) + "-debug.txt";
}

UndoResult reverseBytes(const ReverseRequest& request, const ByteFormat& format, RunReport& report,
                        ProgressObserver& progress) {
    // A format without checksums of the file it was made for is held against the image by its bytes: an image
    // that holds what the patch writes is most likely the patched file, whose undo would change nothing. A format
    // whose undo reads only what the patch changes pays for the whole check only with --strict.
    const bool checkFirst = format.reverseCheck == ReverseCheck::Always ||
                            (format.reverseCheck == ReverseCheck::WhenStrict && request.strict);
    if (checkFirst) {
        NoProgress quiet;
        const CheckRequest checked{request.patch, request.image, request.patchFile, request.imageFile};
        std::optional<CheckResult> fit;
        if (format.reverseCheck == ReverseCheck::Always) {
            try {
                fit = format.check(checked, quiet);
            } catch (const std::exception&) {
                // The reversal reports what is wrong with the files in its own words.
            }
        } else {
            fit = format.check(checked, quiet);
        }
        if (fit && fit->state != CheckResult::State::Unpatched) {
            report.warnings(fit->explanation);
            if (request.strict) {
                UndoResult refused;
                refused.misfitRefused = true;
                return refused;
            }
        }
    }
    const std::string patchName = request.patch.string();
    const std::string imageName = request.image.string();
    const std::string undoPath = request.undo.empty() ? derivedUndoPath(patchName) : request.undo;
    const std::string logPath = derivedUndoLogPath(undoPath);
    std::optional<ReplacingFile> log;
    std::unique_ptr<PieceLogFile> pieces;
    if (request.debug) {
        const File patch = openOnce(request.patchFile, request.patch);
        const File image = openOnce(request.imageFile, request.image);
        refuseToOverwrite(logPath, "debug log", patch, image);
        if (replacedFile(logPath) == replacedFile(undoPath)) {
            throw EngineError("The debug log " + engine::quoted(logPath) + " would be the undo patch itself.");
        }
        log.emplace(logPath);
        pieces = std::make_unique<PieceLogFile>(*log, patchName, imageName);
    }
    ReplacingFile undo(undoPath);
    std::optional<ChangedSectors> changed;
    if (request.withEdc) {
        changed = codesChangedBy(request, format, undoPath, progress);
    }
    const DiscCodes* codes = changed ? &changed->codes : nullptr;
    UndoResult result = format.writeUndo(
        {.patch = request.patch,
         .image = request.image,
         .log = pieces.get(),
         .lzma = request.lzma,
         .force = request.force,
         .carried = codes != nullptr ? codes->ranges : std::vector<ByteRange>{},
         .fixedDisc = changed && changed->fixedDisc && format.fixedInput ? &changed->fixedDisc->file() : nullptr,
         .patchFile = request.patchFile,
         .imageFile = request.imageFile},
        undo, progress);
    if (codes != nullptr) {
        result.carriedCodes = SectorCodesDone{.rawCd = codes->rawCd,
                                              .sectors = codes->codedSectors,
                                              .leftAsFound = codes->leftAsFound,
                                              .recomputed = codes->recomputed};
    }
    // Both are complete before either is moved into place, and the log goes first: a new undo patch never stands
    // beside an old log.
    if (log) {
        pieces->finish();
        log->flush();
    }
    undo.flush();
    if (log) {
        log->commit();
    }
    undo.commit();
    result.undoPath = undoPath;
    if (log) {
        result.logPath = logPath;
    }
    return result;
}

ApplyResult applyBytes(const ApplyRequest& request, const ByteFormat& format, RunReport& /*report*/,
                       ProgressObserver& progress) {
    if (request.undo) {
        throw EngineError("--undo applies a PPF 3.0 patch's undo data, and " + std::string(format.name) +
                          " patches have none. Write an undo patch with \"tolvane-cli reverse\" and apply that "
                          "instead.");
    }
    ApplyOptions options{request.image, request.patch, request.output, request.force};
    options.patchFile = request.patchFile;
    options.imageFile = request.imageFile;
    const image::ImageKind* input = kindOfImage(request);
    if (const image::ImageKind* own = filesOutput(request, input)) {
        std::optional<File> hold;
        if (request.output.empty()) {
            hold.emplace(image::holdForWriting(request.image, request.imageFile));
        }
        // The patched disc goes to an unnamed file first, then into the image's files or the new sheet's.
        ReplacingFile disc(request.output.empty() ? image::discWhileWriting(request.image) : request.output);
        options.disc = &disc;
        ApplyResult result = format.apply(options, progress);
        if (request.fixEdc) {
            result.fixedCodes = fixCodes(request, disc.file());
        }
        const image::FilesWritten files =
            own->writeFiles(request.image, disc.file(), request.output, request.patch, progress, request.imageFile);
        result.filesWritten = static_cast<std::int64_t>(files.written);
        result.filesKept = static_cast<std::int64_t>(files.kept);
        return result;
    }
    const image::ImageKind* packed =
        input != nullptr ? image::writtenKind(*input, request.image, request.output) : nullptr;
    if (packed == nullptr && !request.fixEdc) {
        return format.apply(options, progress);
    }
    // The patched disc goes to an unnamed file first, its codes made again there, then into the new image that
    // replaces the old one or to its destination as it is.
    const std::filesystem::path destination = request.output.empty() ? request.image : request.output;
    ReplacingFile disc(destination);
    options.disc = &disc;
    FileId outputId;
    FileId imageId;
    if (identify(request.output, outputId) && identify(request.image, imageId) && outputId == imageId) {
        options.output.clear();  // a copy onto the image itself is an apply in place
    }
    ApplyResult result = format.apply(options, progress);
    if (request.fixEdc) {
        result.fixedCodes = fixCodes(request, disc.file());
    }
    if (packed == nullptr) {
        disc.commit();
        return result;
    }
    const File source = openOnce(request.imageFile, request.image);
    ReplacingFile image(destination);
    packed->write(request.image, source, disc.file(), image, progress);
    image.commit();
    return result;
}

}  // namespace tolvane::engine
