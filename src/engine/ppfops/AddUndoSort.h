#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>

#include "engine/io/ProgressObserver.h"
#include "engine/io/ScratchFile.h"
#include "engine/ppf/PatchLayout.h"
#include "engine/ppf/RecordWalk.h"
#include "engine/ppfops/AddUndo.h"
#include "engine/ppfops/AddUndoWriter.h"

namespace tolvane::engine::addundo {

// Progress over one or several passes over the source: a pass that covers the share [from, to) of the work
// reports its records within that share, so that the position only ever grows and ends at the maximum.
class PassProgress {
public:
    PassProgress(ProgressObserver& progress, const PatchShape& shape);

    bool advanced(const PpfRecord& record, double from, double to);
    // Reports that the share `done` of the work is done.
    bool at(double done);
    // Rounding may leave the last pass a little short of the end.
    void finish();

private:
    ProgressObserver& m_progress;
    std::int64_t m_start;
    std::int64_t m_end;
    std::int64_t m_last = 0;
};

[[noreturn]] void stopped();

// A record's bytes set aside for sorting: its target, its place in the source (its file offset, so that the last
// record in file order still wins where records overlap), and its data.
struct SortEntry {
    std::int64_t target = 0;
    std::int64_t place = 0;
    std::span<const std::uint8_t> data;
};

// Hands `sink` the entries of the source's records (those with data) in ascending order of (target, place): runs
// of them sorted in memory within `limits`, written to `scratch`, then merged, over several levels when there are
// too many runs for one. The reading takes the first half of the progress, the merging the second. An entry's
// data stay valid only while `sink` has it.
void sortRecords(const File& source, const PatchShape& shape, ScratchFile& scratch, const AddUndoSortLimits& limits,
                 PassProgress& passes, std::int64_t entryCount, const std::function<void(const SortEntry&)>& sink);

// Takes the entries in ascending order of target and gives every byte that they write once, in ascending order,
// with the value of the last record in file order that writes it (their places decide, not the order in which
// entries of one target come). Bytes before an entry's target are settled when it comes, so only one record's
// length of bytes is ever held.
class LastWriterWins {
public:
    using Emit = std::function<void(std::int64_t at, std::uint8_t value)>;

    void add(const SortEntry& entry, const Emit& emit);
    void finish(const Emit& emit);

private:
    void settle(std::int64_t upTo, const Emit& emit);

    std::int64_t m_base = 0;
    std::size_t m_size = 0;
    std::array<std::uint8_t, kMaxRecord> m_value{};
    std::array<std::int64_t, kMaxRecord> m_place{};
};

}  // namespace tolvane::engine::addundo
