/*
 * Writes a PPF patch's new or undo bytes to an image, either into a fresh copy or in place. Both
 * ways open the patch, refuse an undo when its records carry no undo bytes, and then share one
 * record walk that writes, counts and reports progress. The copy is built in a replacing file and
 * committed last, so the image itself is only read. In place, a journal is written before the
 * first image byte changes; a failed write rolls back from it, and success removes it. A journal
 * left by an earlier run must be rolled back before checking or applying, since both read the
 * image as it stands.
 */
#include "engine/Apply.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/Error.h"
#include "engine/ImageReader.h"
#include "engine/ProgressObserver.h"
#include "engine/RecordWalk.h"
#include "engine/ReplacingFile.h"
#include "engine/RunWriter.h"
#include "engine/SysCalls.h"

namespace tolvane::engine {

namespace {

constexpr std::size_t kCopyBlock = std::size_t{1} << 20;

// Fills `header` and `shape` as well as returning the open patch, so a patch that cannot be parsed
// throws before the callers open the image.
File openPatch(const std::filesystem::path& path, PatchHeader& header, PatchShape& shape) {
    File patch = File::openForReading(path);
    header = PatchHeader::read(patch);
    shape = readPatchShape(patch);
    return patch;
}

// Writes the chosen bytes of the patch's records through `writer`, counting them, and reports each record's end
// plus `base`.
ApplySummary writeRecords(const File& patch, const PatchShape& shape, ApplyBytes bytes, RunWriter& writer,
                          ProgressObserver& progress, std::int64_t base) {
    // `base` shifts record positions past the work already reported. With a base of 5000, a record
    // ending at patch offset 400 reports 5400.
    ApplySummary summary;
    summary.bytes = bytes;
    const bool walked =
        RecordWalk(patch, shape, nullptr)
            .run(
                [&](const Record& record) {
                    // An empty record still counts in `records`, but its target must not raise
                    // `dataEnd`, as nothing is written there. A record of 20 bytes at target 100
                    // gives a `dataEnd` of at least 120.
                    if (!record.data.empty()) {
                        writer.write(record.target, bytes == ApplyBytes::Undo ? record.undo : record.data);
                        const auto length = static_cast<std::int64_t>(record.data.size());
                        summary.dataBytes += length;
                        summary.dataEnd = std::max(summary.dataEnd, record.target + length);
                    }
                    ++summary.records;
                    return progress.advanced(base + record.end());
                },
                [](const WalkBatch&) {});
    // The walk ends early when the observer returns false. Records before that point may already
    // be written, so undoing them is left to the caller: the copy is never committed, the in-place
    // apply rolls back.
    if (!walked) {
        throw EngineError("The apply was stopped.", EngineError::Kind::Stopped);
    }
    writer.flush();
    return summary;
}

}  // namespace

// Runs before any output exists or the image is opened, which is what lets the message promise
// that nothing was changed.
void requireUndoData(const PatchShape& shape, const std::filesystem::path& patch) {
    if (shape.format.undoData) {
        return;
    }
    const std::string why =
        shape.format.version == PpfVersion::Ppf30
            ? "its undo flag (header byte 58) is 0, so its records carry no undo bytes"
            : "it is a " + shape.format.name() + " patch, and only PPF 3.0 patches carry undo bytes";
    throw EngineError("Cannot undo with " + quoted(patch) + ": " + why + ". Nothing was changed.");
}

std::vector<std::string> undoProblems(const ImageFit& fit) {
    // Everything but the data comparison counts as it does for applying; that one is turned round.
    ImageFit others = fit;
    // An image already holding the patch's data is what an undo needs, so the usual verdict on the
    // data is blanked here and replaced by the opposite test below.
    others.data = ImageFit::Data::NoData;
    std::vector<std::string> problems = others.problems();
    if (fit.data == ImageFit::Data::NotPatched || fit.data == ImageFit::Data::PartlyPatched) {
        // With 10 data records, 3 matching reads "only 3 of its 10 records" and 0 matching reads
        // "none of its 10 records".
        const std::string held = fit.matchingRecords == 0 ? "none" : "only " + std::to_string(fit.matchingRecords);
        problems.push_back("Patch data: the image holds the patch's data at " + held + " of its " +
                           std::to_string(fit.dataRecords) + (fit.dataRecords == 1 ? " record" : " records") +
                           " with data, so it is not the image this patch made; its undo bytes would overwrite bytes "
                           "that the patch did not write.");
    }
    return problems;
}

ApplySummary applyToCopy(const std::filesystem::path& image, const std::filesystem::path& patch,
                         const std::filesystem::path& output, ProgressObserver& progress, ApplyBytes bytes) {
    PatchHeader header;
    PatchShape shape;
    const File patchFile = openPatch(patch, header, shape);
    if (bytes == ApplyBytes::Undo) {
        requireUndoData(shape, patch);
    }
    const File imageFile = File::openForReading(image);

    // Files are compared by identity rather than by path, so another spelling of the name or a
    // hard link to the image or patch is caught too.
    FileId id;
    if (identify(output, id)) {
        if (id == imageFile.id()) {
            throw EngineError("Refusing to write the patched copy to " + quoted(output) +
                              ": that is the image itself. Leave out -o to patch it in place.");
        }
        if (id == patchFile.id()) {
            throw EngineError("Refusing to write the patched copy to " + quoted(output) +
                              ": that is the patch. Choose another name.");
        }
    }
    // A leftover journal means the image holds a mix of old and new bytes, which a copy would
    // carry along.
    const std::filesystem::path journal = journalPathFor(image);
    std::error_code ec;
    if (std::filesystem::exists(journal, ec)) {
        throw EngineError("The image " + quoted(image) + " was left half patched by an apply that did not finish " +
                          "(its undo data is in " + quoted(journal) + "). An apply in place on it " +
                          "rolls it back; run one first.");
    }

    ReplacingFile out(output);
    const std::int64_t size = imageFile.size();
    // One scale covers both phases: a 5000-byte image and a record area ending at 1000 give a
    // maximum of 6000, with the copying taking the first 5000.
    progress.started(size + shape.recordAreaEnd);
    std::vector<std::uint8_t> block(kCopyBlock);
    for (std::int64_t at = 0; at < size;) {
        // The last block may be short: an image of 2.5 MiB is copied as 1, 1 and 0.5 MiB.
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kCopyBlock, size - at));
        imageFile.readExactlyAt(at, std::span(block.data(), want));
        out.file().writeAt(at, std::span(block.data(), want));
        at += static_cast<std::int64_t>(want);
        if (!progress.advanced(at)) {
            throw EngineError("The apply was stopped; nothing was written.", EngineError::Kind::Stopped);
        }
    }
    RunWriter writer(out.file());
    ApplySummary summary = writeRecords(patchFile, shape, bytes, writer, progress, size);
    summary.sizeBefore = size;
    // Records past the end lengthen the file, but none can shorten it, so the old size is the
    // lower bound.
    summary.sizeAfter = std::max(summary.dataEnd, size);
    out.commit();
    return summary;
}

InPlaceApply::InPlaceApply(const std::filesystem::path& image, const std::filesystem::path& patch, ApplyBytes bytes)
    : m_imagePath(image), m_journal(journalPathFor(image)), m_bytes(bytes) {
    m_patch = openPatch(patch, m_header, m_shape);
    if (m_bytes == ApplyBytes::Undo) {
        requireUndoData(m_shape, patch);
    }

    const int fd = sysCalls().open(image.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0) {
        // Saved at once, because building the message may itself change errno.
        const int error = errno;
        throw EngineError("Cannot open " + quoted(image) + " to patch it: " + std::strerror(error) + ".",
                          error == ENOENT ? EngineError::Kind::NotFound : EngineError::Kind::General);
    }
    m_image = File(fd, image);
    struct stat st {};
    if (sysCalls().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        throw EngineError(quoted(image) + " is not a regular file; only a disc image file can be patched.");
    }
    if (m_image.id() == m_patch.id()) {
        throw EngineError("Refusing to apply " + quoted(patch) + " to itself.");
    }
    // Two applies on one image would mix their undo data.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        throw EngineError("Another apply is working on " + quoted(image) + "; wait for it to finish.");
    }
}

// Opens the image a second time by its path, which may by now name another file. Comparing
// identities ensures that the bytes read come from the file that is locked and written.
File InPlaceApply::openReader() const {
    File reader = File::openForReading(m_imagePath);
    if (reader.id() != m_image.id()) {
        throw EngineError("The image " + quoted(m_imagePath) + " was replaced while being patched; stopped.");
    }
    return reader;
}

std::optional<Rollback> InPlaceApply::rollBackInterrupted() {
    std::error_code ec;
    // symlink_status looks at the entry itself, so even a dangling link under the journal's name
    // counts as present.
    if (!std::filesystem::exists(std::filesystem::symlink_status(m_journal, ec))) {
        return std::nullopt;
    }
    return rollBackJournal(m_journal, m_image);
}

ImageFit InPlaceApply::check() {
    ImageReader reader(openReader());
    return checkImage(m_patch, reader, m_imagePath);
}

ApplySummary InPlaceApply::apply(ProgressObserver& progress) {
    ImageReader reader(openReader());
    const std::int64_t sizeBefore = reader.size();
    const std::int64_t walk = m_shape.recordAreaEnd;
    // The record area is passed twice, once for the journal and once for the writing. If it ends
    // at 1000, the maximum is 2000 and a record ending at 400 reports 1400 in the second pass.
    progress.started(2 * walk);
    // Stays outside the try block: a stop or failure here comes before any image write, so there
    // is nothing to roll back.
    writeJournal(m_journal, reader, m_image.id().inode, m_patch, m_shape,
                 [&](std::int64_t position) { return progress.advanced(position); });

    ApplySummary summary;
    try {
        RunWriter writer(m_image);
        summary = writeRecords(m_patch, m_shape, m_bytes, writer, progress, walk);
        // The new bytes must reach the disk before the journal is removed, or a crash in between
        // could leave a half-patched image with no way back.
        m_image.sync();
    } catch (const EngineError& failure) {
        try {
            rollBackJournal(m_journal, m_image);
        } catch (const EngineError& rollback) {
            // Both errors go into the message and the journal is kept, being the only source of
            // the old bytes. The first failure's kind is passed on, so a stop is still reported as
            // a stop.
            throw EngineError(std::string(failure.what()) + " The image is half patched and could not be rolled " +
                                  "back now (" + rollback.what() + "); its undo data stays in " + quoted(m_journal) +
                                  " and the next apply on it rolls it back.",
                              failure.kind());
        }
        throw EngineError(std::string(failure.what()) + " The image was rolled back and is as it was.", failure.kind());
    }
    removeJournal(m_journal);
    summary.sizeBefore = sizeBefore;
    summary.sizeAfter = std::max(summary.dataEnd, sizeBefore);
    return summary;
}

}  // namespace tolvane::engine
