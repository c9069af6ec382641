#include "engine/ppfops/Reverse.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/image/Images.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/ImageReader.h"
#include "engine/io/ReplacingFile.h"
#include "engine/ops/SectorCheck.h"
#include "engine/ops/SectorCodes.h"
#include "engine/ppf/PatchHeader.h"
#include "engine/ppf/PatchLayout.h"
#include "engine/ppf/PatchedImageHeader.h"
#include "engine/ppf/RecordWalk.h"

namespace tolvane::engine {

namespace {

// Collects log lines and writes them out in large pieces.
class DebugLogWriter {
public:
    explicit DebugLogWriter(const std::filesystem::path& path) : m_out(path) {
        m_text.reserve(kFlushAt + 64);
        m_text.append(kDebugLogHeader);
        m_text.append(kDebugLogLineEnd);
    }

    void line(std::int64_t patchPosition, std::int64_t target, std::int64_t length) {
        // Numbers start under their column headings; a blank always separates them.
        appendPadded(patchPosition, 13);
        appendPadded(target, 12);
        appendNumber(length);
        m_text.append(kDebugLogLineEnd);
        if (m_text.size() >= kFlushAt) {
            flush();
        }
    }

    void finish() {
        flush();
        m_out.flush();
    }
    void commit() { m_out.commit(); }

private:
    static constexpr std::size_t kFlushAt = std::size_t{1} << 20;

    void appendNumber(std::int64_t value) {
        std::array<char, 24> digits{};
        const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
        m_text.append(digits.data(), result.ptr);
    }

    void appendPadded(std::int64_t value, std::size_t width) {
        const std::size_t before = m_text.size();
        appendNumber(value);
        const std::size_t used = m_text.size() - before;
        m_text.append(used < width ? width - used : 1, ' ');
    }

    void flush() {
        m_out.file().writeAt(m_written, std::span<const std::uint8_t>(
                                            reinterpret_cast<const std::uint8_t*>(m_text.data()), m_text.size()));
        m_written += static_cast<std::int64_t>(m_text.size());
        m_text.clear();
    }

    ReplacingFile m_out;
    std::string m_text;
    std::int64_t m_written = 0;
};

// The reverse patch and its log as one file would leave one of them lost, whichever moved into place last.
void refuseOneFileForBoth(const std::filesystem::path& reversePatch, const std::filesystem::path& debugLog) {
    FileId reverseId;
    FileId logId;
    bool same = identify(reversePatch, reverseId) && identify(debugLog, logId) && reverseId == logId;
    if (!same) {
        // Neither may exist yet, and a link may point at a file still to come.
        std::error_code ec;
        const auto a = std::filesystem::weakly_canonical(std::filesystem::absolute(replacedFile(reversePatch)), ec);
        const auto b = std::filesystem::weakly_canonical(std::filesystem::absolute(replacedFile(debugLog)), ec);
        same = !ec && a == b;
    }
    if (same) {
        throw EngineError("Refusing to write the debug log to " + quoted(debugLog) + ": that is the reverse patch " +
                          quoted(reversePatch) + " itself. Choose another name.");
    }
}

// The records of the image's code bytes, after the copied ones and before the source's trailing block, which
// moves behind them. Each writes the image's own bytes; undone (where the source carries undo data), it gives
// what apply --fix-edc leaves.
void appendCodeRecords(SectorCodes& codes, const PatchShape& shape, const File& source, File& output,
                       ReverseSummary& summary) {
    codes.finish();
    const PpfPatchFormat& format = shape.format;
    // Written a large piece at a time, so that memory stays bounded however many sectors the source writes into.
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    std::vector<std::uint8_t> records;
    std::int64_t written = shape.recordAreaEnd;
    const auto flush = [&] {
        output.writeAt(written, records);
        written += static_cast<std::int64_t>(records.size());
        records.clear();
    };
    std::int64_t lastSector = -1;
    codes.forEachRecord(255, [&](std::int64_t target, std::span<const std::uint8_t> original,
                                 std::span<const std::uint8_t> fixed) {
        const std::size_t at = records.size();
        records.resize(at + static_cast<std::size_t>(format.recordSize(static_cast<std::int64_t>(original.size()))));
        std::uint8_t* p = records.data() + at;
        if (format.offsetWidth == 8) {
            writeInt64Le(p, target);
        } else {
            writeUint32Le(p, static_cast<std::uint32_t>(target));
        }
        p += format.offsetWidth;
        *p++ = static_cast<std::uint8_t>(original.size());
        std::memcpy(p, original.data(), original.size());
        if (format.undoData) {
            std::memcpy(p + original.size(), fixed.data(), fixed.size());
        }
        ++summary.codeRecords;
        if (target / 2352 != lastSector) {
            lastSector = target / 2352;
            ++summary.codeSectors;
        }
        if (records.size() >= kPiece) {
            flush();
        }
    });
    flush();
    std::vector<std::uint8_t> trailer(static_cast<std::size_t>(shape.fileLength - shape.recordAreaEnd));
    source.readExactlyAt(shape.recordAreaEnd, trailer);
    output.writeAt(written, trailer);
}

}  // namespace

ReverseResult reversePatch(const ReverseJob& job, ProgressObserver& progress) {
    const File source = [&] {
        try {
            return File::openForReading(job.source);
        } catch (const EngineError& e) {
            if (e.kind() == EngineError::Kind::NotFound) {
                throw EngineError("File " + job.source.string() + " Not Found", EngineError::Kind::NotFound);
            }
            throw;
        }
    }();
    return reversePatch(source, job, progress);
}

ReverseResult reversePatch(const File& source, const ReverseJob& job, ProgressObserver& progress) {
    ImageReader image = engine::image::openImage(job.imageFile != nullptr ? job.imageFile->duplicate()
                                                                          : File::openForReading(job.image));
    const PpfPatch patch = readPatch(source, job.readAs);
    const PatchShape& shape = patch.shape;

    ReverseResult result;
    std::optional<ImageChecker> checker;
    if (job.check == ImageCheckWhen::BeforeWriting) {
        try {
            result.fit = checkImage(source, patch, image, job.image);
        } catch (const std::exception&) {
            // What the check cannot read, the reversal below reports in its own words.
        }
        if (result.fit && !result.fit->fits()) {
            return result;
        }
    } else if (job.check == ImageCheckWhen::Beside) {
        checker.emplace(source, patch, image, job.image);
    }

    refuseToOverwrite(job.reversePatch, "reverse patch", source, image);
    if (job.debugLog) {
        refuseToOverwrite(*job.debugLog, "debug log", source, image);
        refuseOneFileForBoth(job.reversePatch, *job.debugLog);
    }

    std::vector<std::uint8_t> header(patch.header.bytes().begin(), patch.header.bytes().end());
    PatchedImageHeader target(patch.header);

    std::unique_ptr<DebugLogWriter> log;
    if (job.debugLog) {
        log = std::make_unique<DebugLogWriter>(*job.debugLog);
    }
    ReplacingFile output(job.reversePatch);

    // The sectors' codes as the image holds them, seen before the walk puts the image's bytes into the records.
    std::optional<SectorCodes> codes;
    if (job.withEdc && isRawCdImage(image)) {
        codes.emplace(image, false);
    }

    progress.started(shape.recordAreaEnd + 1);
    ReverseSummary& summary = result.summary;
    summary.version = shape.format.version;
    summary.undoData = shape.format.undoData;
    const bool walked =
        PpfRecordWalk(source, shape, &image)
            .run(
                [&](const PpfRecord& record) {
                    if (log) {
                        log->line(record.offset + 1, record.target, static_cast<std::int64_t>(record.data.size()));
                    }
                    if (!record.data.empty()) {
                        target.record(record.target, record.data);
                    }
                    ++summary.records;
                    summary.dataBytes += static_cast<std::int64_t>(record.data.size());
                    return true;
                },
                [&](const WalkedRecord& walked) { return progress.advanced(walked.record.end() + 1); },
                [&](const WalkBatch& batch) {
                    if (checker) {
                        checker->seen(batch);
                    }
                    if (codes) {
                        codes->seen(batch);
                    }
                    for (const WalkedRecord& walkedRecord : batch.records) {
                        const PpfRecord& record = walkedRecord.record;
                        // Undoing the reverse patch applies the source again.
                        if (!record.undo.empty()) {
                            std::memcpy(record.undo.data(), record.data.data(), record.data.size());
                        }
                        if (!walkedRecord.image.empty()) {
                            std::memcpy(record.data.data(), walkedRecord.image.data(), record.data.size());
                        }
                    }
                    output.file().writeAt(batch.offset, batch.bytes);
                    // Saved while the walk goes on, so that the flush before the move finds little left to do.
                    output.saveAhead(batch.offset + static_cast<std::int64_t>(batch.bytes.size()));
                });
    if (!walked) {
        throw EngineError("The reversal was stopped; nothing was written.", EngineError::Kind::Stopped);
    }
    // What is left to read is the check block at most.
    image.releaseMapping();

    if (codes) {
        summary.rawCd = true;
        appendCodeRecords(*codes, shape, source, output.file(), summary);
    }

    std::memcpy(header.data() + ppf::kStampOffset, ppf::kStamp.data(), ppf::kStamp.size());
    target.writeInto(header);
    output.file().writeAt(0, header);

    // Everything is saved before anything is moved into place, so that a disk-full or I/O error cannot leave a
    // new log beside the old reverse patch. The reverse patch moves last: whatever fails, it is as it was.
    if (log) {
        log->finish();
    }
    output.flush();
    if (log) {
        log->commit();
    }
    output.commit();
    result.written = true;
    if (checker) {
        try {
            result.fit = checker->finish();
        } catch (const std::exception&) {
            // What the check cannot read says nothing about the reverse patch, which is written.
        }
    }
    return result;
}

}  // namespace tolvane::engine
