#include "engine/ops/AddUndo.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/chd/OpenImage.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/ImageReader.h"
#include "engine/io/ReplacingFile.h"
#include "engine/io/ScratchFile.h"
#include "engine/ppf/OverlappingRecords.h"
#include "engine/ppf/PatchHeader.h"
#include "engine/ppf/PatchLayout.h"
#include "engine/ppf/RecordWalk.h"

namespace tolvane::engine {

namespace {

constexpr std::size_t kWriteBuffer = std::size_t{1} << 20;
constexpr std::size_t kMaxRun = 255;
constexpr std::int64_t k4GiB = std::int64_t{1} << 32;
constexpr std::int64_t kImagePiece = std::int64_t{1} << 18;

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
        return at(from + (to - from) * inPass);
    }
    // Reports that the share `done` of the work is done.
    bool at(double done) {
        const auto position = m_start + 1 + static_cast<std::int64_t>(static_cast<double>(m_end - m_start) * done);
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

// For the measuring walk, which needs only each record's target and length and is given no image.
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

// ---- Sorting an out-of-order source ---------------------------------------------------------------------------
//
// The records' bytes are set aside as entries: target, the record's place in the source (its file offset, so that
// the last record in file order still wins where records overlap), length and data. Runs of them are sorted in
// memory and written to a scratch file, then merged into one stream in ascending order of (target, place).

constexpr std::size_t kEntryHead = 17;
constexpr std::size_t kLargestEntry = kEntryHead + kMaxRun;
constexpr std::size_t kEntryWriteBuffer = std::size_t{64} << 10;

struct Entry {
    std::int64_t target = 0;
    std::int64_t place = 0;
    std::span<const std::uint8_t> data;
};

bool before(const Entry& a, const Entry& b) {
    return a.target != b.target ? a.target < b.target : a.place < b.place;
}

// Where a run of sorted entries lies in the scratch file.
struct SortedRun {
    std::int64_t offset = 0;
    std::int64_t length = 0;
};

// Appends entries to the scratch file as runs, through a buffer.
class EntryWriter {
public:
    explicit EntryWriter(ScratchFile& scratch) : m_scratch(scratch) { m_buffer.reserve(kEntryWriteBuffer); }

    void put(const Entry& entry) {
        if (m_buffer.size() + kEntryHead + entry.data.size() > kEntryWriteBuffer) {
            flush();
        }
        std::array<std::uint8_t, kEntryHead> head{};
        writeInt64Le(head.data(), entry.target);
        writeInt64Le(head.data() + 8, entry.place);
        head[16] = static_cast<std::uint8_t>(entry.data.size());
        m_buffer.insert(m_buffer.end(), head.begin(), head.end());
        m_buffer.insert(m_buffer.end(), entry.data.begin(), entry.data.end());
    }

    // Ends the run written since the last call.
    SortedRun endRun() {
        flush();
        const SortedRun run = m_run;
        m_run = SortedRun{m_end, 0};
        return run;
    }

private:
    void flush() {
        m_scratch.writeAt(m_end, m_buffer);
        m_end += static_cast<std::int64_t>(m_buffer.size());
        m_run.length += static_cast<std::int64_t>(m_buffer.size());
        m_buffer.clear();
    }

    ScratchFile& m_scratch;
    std::vector<std::uint8_t> m_buffer;
    std::int64_t m_end = 0;
    SortedRun m_run;
};

// Gathers entries in file order and writes them out sorted, one run each time its memory is full.
class RunSorter {
public:
    RunSorter(EntryWriter& writer, std::size_t memory)
        : m_writer(writer),
          // Entries find their data by a 32-bit offset.
          m_dataCapacity(std::clamp<std::size_t>(memory / 2, kMaxRun, std::numeric_limits<std::uint32_t>::max())),
          m_indexCapacity(std::max<std::size_t>(memory / 2 / sizeof(Indexed), 1)) {
        m_data.reserve(m_dataCapacity);
        m_index.reserve(m_indexCapacity);
    }

    void add(std::int64_t target, std::int64_t place, std::span<const std::uint8_t> data) {
        if (m_data.size() + data.size() > m_dataCapacity || m_index.size() == m_indexCapacity) {
            endRun();
        }
        m_index.push_back(
            Indexed{target, place, static_cast<std::uint32_t>(m_data.size()), static_cast<std::uint8_t>(data.size())});
        m_data.insert(m_data.end(), data.begin(), data.end());
    }

    std::vector<SortedRun> finish() {
        endRun();
        return std::move(m_runs);
    }

private:
    struct Indexed {
        std::int64_t target;
        std::int64_t place;
        std::uint32_t at;
        std::uint8_t length;
    };

    void endRun() {
        if (m_index.empty()) {
            return;
        }
        std::sort(m_index.begin(), m_index.end(), [](const Indexed& a, const Indexed& b) {
            return a.target != b.target ? a.target < b.target : a.place < b.place;
        });
        for (const Indexed& item : m_index) {
            m_writer.put(Entry{item.target, item.place, std::span(m_data.data() + item.at, item.length)});
        }
        m_runs.push_back(m_writer.endRun());
        m_index.clear();
        m_data.clear();
    }

    EntryWriter& m_writer;
    std::size_t m_dataCapacity;
    std::size_t m_indexCapacity;
    std::vector<std::uint8_t> m_data;
    std::vector<Indexed> m_index;
    std::vector<SortedRun> m_runs;
};

// Reads one run's entries back in order, through a buffer of its own.
class RunReader {
public:
    RunReader(const ScratchFile& scratch, const SortedRun& run, std::size_t buffer)
        : m_scratch(&scratch), m_at(run.offset), m_end(run.offset + run.length), m_buffer(buffer) {}

    // The next entry, whose data stay valid until the next call; false at the run's end.
    bool next(Entry& entry) {
        if (!fill(kEntryHead)) {
            return false;
        }
        const std::uint8_t* head = m_buffer.data() + m_used;
        const std::size_t length = head[16];
        if (!fill(kEntryHead + length)) {
            // The writer never splits an entry, so this is a scratch file that was changed under the run.
            throw EngineError("A temporary file of this run ended in the middle of a record.");
        }
        head = m_buffer.data() + m_used;
        entry.target = readInt64Le(head);
        entry.place = readInt64Le(head + 8);
        entry.data = std::span(head + kEntryHead, length);
        m_used += kEntryHead + length;
        return true;
    }

private:
    // Makes `count` unread bytes lie in the buffer, unless the run ends first.
    bool fill(std::size_t count) {
        if (m_filled - m_used >= count) {
            return true;
        }
        std::memmove(m_buffer.data(), m_buffer.data() + m_used, m_filled - m_used);
        m_filled -= m_used;
        m_used = 0;
        const auto more = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(m_buffer.size() - m_filled), m_end - m_at));
        m_scratch->readAt(m_at, std::span(m_buffer.data() + m_filled, more));
        m_at += static_cast<std::int64_t>(more);
        m_filled += more;
        return m_filled >= count;
    }

    const ScratchFile* m_scratch;
    std::int64_t m_at;
    std::int64_t m_end;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_used = 0;
    std::size_t m_filled = 0;
};

// Hands the entries of `runs` to `sink` in ascending order of (target, place).
template <typename Sink>
void mergeRuns(const ScratchFile& scratch, std::span<const SortedRun> runs, std::size_t buffer, Sink&& sink) {
    std::vector<RunReader> readers;
    std::vector<Entry> heads(runs.size());
    std::vector<std::size_t> heap;  // of readers, the one whose head comes first on top
    readers.reserve(runs.size());
    const auto later = [&](std::size_t a, std::size_t b) { return before(heads[b], heads[a]); };
    for (std::size_t i = 0; i < runs.size(); ++i) {
        readers.emplace_back(scratch, runs[i], buffer);
        if (readers[i].next(heads[i])) {
            heap.push_back(i);
        }
    }
    std::make_heap(heap.begin(), heap.end(), later);
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), later);
        const std::size_t top = heap.back();
        sink(static_cast<const Entry&>(heads[top]));
        if (readers[top].next(heads[top])) {
            std::push_heap(heap.begin(), heap.end(), later);
        } else {
            heap.pop_back();
        }
    }
}

// Takes the entries in ascending order of target and gives every byte that they write once, in ascending order,
// with the value of the last record in file order that writes it (their places decide, not the order in which
// entries of one target come). Bytes before an entry's target are settled when it comes, so only one record's
// length of bytes is ever held.
class LastWriterWins {
public:
    template <typename Emit>
    void add(const Entry& entry, Emit&& emit) {
        settle(entry.target, emit);
        if (m_size == 0) {
            m_base = entry.target;
        }
        // Now m_base == entry.target: what is held lies within the entry's reach.
        for (std::size_t i = 0; i < entry.data.size(); ++i) {
            if (i >= m_size || entry.place > m_place[i]) {
                m_value[i] = entry.data[i];
                m_place[i] = entry.place;
            }
        }
        m_size = std::max(m_size, entry.data.size());
    }

    template <typename Emit>
    void finish(Emit&& emit) {
        settle(std::numeric_limits<std::int64_t>::max(), emit);
    }

private:
    template <typename Emit>
    void settle(std::int64_t upTo, Emit& emit) {
        if (m_size == 0) {
            return;
        }
        const auto count = static_cast<std::size_t>(
            std::min<std::int64_t>(std::max<std::int64_t>(upTo - m_base, 0), static_cast<std::int64_t>(m_size)));
        for (std::size_t i = 0; i < count; ++i) {
            emit(m_base + static_cast<std::int64_t>(i), m_value[i]);
        }
        std::memmove(m_value.data(), m_value.data() + count, m_size - count);
        std::memmove(m_place.data(), m_place.data() + count, (m_size - count) * sizeof(std::int64_t));
        m_base += static_cast<std::int64_t>(count);
        m_size -= count;
    }

    std::int64_t m_base = 0;
    std::size_t m_size = 0;
    std::array<std::uint8_t, kMaxRun> m_value{};
    std::array<std::int64_t, kMaxRun> m_place{};
};

// The image's bytes at ascending offsets, read ahead in pieces; zeros past its end.
class ImageCursor {
public:
    ImageCursor(ImageReader& image, std::int64_t size) : m_image(image), m_size(size) {}

    std::uint8_t at(std::int64_t offset) {
        if (offset >= m_size) {
            return 0;
        }
        if (offset < m_start || offset >= m_start + static_cast<std::int64_t>(m_length)) {
            m_buffer.resize(static_cast<std::size_t>(kImagePiece));
            m_start = offset;
            m_length = static_cast<std::size_t>(std::min(kImagePiece, m_size - offset));
            m_image.read(offset, std::span(m_buffer.data(), m_length));
        }
        return m_buffer[static_cast<std::size_t>(offset - m_start)];
    }

private:
    ImageReader& m_image;
    std::int64_t m_size;
    std::int64_t m_start = 0;
    std::size_t m_length = 0;
    std::vector<std::uint8_t> m_buffer;
};

// Hands `sink` the entries of the source's records (those with data) in ascending order of target: sorted in runs
// that fit `limits`, written to `scratch`, then merged, over several levels when there are too many runs for one.
// The reading takes the first half of the progress, the merging the second.
template <typename Sink>
void sortRecords(const File& source, const PatchShape& shape, ScratchFile& scratch, const AddUndoSortLimits& limits,
                 PassProgress& passes, std::int64_t entryCount, Sink&& sink) {
    EntryWriter entries(scratch);
    std::vector<SortedRun> sorted;
    {
        RunSorter sorter(entries, limits.runMemory);
        // The walk that measured the span has refused every record that must be, so a plain scan will do here: it
        // keeps no list of each block's records, which for short records would take more memory than the sort.
        bool walked = true;
        PatchScanner(source, shape)
            .scan(
                [&](const Record& record) {
                    const auto length = static_cast<std::int64_t>(record.data.size());
                    if (length > 0 && record.target >= 0 && !reachesPastLargestOffset(record.target, length)) {
                        sorter.add(record.target, record.offset, record.data);
                    }
                    walked = passes.advanced(record, 0, 0.5);
                    return walked;
                },
                [](std::int64_t /*offset*/, std::span<const std::uint8_t> /*bytes*/) {});
        if (!walked) {
            stopped();
        }
        sorted = sorter.finish();
    }
    const std::size_t fanIn = std::max<std::size_t>(limits.fanIn, 2);
    const std::size_t readBuffer = std::max(limits.readBuffer, kLargestEntry);
    int levels = 1;
    for (std::size_t n = sorted.size(); n > fanIn; n = (n + fanIn - 1) / fanIn) {
        ++levels;
    }
    double shareFrom = 0.5;
    const double perLevel = 0.5 / levels;
    std::int64_t merged = 0;
    const auto advance = [&] {
        if (!passes.at(shareFrom + perLevel * static_cast<double>(++merged) / static_cast<double>(entryCount))) {
            stopped();
        }
    };
    while (sorted.size() > fanIn) {
        std::vector<SortedRun> longer;
        for (std::size_t i = 0; i < sorted.size(); i += fanIn) {
            mergeRuns(scratch, std::span<const SortedRun>(sorted).subspan(i, std::min(fanIn, sorted.size() - i)),
                      readBuffer, [&](const Entry& entry) {
                          entries.put(entry);
                          advance();
                      });
            longer.push_back(entries.endRun());
        }
        sorted = std::move(longer);
        shareFrom += perLevel;
        merged = 0;
    }
    mergeRuns(scratch, sorted, readBuffer, [&](const Entry& entry) {
        sink(entry);
        advance();
    });
}

}  // namespace

AddUndoSummary addUndo(const AddUndoJob& job, ProgressObserver& progress, const AddUndoSortLimits& limits) {
    File source = File::openForReading(job.source);
    ImageReader image = chd::openImageReader(File::openForReading(job.image));
    const PatchShape shape = readPatchShape(source);
    refuseToOverwrite(job.output, "new patch", source, image.file());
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
        image.read(blockAt, std::span(header.data() + ppf30::kCheckBlockOffset,
                                      static_cast<std::size_t>(ppf30::kCheckBlockSize)));
    }

    // Declared first so that it is closed last: once the new patch is in place, a failed close can lose nothing.
    std::optional<ScratchFile> scratch;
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
        // Sorted by target through a scratch file beside the output, then laid over each other in file order.
        scratch.emplace(output.destination().parent_path(), output.destination().filename().string(), job.output);
        ImageCursor original(image, imageSize);
        const auto emit = [&](std::int64_t at, std::uint8_t value) {
            const std::uint8_t before = original.at(at);
            if (value != before || at == grownLast) {
                runs.byte(at, value, before);
            }
        };
        LastWriterWins overlay;
        sortRecords(source, shape, *scratch, limits, passes, span.records(),
                    [&](const Entry& entry) { overlay.add(entry, emit); });
        overlay.finish(emit);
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
