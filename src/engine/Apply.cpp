#include "engine/Apply.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/Error.h"
#include "engine/ImageReader.h"
#include "engine/PatchScanner.h"
#include "engine/Ppf20.h"
#include "engine/ReplacingFile.h"
#include "engine/RunWriter.h"
#include "engine/SysCalls.h"

namespace tolvane::engine {

namespace {

constexpr std::size_t kCopyBlock = std::size_t{1} << 20;

File openPatch(const std::filesystem::path& path, PatchHeader& header, PatchShape& shape) {
    File patch = File::openForReading(path);
    header = PatchHeader::read(patch);
    shape = readPatchShape(patch);
    return patch;
}

// Writes the patch's records through `writer`, counting them, and reports each record's end plus `base`.
ApplySummary writeRecords(const File& patch, const PatchShape& shape, RunWriter& writer, ProgressObserver& progress,
                          std::int64_t base) {
    ApplySummary summary;
    bool stopped = false;
    PatchScanner(patch, shape)
        .scan(
            [&](Record& record) {
                if (!record.data.empty()) {
                    if (record.target < 0) {
                        throw negativeTargetError(patch.path(), record);
                    }
                    writer.write(record.target, record.data);
                    summary.dataBytes += static_cast<std::int64_t>(record.data.size());
                    summary.sizeAfter =
                        std::max(summary.sizeAfter, record.target + static_cast<std::int64_t>(record.data.size()));
                }
                ++summary.records;
                if (!progress.advanced(base + record.end())) {
                    stopped = true;
                    return false;
                }
                return true;
            },
            [](std::int64_t, std::span<const std::uint8_t>) {});
    if (stopped) {
        throw EngineError("The apply was stopped.", EngineError::Kind::Stopped);
    }
    writer.flush();
    return summary;
}

}  // namespace

ApplySummary applyToCopy(const std::filesystem::path& image, const std::filesystem::path& patch,
                         const std::filesystem::path& output, ProgressObserver& progress) {
    PatchHeader header;
    PatchShape shape;
    const File patchFile = openPatch(patch, header, shape);
    const File imageFile = File::openForReading(image);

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
    const std::filesystem::path journal = journalPathFor(image);
    std::error_code ec;
    if (std::filesystem::exists(journal, ec)) {
        throw EngineError("The image " + quoted(image) + " was left half patched by an apply that did not finish " +
                          "(its undo data is in " + quoted(journal) + "). Run \"tolvane-cli apply\" on it in place " +
                          "first to roll it back.");
    }

    ReplacingFile out(output);
    const std::int64_t size = imageFile.size();
    progress.started(size + shape.recordAreaEnd);
    std::vector<std::uint8_t> block(kCopyBlock);
    for (std::int64_t at = 0; at < size;) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kCopyBlock, size - at));
        imageFile.readExactlyAt(at, std::span(block.data(), want));
        out.file().writeAt(at, std::span(block.data(), want));
        at += static_cast<std::int64_t>(want);
        if (!progress.advanced(at)) {
            throw EngineError("The apply was stopped; nothing was written.", EngineError::Kind::Stopped);
        }
    }
    RunWriter writer(out.file());
    ApplySummary summary = writeRecords(patchFile, shape, writer, progress, size);
    summary.sizeBefore = size;
    summary.sizeAfter = std::max(summary.sizeAfter, size);
    out.commit();
    return summary;
}

InPlaceApply::InPlaceApply(const std::filesystem::path& image, const std::filesystem::path& patch)
    : m_imagePath(image), m_journal(journalPathFor(image)) {
    m_patch = openPatch(patch, m_header, m_shape);

    const int fd = sysCalls().open(image.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0) {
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

File InPlaceApply::openReader() const {
    File reader = File::openForReading(m_imagePath);
    if (reader.id() != m_image.id()) {
        throw EngineError("The image " + quoted(m_imagePath) + " was replaced while being patched; stopped.");
    }
    return reader;
}

std::optional<Rollback> InPlaceApply::rollBackInterrupted() {
    std::error_code ec;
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
    progress.started(2 * walk);
    writeJournal(m_journal, reader, m_image.id().inode, m_patch, m_shape,
                 [&](std::int64_t position) { return progress.advanced(position); });

    ApplySummary summary;
    try {
        RunWriter writer(m_image);
        summary = writeRecords(m_patch, m_shape, writer, progress, walk);
        m_image.sync();
    } catch (const EngineError& failure) {
        try {
            rollBackJournal(m_journal, m_image);
        } catch (const EngineError& rollback) {
            throw EngineError(std::string(failure.what()) + " The image is half patched and could not be rolled " +
                                  "back now (" + rollback.what() + "); its undo data stays in " + quoted(m_journal) +
                                  " and the next apply on it rolls it back.",
                              failure.kind());
        }
        throw EngineError(std::string(failure.what()) + " The image was rolled back and is as it was.", failure.kind());
    }
    removeJournal(m_journal);
    summary.sizeBefore = sizeBefore;
    summary.sizeAfter = std::max(summary.sizeAfter, sizeBefore);
    return summary;
}

}  // namespace tolvane::engine
