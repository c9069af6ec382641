#include "engine/AddUndo.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "engine/Error.h"
#include "engine/File.h"
#include "engine/ImageReader.h"
#include "engine/OverlappingRecords.h"
#include "engine/PatchHeader.h"
#include "engine/PatchLayout.h"
#include "engine/RecordWalk.h"
#include "engine/ReplacingFile.h"

namespace tolvane::engine {

namespace {

constexpr std::size_t kWriteBuffer = std::size_t{1} << 20;
constexpr std::size_t kMaxRun = 255;
constexpr std::int64_t k4GiB = std::int64_t{1} << 32;
constexpr std::int64_t kImagePiece = std::int64_t{1} << 18;

void refuseToOverwrite(const std::filesystem::path& output, const File& source, const File& image) {
    FileId id;
    if (!identify(output, id)) {
        return;
    }
    if (id == source.id() || id == image.id()) {
        throw EngineError("Refusing to write the new patch to " + quoted(output) + ": that is the " +
                          (id == source.id() ? "source patch itself" : "disc image") + ". Choose another name.");
    }
}

// Writes the new patch's bytes behind its header in large pieces.
class PatchWriter {
public:
    PatchWriter(File& out, std::int64_t start) : m_out(out), m_written(start) { m_buffer.reserve(kWriteBuffer); }

    void record(std::int64_t target, std::span<const std::uint8_t> patched, std::span<const std::uint8_t> original) {
        std::array<std::uint8_t, 9> head{};
        writeInt64Le(head.data(), target);
        head[8] = static_cast<std::uint8_t>(patched.size());
        append(head);
        append(patched);
        append(original);
        ++m_records;
        m_dataBytes += static_cast<std::int64_t>(patched.size());
        m_highestTarget = std::max(m_highestTarget, target);
    }

    void append(std::span<const std::uint8_t> bytes) {
        if (m_buffer.size() + bytes.size() > kWriteBuffer) {
            flush();
        }
        m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    }

    // Whether the bytes written so far end as a trailing block does: some appliers look for one by the four
    // bytes ".DIZ" six bytes before the end alone. The last record is always still in the buffer.
    bool endsLikeTrailer() const {
        const std::string_view diz = ".DIZ";
        return m_buffer.size() >= 6 && std::equal(diz.begin(), diz.end(), m_buffer.end() - 6);
    }

    void flush() {
        m_out.writeAt(m_written, m_buffer);
        m_written += static_cast<std::int64_t>(m_buffer.size());
        m_buffer.clear();
    }

    std::int64_t end() const { return m_written + static_cast<std::int64_t>(m_buffer.size()); }
    std::int64_t records() const { return m_records; }
    std::int64_t dataBytes() const { return m_dataBytes; }
    std::int64_t highestTarget() const { return m_highestTarget; }

private:
    File& m_out;
    std::vector<std::uint8_t> m_buffer;
    std::int64_t m_written;
    std::int64_t m_records = 0;
    std::int64_t m_dataBytes = 0;
    std::int64_t m_highestTarget = 0;
};

// Takes the bytes to change in ascending order and cuts each maximal run into records of 255 bytes from its
// start: a record is written as soon as it is full, so only one record's bytes are ever held.
class RunCutter {
public:
    explicit RunCutter(PatchWriter& writer) : m_writer(writer) {}

    void byte(std::int64_t at, std::uint8_t patched, std::uint8_t original) {
        if (m_length > 0 && at != m_start + static_cast<std::int64_t>(m_length)) {
            flush();
        }
        if (m_length == 0) {
            m_start = at;
        }
        m_patched[m_length] = patched;
        m_original[m_length] = original;
        if (++m_length == kMaxRun) {
            flush();
        }
    }

    void flush() {
        if (m_length > 0) {
            m_writer.record(m_start, std::span(m_patched.data(), m_length), std::span(m_original.data(), m_length));
            m_start += static_cast<std::int64_t>(m_length);
            m_length = 0;
        }
    }

private:
    PatchWriter& m_writer;
    std::int64_t m_start = 0;
    std::size_t m_length = 0;
    std::array<std::uint8_t, kMaxRun> m_patched{};
    std::array<std::uint8_t, kMaxRun> m_original{};
};

// Progress over one or several passes over the source: a pass that covers the share [from, to) of the work
// reports its records within that share, so that the position only ever grows and ends at the maximum.
class PassProgress {
public:
    PassProgress(ProgressObserver& progress, const PatchShape& shape)
        : m_progress(progress), m_start(shape.recordsStart()), m_end(shape.recordAreaEnd) {}

    bool advanced(const Record& record, double from, double to) {
        const double inPass = static_cast<double>(record.end() - m_start) / static_cast<double>(m_end - m_start);
        const auto position =
            m_start + 1 +
            static_cast<std::int64_t>(static_cast<double>(m_end - m_start) * (from + (to - from) * inPass));
        m_last = std::max(m_last, std::min(position, m_end + 1));
        return m_progress.advanced(m_last);
    }
    // Rounding may leave the last pass a little short of the end.
    void finish() {
        if (m_last < m_end + 1) {
            m_progress.advanced(m_end + 1);
        }
    }

private:
    ProgressObserver& m_progress;
    std::int64_t m_start;
    std::int64_t m_end;
    std::int64_t m_last = 0;
};

[[noreturn]] void stopped() {
    throw EngineError("Adding undo data was stopped; nothing was written.", EngineError::Kind::Stopped);
}

void noBatches(const WalkBatch& /*batch*/) {}

// The 36 + L bytes of a PPF 3.0 trailing block around `text`.
std::vector<std::uint8_t> trailerBlock(std::span<const std::uint8_t> text) {
    std::vector<std::uint8_t> block(ppf30::kTrailerBegin.begin(), ppf30::kTrailerBegin.end());
    block.insert(block.end(), text.begin(), text.end());
    block.insert(block.end(), ppf30::kTrailerEnd.begin(), ppf30::kTrailerEnd.end());
    block.push_back(static_cast<std::uint8_t>(text.size()));
    block.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    return block;
}

}  // namespace

AddUndoSummary addUndo(const AddUndoJob& job, ProgressObserver& progress) {
    File source = File::openForReading(job.source);
    ImageReader image(File::openForReading(job.image));
    const PatchShape shape = readPatchShape(source);
    refuseToOverwrite(job.output, source, image.file());
    const PatchHeader sourceHeader = PatchHeader::read(source, shape.format.version);

    // Where the source writes, and whether its records come in ascending order without overlapping.
    TargetSpan span;
    RecordWalk(source, shape, nullptr)
        .run(
            [&](const Record& record) {
                span.add(record.target, static_cast<std::int64_t>(record.data.size()));
                return true;
            },
            noBatches);

    AddUndoSummary summary;
    summary.sourceVersion = shape.format.version;
    const std::int64_t imageSize = image.size();
    // PPF cannot shrink an image: the new patch grows it as the source does by writing its new last byte.
    const std::int64_t grownLast = span.end() > imageSize ? span.end() - 1 : -1;

    const std::uint8_t imageType =
        shape.format.version == PpfVersion::Ppf30 && sourceHeader.ppf30Byte(ppf30::kImageTypeOffset) != 0 ? 1 : 0;
    const std::int64_t blockAt = imageType == 0 ? ppf30::kBinBlockImageOffset : ppf30::kGiBlockImageOffset;
    summary.checkBlock = imageSize >= blockAt + ppf30::kCheckBlockSize;
    std::vector<std::uint8_t> header(
        static_cast<std::size_t>(summary.checkBlock ? ppf30::kHeaderSizeWithBlock : ppf30::kHeaderSize), 0);
    std::memcpy(header.data(), ppf30::kSignature.data(), ppf30::kSignature.size());
    header[ppf::kEncodingOffset] = ppf30::kEncoding;
    std::copy(sourceHeader.description().begin(), sourceHeader.description().end(),
              header.begin() + ppf::kDescriptionOffset);
    header[ppf30::kImageTypeOffset] = imageType;
    header[ppf30::kBlockCheckOffset] = summary.checkBlock ? 1 : 0;
    header[ppf30::kUndoFlagOffset] = 1;
    if (summary.checkBlock) {
        image.file().readExactlyAt(blockAt, std::span(header.data() + ppf30::kCheckBlockOffset,
                                                      static_cast<std::size_t>(ppf30::kCheckBlockSize)));
    }

    ReplacingFile output(job.output);
    output.file().writeAt(0, header);
    PatchWriter writer(output.file(), static_cast<std::int64_t>(header.size()));
    RunCutter runs(writer);
    PassProgress passes(progress, shape);
    progress.started(shape.recordAreaEnd + 1);

    if (span.ascending()) {
        // Every image byte is written by one record at most, so the records' own bytes are the patched image.
        const bool walked = RecordWalk(source, shape, &image)
                                .run([&](const Record& record) { return passes.advanced(record, 0, 1); },
                                     [&](const WalkBatch& batch) {
                                         for (const WalkedRecord& item : batch.records) {
                                             const Record& record = item.record;
                                             for (std::size_t i = 0; i < item.image.size(); ++i) {
                                                 const std::int64_t at = record.target + static_cast<std::int64_t>(i);
                                                 if (record.data[i] != item.image[i] || at == grownLast) {
                                                     runs.byte(at, record.data[i], item.image[i]);
                                                 }
                                             }
                                         }
                                     });
        if (!walked) {
            stopped();
        }
    } else if (!span.empty()) {
        // One pass over the source per slice of the image, the last record winning where records overlap.
        // Slices start at the next byte that some record writes, so gaps in the image cost nothing.
        const std::int64_t lowest = span.lowestTarget();
        const auto range = static_cast<double>(span.end() - lowest);
        const std::int64_t sliceSize = std::min(kAddUndoSlice, span.end() - lowest);
        std::vector<std::uint8_t> patched(static_cast<std::size_t>(sliceSize));
        std::vector<std::uint8_t> original(static_cast<std::size_t>(std::min(kImagePiece, sliceSize)));
        std::vector<bool> written(static_cast<std::size_t>(sliceSize));
        for (std::int64_t from = lowest; from < span.end();) {
            const std::int64_t to = from + std::min(sliceSize, span.end() - from);
            std::fill(written.begin(), written.end(), false);
            std::int64_t low = to;  // the slice's written bytes lie in [low, high)
            std::int64_t high = from;
            std::int64_t next = span.end();  // the first byte behind the slice that a record writes
            const double shareFrom = static_cast<double>(from - lowest) / range;
            const double shareTo = static_cast<double>(to - lowest) / range;
            const bool walked =
                RecordWalk(source, shape, nullptr)
                    .run(
                        [&](const Record& record) {
                            if (!record.data.empty()) {
                                const std::int64_t end = record.target + static_cast<std::int64_t>(record.data.size());
                                const std::int64_t a = std::max(record.target, from);
                                const std::int64_t b = std::min(end, to);
                                if (a < b) {
                                    std::memcpy(patched.data() + (a - from), record.data.data() + (a - record.target),
                                                static_cast<std::size_t>(b - a));
                                    std::fill(written.begin() + (a - from), written.begin() + (b - from), true);
                                    low = std::min(low, a);
                                    high = std::max(high, b);
                                }
                                if (end > to) {
                                    next = std::min(next, std::max(record.target, to));
                                }
                            }
                            return passes.advanced(record, shareFrom, shareTo);
                        },
                        noBatches);
            if (!walked) {
                stopped();
            }
            // The image's bytes come in pieces: a second buffer the size of the slice would double the heap.
            for (std::int64_t piece = low, length = 0; piece < high; piece += length) {
                length = std::min(kImagePiece, high - piece);
                const std::int64_t present = std::clamp<std::int64_t>(imageSize - piece, 0, length);
                std::fill(original.begin(), original.end(), 0);
                image.file().readExactlyAt(piece, std::span(original.data(), static_cast<std::size_t>(present)));
                for (std::int64_t at = piece; at < piece + length; ++at) {
                    const auto i = static_cast<std::size_t>(at - from);
                    const std::uint8_t before = original[static_cast<std::size_t>(at - piece)];
                    if (written[i] && (patched[i] != before || at == grownLast)) {
                        runs.byte(at, patched[i], before);
                    }
                }
            }
            from = next;
        }
    }
    runs.flush();
    passes.finish();
    if (writer.records() == 0) {
        throw EngineError("The patch " + quoted(job.source) + " changes nothing on the image " + quoted(job.image) +
                          ": every byte it writes already holds that value there (is that the patched image?). "
                          "Nothing was written.");
    }

    if (shape.hasTrailer) {
        const std::int64_t length = std::min(shape.trailerTextLength, ppf30::kMaxTrailerText);
        if (shape.trailerTextLength > length) {
            summary.warnings.push_back("the trailing text of " + quoted(job.source) + " is " +
                                       std::to_string(shape.trailerTextLength) +
                                       " bytes long, more than a PPF 3.0 patch holds; only its first " +
                                       std::to_string(length) + " bytes were kept.");
        }
        std::vector<std::uint8_t> text(static_cast<std::size_t>(length));
        source.readExactlyAt(shape.trailerTextOffset(), text);
        writer.append(trailerBlock(text));
    } else if (writer.endsLikeTrailer()) {
        // An empty block, so that no applier takes the last record's bytes for one.
        writer.append(trailerBlock({}));
    }
    if (grownLast >= 0) {
        summary.warnings.push_back("the patch makes the image longer (" + std::to_string(imageSize) + " to " +
                                   std::to_string(span.end()) +
                                   " bytes); undoing the new patch puts back the bytes it changes, but no PPF "
                                   "patch can make the image shorter again.");
    }
    if (writer.highestTarget() >= k4GiB) {
        summary.warnings.push_back(
            "the new patch writes at offsets of 4 GiB or more, which some PPF readers cut "
            "to their low 32 bits.");
    }
    writer.flush();
    summary.records = writer.records();
    summary.dataBytes = writer.dataBytes();
    summary.fileSize = writer.end();
    output.commit();
    return summary;
}

}  // namespace tolvane::engine
