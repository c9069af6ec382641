/*
 * Answers two questions by walking a patch's records: whether one writes an image byte that an
 * earlier one writes too, and whether the image already holds what the records would leave. Both
 * mark written bytes in a bitmap and, given a TargetSpan, take the image slice by slice with one
 * walk per slice. The span must have been fed the patch's records beforehand, since bytes outside
 * its bounds are not looked at. RangeSet yields sorted, separate ranges, as the single-pass result
 * test needs.
 */
#include "engine/ppf/OverlappingRecords.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <span>
#include <vector>

#include "engine/io/File.h"
#include "engine/ppf/RecordWalk.h"

namespace tolvane::engine {

namespace {

// Image bytes per slice: the overlap search keeps one bit per byte, the result test a byte and a bit. Sized so
// that the check's heap stays a few MiB whatever the image; a wide patch costs more passes instead.
constexpr std::int64_t kOverlapSlice = std::int64_t{1} << 25;
// 4 MiB of result bytes and 512 KiB of bits, plus up to 4 MiB of image bytes read for the
// comparison.
constexpr std::int64_t kResultSlice = std::int64_t{1} << 22;

class BitSet {
public:
    // Rounds up to whole words: 65 bits take two. Indexes are not checked, so callers pass them
    // relative to their slice or buffer.
    explicit BitSet(std::int64_t size) : m_words(static_cast<std::size_t>((size + 63) / 64)) {}
    void clear() { std::fill(m_words.begin(), m_words.end(), 0); }
    bool test(std::int64_t i) const { return (m_words[index(i)] >> (i & 63) & 1) != 0; }
    void set(std::int64_t i) { m_words[index(i)] |= std::uint64_t{1} << (i & 63); }

private:
    static std::size_t index(std::int64_t i) { return static_cast<std::size_t>(i >> 6); }
    std::vector<std::uint64_t> m_words;
};

void noBatches(const WalkBatch& /*batch*/) {}

// These passes only look at the data, so they take every record as it stands: records with a negative target or
// past the largest offset write nothing and are skipped, and the one walk that the check runs has refused them
// already where that matters.
bool writesNothing(const PpfRecord& record) {
    return record.data.empty() || record.target < 0 ||
           reachesPastLargestOffset(record.target, static_cast<std::int64_t>(record.data.size()));
}

}  // namespace

std::optional<Overlap> findOverlap(const File& patch, const PatchShape& shape, const TargetSpan& span) {
    // Ascending records cannot overlap, so the patch is not read at all. An empty span has to
    // leave here too: its lowest target is the int64 maximum and its end 0, which would make the
    // slice size negative.
    if (span.empty() || span.ascending()) {
        return std::nullopt;
    }
    const std::int64_t sliceSize = std::min(kOverlapSlice, span.end() - span.lowestTarget());
    BitSet written(sliceSize);
    std::optional<Overlap> first;
    for (std::int64_t slice = span.lowestTarget(); slice < span.end(); slice += sliceSize) {
        written.clear();
        const std::int64_t sliceEnd = slice + sliceSize;
        PpfRecordWalk(patch, shape, nullptr)
            .passNegativeTargets()
            .run(
                [&](const PpfRecord& record) {
                    // A later slice can only improve on the result with an earlier record. If
                    // slice one found the record at offset 500, slice two stops on reaching 500,
                    // yet still takes an overlap at 300. The same record is not taken twice, so
                    // its lowest shared byte stays.
                    if (first && record.offset >= first->recordOffset) {
                        return false;
                    }
                    if (writesNothing(record)) {
                        return true;
                    }
                    const std::int64_t from = std::max<std::int64_t>(record.target, slice);
                    const std::int64_t to =
                        std::min<std::int64_t>(record.target + static_cast<std::int64_t>(record.data.size()), sliceEnd);
                    for (std::int64_t at = from; at < to; ++at) {
                        if (written.test(at - slice)) {
                            first = Overlap{record.offset, at};
                            return false;
                        }
                        written.set(at - slice);
                    }
                    return true;
                },
                noBatches);
    }
    return first;
}

void RangeSet::add(std::int64_t from, std::int64_t to) {
    if (m_overflowed || from >= to) {
        return;
    }
    // Swallow every range that touches [from, to), then put the joined one in.
    auto it = m_ranges.upper_bound(from);
    // Stored ranges never touch, so only the nearest one before can reach `from`. With 10-20 and
    // 30-40 stored, adding 20-30 steps back to 10-20, swallows both and leaves 10-40, length 30.
    if (it != m_ranges.begin() && std::prev(it)->second >= from) {
        --it;
    }
    while (it != m_ranges.end() && it->first <= to) {
        from = std::min(from, it->first);
        to = std::max(to, it->second);
        m_length -= it->second - it->first;
        it = m_ranges.erase(it);
    }
    m_ranges.emplace(from, to);
    m_length += to - from;
    // Checked after joining, so bytes added twice count once. Overflow is final: later calls to
    // add return at once.
    if (m_ranges.size() > m_maxRanges || m_length > m_maxLength) {
        m_overflowed = true;
        m_ranges.clear();
    }
}

std::vector<ImageRange> RangeSet::ranges() const {
    std::vector<ImageRange> out;
    out.reserve(m_ranges.size());
    for (const auto& [from, to] : m_ranges) {
        out.push_back({from, to});
    }
    return out;
}

bool imageHoldsPatchResult(const File& patch, const PatchShape& shape, std::span<const ImageRange> ranges,
                           ImageReader& image, RecordBytes bytes) {
    // Where each range's bytes go in the buffers, one after the other.
    std::vector<std::int64_t> starts;
    std::int64_t total = 0;
    for (const ImageRange& range : ranges) {
        starts.push_back(total);
        total += range.to - range.from;
    }
    if (total == 0) {
        return true;
    }
    std::vector<std::uint8_t> result(static_cast<std::size_t>(total));
    BitSet written(total);
    PpfRecordWalk(patch, shape, nullptr)
        .passNegativeTargets()
        .run(
            [&](const PpfRecord& record) {
                if (writesNothing(record)) {
                    return true;
                }
                const std::int64_t end = record.target + static_cast<std::int64_t>(record.data.size());
                // The first range that ends behind the record's target. With ranges 0-10 and
                // 20-30, a target of 10 skips the first, whose end is exclusive.
                auto range = std::upper_bound(ranges.begin(), ranges.end(), record.target,
                                              [](std::int64_t at, const ImageRange& r) { return at < r.to; });
                for (; range != ranges.end() && range->from < end; ++range) {
                    const std::int64_t from = std::max<std::int64_t>(record.target, range->from);
                    const std::int64_t to = std::min(end, range->to);
                    // Added to an image offset, this gives the buffer index; it may be negative by
                    // itself. For ranges 100-110 and 200-220 the second starts at 10, so it is
                    // -190 and image byte 205 goes to index 15.
                    const std::int64_t into = starts[static_cast<std::size_t>(range - ranges.begin())] - range->from;
                    const std::span<const std::uint8_t> laid =
                        bytes == RecordBytes::Undo && !record.undo.empty() ? record.undo : record.data;
                    std::memcpy(result.data() + (into + from), laid.data() + (from - record.target),
                                static_cast<std::size_t>(to - from));
                    for (std::int64_t at = from; at < to; ++at) {
                        written.set(into + at);
                    }
                }
                return true;
            },
            noBatches);

    std::vector<std::uint8_t> actual;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const std::int64_t length = ranges[i].to - ranges[i].from;
        actual.resize(static_cast<std::size_t>(length));
        image.read(ranges[i].from, actual);
        for (std::int64_t at = 0; at < length; ++at) {
            const std::int64_t bit = starts[i] + at;
            // Bytes that no record wrote still hold the buffer's initial zeros, so they must not
            // be compared.
            if (written.test(bit) && result[static_cast<std::size_t>(bit)] != actual[static_cast<std::size_t>(at)]) {
                return false;
            }
        }
    }
    return true;
}

bool imageHoldsPatchResult(const File& patch, const PatchShape& shape, const TargetSpan& span, ImageReader& image,
                           RecordBytes bytes) {
    // For an empty span the loop does not run and the answer is true: nothing is written, so
    // nothing can differ.
    for (std::int64_t slice = span.lowestTarget(); slice < span.end(); slice += kResultSlice) {
        const ImageRange range{slice, std::min(slice + kResultSlice, span.end())};
        if (!imageHoldsPatchResult(patch, shape, std::span(&range, 1), image, bytes)) {
            return false;
        }
    }
    return true;
}

}  // namespace tolvane::engine
