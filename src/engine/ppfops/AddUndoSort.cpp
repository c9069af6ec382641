#include "engine/ppfops/AddUndoSort.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/io/Error.h"
#include "engine/io/SequentialReader.h"
#include "engine/ppf/OverlappingRecords.h"
#include "engine/ppf/PatchScanner.h"

namespace tolvane::engine::addundo {

PassProgress::PassProgress(ProgressObserver& progress, const PatchShape& shape)
    : m_progress(progress), m_start(shape.recordsStart()), m_end(shape.recordAreaEnd) {}

bool PassProgress::advanced(const PpfRecord& record, double from, double to) {
    const double inPass = static_cast<double>(record.end() - m_start) / static_cast<double>(m_end - m_start);
    return at(from + (to - from) * inPass);
}

bool PassProgress::at(double done) {
    const auto position = m_start + 1 + static_cast<std::int64_t>(static_cast<double>(m_end - m_start) * done);
    m_last = std::max(m_last, std::min(position, m_end + 1));
    return m_progress.advanced(m_last);
}

void PassProgress::finish() {
    if (m_last < m_end + 1) {
        m_progress.advanced(m_end + 1);
    }
}

void stopped() {
    throw EngineError("Adding undo data was stopped; nothing was written.", EngineError::Kind::Stopped,
                      EngineError::Changes::None);
}

namespace {

// The records' bytes are set aside as entries: target, place, length and data. Runs of them are sorted in memory
// and written to a scratch file, then merged into one stream in ascending order of (target, place).
constexpr std::size_t kEntryHead = 17;
constexpr std::size_t kLargestEntry = kEntryHead + kMaxRecord;
constexpr std::size_t kEntryWriteBuffer = std::size_t{64} << 10;

bool before(const SortEntry& a, const SortEntry& b) {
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

    void put(const SortEntry& entry) {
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
          m_dataCapacity(std::clamp<std::size_t>(memory / 2, kMaxRecord, std::numeric_limits<std::uint32_t>::max())),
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
            m_writer.put(SortEntry{item.target, item.place, std::span(m_data.data() + item.at, item.length)});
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
        : m_in([&scratch](std::int64_t at, std::span<std::uint8_t> out) { scratch.readAt(at, out); }, run.offset,
               run.offset + run.length, buffer) {}

    // The next entry, whose data stay valid until the next call; false at the run's end.
    bool next(SortEntry& entry) {
        const auto head = m_in.peek(kEntryHead);
        if (!head) {
            return false;
        }
        const std::size_t length = (*head)[16];
        const auto whole = m_in.take(kEntryHead + length);
        if (!whole) {
            // The writer never splits an entry, so this is a scratch file that was changed under the run.
            throw EngineError("A temporary file of this run ended in the middle of a record.");
        }
        entry.target = readInt64Le(whole->data());
        entry.place = readInt64Le(whole->data() + 8);
        entry.data = whole->subspan(kEntryHead, length);
        return true;
    }

private:
    SequentialReader m_in;
};

// Hands the entries of `runs` to `sink` in ascending order of (target, place).
template <typename Sink>
void mergeRuns(const ScratchFile& scratch, std::span<const SortedRun> runs, std::size_t buffer, Sink&& sink) {
    std::vector<RunReader> readers;
    std::vector<SortEntry> heads(runs.size());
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
        sink(static_cast<const SortEntry&>(heads[top]));
        if (readers[top].next(heads[top])) {
            std::push_heap(heap.begin(), heap.end(), later);
        } else {
            heap.pop_back();
        }
    }
}

}  // namespace

void sortRecords(const File& source, const PatchShape& shape, ScratchFile& scratch, const AddUndoSortLimits& limits,
                 PassProgress& passes, std::int64_t entryCount, const std::function<void(const SortEntry&)>& sink) {
    EntryWriter entries(scratch);
    std::vector<SortedRun> sorted;
    {
        RunSorter sorter(entries, limits.runMemory);
        // The walk that measured the span has refused every record that must be, so a plain scan will do here: it
        // keeps no list of each block's records, which for short records would take more memory than the sort.
        bool walked = true;
        PpfScanner(source, shape)
            .scan(
                [&](const PpfRecord& record) {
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
                      readBuffer, [&](const SortEntry& entry) {
                          entries.put(entry);
                          advance();
                      });
            longer.push_back(entries.endRun());
        }
        sorted = std::move(longer);
        shareFrom += perLevel;
        merged = 0;
    }
    mergeRuns(scratch, sorted, readBuffer, [&](const SortEntry& entry) {
        sink(entry);
        advance();
    });
}

void LastWriterWins::add(const SortEntry& entry, const Emit& emit) {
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

void LastWriterWins::finish(const Emit& emit) {
    settle(std::numeric_limits<std::int64_t>::max(), emit);
}

void LastWriterWins::settle(std::int64_t upTo, const Emit& emit) {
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

}  // namespace tolvane::engine::addundo
