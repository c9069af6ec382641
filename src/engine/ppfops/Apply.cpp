#include "engine/ppfops/Apply.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "engine/image/Images.h"
#include "engine/io/CueSheet.h"
#include "engine/io/Error.h"
#include "engine/io/FreeSpace.h"
#include "engine/io/ImageReader.h"
#include "engine/io/ProgressObserver.h"
#include "engine/io/ReplacingFile.h"
#include "engine/io/RunWriter.h"
#include "engine/io/SysCalls.h"
#include "engine/ops/SectorCheck.h"
#include "engine/ops/SectorCodes.h"
#include "engine/ppf/RecordWalk.h"

namespace tolvane::engine {

namespace {

// A sheet's disc is its track files, which applyToFiles() writes anew together, where this apply in place keeps one
// file's undo data. Looked at past the system-call table, as the choice of reader is, unless the caller opened it.
void refuseCueSheetInPlace(const std::filesystem::path& image, const File* opened) {
    bool sheet = false;
    FileId named;
    if (opened != nullptr && identify(image, named) && named == opened->id()) {
        struct stat st {};
        sheet = ::fstat(opened->descriptor(), &st) == 0 && S_ISREG(st.st_mode) && CueSheet::read(*opened).has_value();
    } else {
        const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            return;
        }
        File file(fd, image);
        struct stat st {};
        sheet = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && CueSheet::read(file).has_value();
        ::close(file.release());
    }
    if (sheet) {
        throw EngineError(quoted(image) +
                              " is a CUE sheet, whose track files are written anew together rather than patched byte "
                              "by byte with undo data beside them. Nothing was changed.",
                          EngineError::Kind::General, EngineError::Changes::None);
    }
}

std::string ecmInPlaceRefusal(const std::filesystem::path& image) {
    return "Cannot patch the ECM image " + quoted(image) +
           " in place: its sectors are stored without their codes, not byte by byte. Write a patched BIN with -o "
           "OUT.bin instead.";
}

constexpr std::size_t kCopyBlock = std::size_t{1} << 20;

File openPatch(const std::filesystem::path& path, PpfHeader& header, PatchShape& shape, const File* opened) {
    File patch = openOnce(opened, path);
    PpfPatch model = readPatch(patch);
    header = std::move(model.header);
    shape = model.shape;
    return patch;
}

// Writes the chosen bytes of the patch's records through `writer`, counting them, and reports each record's end
// plus `base`.
ApplySummary writeRecords(const File& patch, const PatchShape& shape, ApplyBytes bytes, RunWriter& writer,
                          ProgressObserver& progress, std::int64_t base,
                          const std::function<void(const WalkBatch&)>& alsoSee = {}) {
    ApplySummary summary;
    summary.bytes = bytes;
    const bool walked =
        PpfRecordWalk(patch, shape, nullptr)
            .run(
                [&](const PpfRecord& record) {
                    if (!record.data.empty()) {
                        writer.write(record.target, bytes == ApplyBytes::Undo ? record.undo : record.data);
                        const auto length = static_cast<std::int64_t>(record.data.size());
                        summary.dataBytes += length;
                        summary.dataEnd = std::max(summary.dataEnd, record.target + length);
                    }
                    ++summary.records;
                    return progress.advanced(base + record.end());
                },
                [&](const WalkBatch& batch) {
                    if (alsoSee) {
                        alsoSee(batch);
                    }
                });
    if (!walked) {
        throw EngineError("The apply was stopped.", EngineError::Kind::Stopped);
    }
    writer.flush();
    return summary;
}

// Just past the last image byte a record writes, from a walk of the patch alone: what the image grows to, known
// before anything is written so that the growth is held to the free space.
std::int64_t recordsReach(const File& patch, const PatchShape& shape) {
    std::int64_t end = 0;
    PpfRecordWalk(patch, shape, nullptr)
        .run(
            [&](const PpfRecord& record) {
                if (!record.data.empty()) {
                    end = std::max(end, record.target + static_cast<std::int64_t>(record.data.size()));
                }
                return true;
            },
            [](const WalkBatch& /*batch*/) {});
    return end;
}

// Hands a walk's batches to the sector codes, when there are any to work out.
std::function<void(const WalkBatch&)> seenBy(std::optional<SectorCodes>& codes) {
    if (!codes) {
        return {};
    }
    return [&codes](const WalkBatch& batch) { codes->seen(batch); };
}

void noteFixes(const SectorCodes& codes, ApplySummary& summary) {
    summary.fixedCodes = true;
    summary.codesRecomputed = codes.recomputed();
    summary.codesLeftAsFound = codes.leftAsFound();
}

bool allZero(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Where the next bytes of data of `fd` lie from `at` on, as [start, end): a sparse image's holes are skipped, so
// that the copy keeps them. File systems that cannot tell say the whole rest is data.
std::pair<std::int64_t, std::int64_t> nextData(int fd, std::int64_t at, std::int64_t size) {
    const off_t data = sysCalls().lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0) {
        // ENXIO: nothing but a hole up to the end.
        return errno == ENXIO ? std::pair{size, size} : std::pair{at, size};
    }
    const off_t hole = sysCalls().lseek(fd, data, SEEK_HOLE);
    return {std::min<std::int64_t>(data, size), hole <= data ? size : std::min<std::int64_t>(hole, size)};
}

}  // namespace

void refuseUnwritableInPlace(const std::filesystem::path& image, const File& file) {
    if (engine::image::kindOf(file).name == "ECM") {
        throw EngineError(ecmInPlaceRefusal(image), EngineError::Kind::General, EngineError::Changes::None);
    }
}

void refuseUnwritableInPlace(const std::filesystem::path& image) {
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return;
    }
    File file(fd, image);
    struct stat st {};
    const bool ecm = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && engine::image::kindOf(file).name == "ECM";
    ::close(file.release());
    if (ecm) {
        throw EngineError(ecmInPlaceRefusal(image), EngineError::Kind::General, EngineError::Changes::None);
    }
}

void requireUndoData(const PatchShape& shape, const std::filesystem::path& patch) {
    if (shape.format.undoData) {
        return;
    }
    const std::string why =
        shape.format.version == PpfVersion::Ppf30
            ? "its undo flag (header byte 58) is 0, so its records carry no undo bytes"
            : "it is a " + shape.format.name() + " patch, and only PPF 3.0 patches carry undo bytes";
    throw EngineError("Cannot undo with " + quoted(patch) + ": " + why + ". Nothing was changed.",
                      EngineError::Kind::General, EngineError::Changes::None);
}

std::vector<std::string> undoProblems(const ImageFit& fit) {
    // Everything but the data comparison counts as it does for applying; that one is turned round.
    ImageFit others = fit;
    others.data = ImageFit::Data::NoData;
    std::vector<std::string> problems = others.problems();
    if (fit.data == ImageFit::Data::NotPatched || fit.data == ImageFit::Data::PartlyPatched) {
        const std::string held = fit.matchingRecords == 0 ? "none" : "only " + std::to_string(fit.matchingRecords);
        problems.push_back("Patch data: the image holds the patch's data at " + held + " of its " +
                           std::to_string(fit.dataRecords) + (fit.dataRecords == 1 ? " record" : " records") +
                           " with data, so it is not the image this patch made; its undo bytes would overwrite bytes "
                           "that the patch did not write.");
    }
    return problems;
}

ImageFit checkImageFor(const File& patch, const PpfPatch& model, ImageReader& image,
                       const std::filesystem::path& imagePath, ApplyBytes bytes) {
    ImageChecker checker(patch, model, image, imagePath);
    const PpfHeader& header = model.header;
    const std::span<const std::uint8_t> copy = header.checkBlock();
    const std::int64_t blockAt = header.format().checkBlockImageOffset;
    std::vector<std::uint8_t> block(copy.begin(), copy.end());
    const auto blockEnd = blockAt + static_cast<std::int64_t>(block.size());
    PpfRecordWalk(patch, model.shape, &image)
        .refuseNegativeTargets()
        .run([](const PpfRecord&) { return true; },
             [&](const WalkBatch& batch) {
                 checker.seen(batch);
                 for (const WalkedRecord& item : batch.records) {
                     const PpfRecord& record = item.record;
                     const auto length = static_cast<std::int64_t>(record.data.size());
                     const std::int64_t from = std::max(record.target, blockAt);
                     const std::int64_t to = std::min(record.target + length, blockEnd);
                     for (std::int64_t at = from; at < to; ++at) {
                         block[static_cast<std::size_t>(at - blockAt)] =
                             record.data[static_cast<std::size_t>(at - record.target)];
                     }
                 }
             });
    ImageFit fit = checker.finish();
    if (bytes == ApplyBytes::Undo && (fit.block == ImageFit::Block::Same || fit.block == ImageFit::Block::Differs)) {
        std::vector<std::uint8_t> actual(static_cast<std::size_t>(fit.blockCompared));
        image.read(blockAt, actual);
        fit.blockDiffering = 0;
        fit.blockFirstDifference = -1;
        for (std::size_t i = 0; i < actual.size(); ++i) {
            if (actual[i] != block[i] && fit.blockDiffering++ == 0) {
                fit.blockFirstDifference = blockAt + static_cast<std::int64_t>(i);
            }
        }
        fit.block = fit.blockDiffering == 0 ? ImageFit::Block::Same : ImageFit::Block::Differs;
    }
    return fit;
}

ImageFit checkImageFor(const std::filesystem::path& patch, const std::filesystem::path& image, ApplyBytes bytes,
                       const OpenedFiles& opened) {
    const File patchFile = openOnce(opened.patch, patch);
    ImageReader reader = engine::image::openImage(openOnce(opened.image, image));
    return checkImageFor(patchFile, readPatch(patchFile), reader, image, bytes);
}

namespace {

// The patched disc of `image` into `into` (left uncommitted) where given, else a copy at `output`, committed.
ApplySummary applyInto(const std::filesystem::path& image, const std::filesystem::path& patch,
                       const std::filesystem::path& output, ReplacingFile* into, ProgressObserver& progress,
                       ApplyBytes bytes, bool fixEdc, const OpenedFiles& opened) {
    PpfHeader header;
    PatchShape shape;
    const File patchFile = openPatch(patch, header, shape, opened.patch);
    if (bytes == ApplyBytes::Undo) {
        requireUndoData(shape, patch);
    }
    const File imageFile = openOnce(opened.image, image);

    FileId id;
    if (identify(output, id)) {
        if (id == imageFile.id() && into == nullptr) {
            throw EngineError("Refusing to write the patched copy to " + quoted(output) + ": that is the image itself.",
                              EngineError::Kind::OutputIsImage);
        }
        if (id == patchFile.id()) {
            throw EngineError("Refusing to write the patched copy to " + quoted(output) +
                              ": that is the patch. Choose another name.");
        }
    }
    // An apply in place holds its image locked; while it works, its undo data is no sign of an unfinished run.
    // The shared lock, held for the copy, keeps one from starting halfway through.
    // A run that writes the image's own files holds it itself (image::holdForWriting()).
    const bool held = into != nullptr && output.empty();
    if (!held && sysCalls().flock(imageFile.descriptor(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        throw EngineError("Another apply is working on " + quoted(image) + " in place; wait for it to finish.");
    }
    const std::filesystem::path journal = journalPathFor(image);
    std::error_code ec;
    if (std::filesystem::exists(journal, ec)) {
        throw EngineError("The image " + quoted(image) + " was left half patched by an apply that did not finish " +
                          "(its undo data is in " + quoted(journal) + "). An apply in place on it " +
                          "rolls it back; run one first.");
    }

    // A CHD or an ECM image or a CUE sheet is copied as the disc it holds: the copy is a patched BIN.
    std::optional<ImageReader> disc;
    if (!engine::image::isPlainFile(engine::image::kindOf(imageFile))) {
        disc.emplace(engine::image::openImage(openOnce(opened.image, image)));
        if (identify(output, id) && id != imageFile.id() && disc->reads(id)) {
            throw EngineError("Refusing to write the patched copy to " + quoted(output) +
                                  ": that is one of the image's track files. Choose another name.",
                              EngineError::Kind::General, EngineError::Changes::None);
        }
    }
    std::optional<ReplacingFile> own;
    ReplacingFile& out = into != nullptr ? *into : own.emplace(output);
    const std::int64_t size = disc ? disc->size() : imageFile.size();
    out.reserve(std::max(size, recordsReach(patchFile, shape)));
    progress.started(size + shape.recordAreaEnd);
    // The copy starts empty, so what is not written reads as zeros: holes of the image, and blocks of zeros in
    // its data, are left unwritten and take no room.
    std::vector<std::uint8_t> block(kCopyBlock);
    for (std::int64_t at = 0; at < size;) {
        const auto [start, end] = disc ? std::pair{at, size} : nextData(imageFile.descriptor(), at, size);
        for (at = start; at < end;) {
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kCopyBlock, end - at));
            const auto bytes = std::span(block.data(), want);
            if (disc) {
                disc->read(at, bytes);
            } else {
                imageFile.readExactlyAt(at, bytes);
            }
            if (!allZero(bytes)) {
                out.file().writeAt(at, bytes);
            }
            at += static_cast<std::int64_t>(want);
            if (!progress.advanced(at)) {
                throw EngineError("The apply was stopped; nothing was written.", EngineError::Kind::Stopped);
            }
        }
        at = std::max(at, end);
    }
    // A copy that ends in a hole, or in zeros, gets its length all the same.
    if (sysCalls().ftruncate(out.file().descriptor(), static_cast<off_t>(size)) != 0) {
        const int error = errno;
        throw EngineError("Cannot write the patched copy " + quoted(output) + ": " + std::strerror(error) + ".");
    }
    RunWriter writer(out.file());
    // The copy is written from the image, which stays as it was: its sectors are judged once the patch is read.
    std::optional<ImageReader> reader;
    std::optional<SectorCodes> codes;
    if (fixEdc) {
        // Read as the commands read it, so that a CHD's sectors are judged as its disc holds them.
        reader.emplace(engine::image::openImage(openOnce(opened.image, image)));
        if (isRawCdImage(*reader)) {
            codes.emplace(*reader, bytes == ApplyBytes::Undo);
        } else {
            reader.reset();
        }
    }
    ApplySummary summary = writeRecords(patchFile, shape, bytes, writer, progress, size, seenBy(codes));
    if (codes) {
        codes->finish();
        codes->forEachFix(
            [&](std::int64_t target, std::span<const std::uint8_t> fixed) { writer.write(target, fixed); });
        writer.flush();
        noteFixes(*codes, summary);
    }
    summary.sizeBefore = size;
    summary.sizeAfter = std::max(summary.dataEnd, size);
    if (own) {
        own->commit();
    }
    return summary;
}

}  // namespace

ApplySummary applyToCopy(const std::filesystem::path& image, const std::filesystem::path& patch,
                         const std::filesystem::path& output, ProgressObserver& progress, ApplyBytes bytes, bool fixEdc,
                         ReplacingFile* disc, const OpenedFiles& opened) {
    return applyInto(image, patch, output, disc, progress, bytes, fixEdc, opened);
}

ApplySummary applyToFiles(const std::filesystem::path& image, const std::filesystem::path& patch,
                          const std::filesystem::path& output, ProgressObserver& progress, ApplyBytes bytes,
                          bool fixEdc, const OpenedFiles& opened) {
    const engine::image::ImageKind& kind = engine::image::kindOf(openOnce(opened.image, image));
    if (kind.writeFiles == nullptr) {
        throw EngineError(quoted(image) + " is not an image whose patched disc is written as files of its own.");
    }
    // Held from before the disc is read until its files are in place.
    std::optional<File> hold;
    if (output.empty()) {
        hold.emplace(engine::image::holdForWriting(image, opened.image));
    }
    // The patched disc goes to an unnamed file beside the destination first, then into the files.
    ReplacingFile disc(output.empty() ? engine::image::discWhileWriting(image) : output);
    ApplySummary summary = applyInto(image, patch, output, &disc, progress, bytes, fixEdc, opened);
    const engine::image::FilesWritten files =
        kind.writeFiles(image, disc.file(), output, patch, progress, opened.image);
    summary.filesWritten = static_cast<std::int64_t>(files.written);
    summary.filesKept = static_cast<std::int64_t>(files.kept);
    return summary;
}

InPlaceApply::InPlaceApply(const std::filesystem::path& image, const std::filesystem::path& patch, ApplyBytes bytes,
                           const File* patchFile, const File* imageFile)
    : m_imagePath(image), m_journal(journalPathFor(image)), m_bytes(bytes) {
    m_patch = openPatch(patch, m_header, m_shape, patchFile);
    if (m_bytes == ApplyBytes::Undo) {
        requireUndoData(m_shape, patch);
    }

    refuseCueSheetInPlace(image, imageFile);
    if (imageFile != nullptr && imageFile->writable()) {
        // The caller's file is the image: patched through it, unless the path names another file by now.
        FileId named;
        if (!identify(image, named)) {
            named = File::openForReading(image).id();
        }
        if (named != imageFile->id()) {
            throw EngineError("The image " + quoted(image) + " was replaced while being patched; stopped.",
                              EngineError::Kind::General, EngineError::Changes::None);
        }
        m_image = imageFile->duplicate();
    } else {
        const int opened = sysCalls().open(image.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK, 0);
        if (opened < 0) {
            const int error = errno;
            throw EngineError("Cannot open " + quoted(image) + " to patch it: " + std::strerror(error) + ".",
                              error == ENOENT ? EngineError::Kind::NotFound : EngineError::Kind::General);
        }
        m_image = File(opened, image);
    }
    const int fd = m_image.descriptor();
    struct stat st {};
    if (sysCalls().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        throw EngineError(quoted(image) + " is not a regular file; only a disc image file can be patched.");
    }
    // Opening for writing succeeds for root whatever the mode; the mark is honoured as for every other output.
    if ((st.st_mode & 0222) == 0) {
        throw EngineError("Cannot patch " + quoted(image) + ": the file is read-only.");
    }
    if (m_image.id() == m_patch.id()) {
        throw EngineError("Refusing to apply " + quoted(patch) + " to itself.");
    }
    if (engine::image::kindOf(m_image).name == "CHD") {
        // Its bytes are compressed: it is patched through a new image instead (ChdApply.h).
        throw EngineError(quoted(image) + " is a CHD image, which is patched by writing a new image in its place, " +
                          "not byte by byte with undo data beside it.");
    }
    if (engine::image::kindOf(m_image).name == "ECM") {
        // Its sectors are stored without their codes, so the patched bytes have no place of their own in the file.
        throw EngineError(ecmInPlaceRefusal(image));
    }
    // Two applies on one image would mix their undo data.
    if (sysCalls().flock(fd, LOCK_EX | LOCK_NB) != 0) {
        throw EngineError("Another apply is working on " + quoted(image) + "; wait for it to finish.");
    }
}

File InPlaceApply::imageReader() const {
    FileId named;
    if (!identify(m_imagePath, named)) {
        // Nothing is there any more: refused in the words an open of the path finds.
        named = File::openForReading(m_imagePath).id();
    }
    if (named != m_image.id()) {
        throw EngineError("The image " + quoted(m_imagePath) + " was replaced while being patched; stopped.");
    }
    return m_image.duplicate();
}

std::optional<Rollback> InPlaceApply::rollBackInterrupted() {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(m_journal, ec))) {
        return std::nullopt;
    }
    return rollBackJournal(m_journal, m_image);
}

ImageFit InPlaceApply::check() {
    ImageReader reader(imageReader());
    const PpfPatch model{m_header, m_shape};
    return checkImageFor(m_patch, model, reader, m_imagePath, m_bytes);
}

ApplySummary InPlaceApply::apply(ProgressObserver& progress, const std::function<void()>& undoDataSaved, bool fixEdc) {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(m_journal, ec))) {
        throw EngineError("The undo data " + quoted(m_journal) + " of an earlier apply is still there; roll " +
                              quoted(m_imagePath) + " back first. Nothing was changed.",
                          EngineError::Kind::General, EngineError::Changes::None);
    }
    const std::int64_t walk = m_shape.recordAreaEnd;
    std::int64_t sizeBefore = 0;
    JournalTotals totals;
    ApplySummary summary;
    try {
        ImageReader reader(imageReader());
        sizeBefore = reader.size();
        requireRoom(m_image.descriptor(), recordsReach(m_patch, m_shape) - sizeBefore,
                    "Cannot patch " + quoted(m_imagePath) + ": its records past its end would grow it by");
        progress.started(2 * walk);
        // The patch is read once, here; the image then gets the bytes the undo data holds, and nothing else. The
        // codes made again go into the undo data after the patch's bytes, so a rollback takes them back too.
        std::optional<SectorCodes> codes;
        if (fixEdc && isRawCdImage(reader)) {
            codes.emplace(reader, m_bytes == ApplyBytes::Undo);
        }
        ExtraWrites fixes;
        if (codes) {
            fixes = [&](const std::function<void(std::int64_t, std::span<const std::uint8_t>)>& write) {
                codes->finish();
                codes->forEachFix(write);
            };
        }
        totals = writeJournal(
            m_journal, reader, m_image.id(), m_patch, m_shape, m_bytes,
            [&](std::int64_t position) { return progress.advanced(position); }, seenBy(codes), fixes);
        if (codes) {
            noteFixes(*codes, summary);
        }
    } catch (const EngineError& e) {
        throw e.withNothingChanged(" Nothing was changed.");
    }
    if (undoDataSaved) {
        undoDataSaved();
    }

    try {
        patchFromJournal(m_journal, totals.journal, m_image, [&](std::int64_t done, std::int64_t total) {
            return progress.advanced(walk + (total > 0 ? walk * done / total : walk));
        });
        m_image.sync();
    } catch (const EngineError& failure) {
        Rollback rollback;
        try {
            rollback = rollBackJournal(m_journal, m_image);
        } catch (const EngineError& refused) {
            throw EngineError(std::string(failure.what()) + " The image may be half patched and could not be " +
                                  "rolled back now (" + refused.what() + "); its undo data stays in " +
                                  quoted(m_journal) + " and the next apply on it rolls it back.",
                              failure.kind());
        }
        // The rollback read back every byte the undo data covers before it said so.
        if (rollback.changedNothing()) {
            throw EngineError(std::string(failure.what()) + " Nothing was changed.", failure.kind(),
                              EngineError::Changes::None);
        }
        throw EngineError(std::string(failure.what()) + " The image was rolled back and is as it was.", failure.kind());
    }
    removeJournal(m_journal);
    summary.bytes = m_bytes;
    summary.records = totals.records;
    summary.dataBytes = totals.dataBytes;
    summary.dataEnd = totals.dataEnd;
    summary.sizeBefore = sizeBefore;
    summary.sizeAfter = std::max(summary.dataEnd, sizeBefore);
    return summary;
}

}  // namespace tolvane::engine
