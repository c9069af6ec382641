/*
 * Finds which record first rewrites image bytes of an earlier one, and tests whether an image
 * already holds what the patch would leave in it. Both functions cut the target span into slices
 * and scan the patch anew for each slice, marking written bytes in a bit set. Memory is therefore
 * bounded by the slice size, while a wider span costs more passes over the patch.
 */
#include "engine/OverlappingRecords.h"

#include <cstring>
#include <span>
#include <vector>

#include "engine/File.h"
#include "engine/PatchScanner.h"

namespace tolvane::engine {

namespace {

// Image bytes per slice: the overlap search keeps one bit per byte, the result test a byte and a bit.
constexpr std::int64_t kOverlapSlice = std::int64_t{1} << 28;
constexpr std::int64_t kResultSlice = std::int64_t{1} << 25;

class BitSet {
public:
    // Rounds up to whole words, so 65 bits take two. Positions are not range-checked: callers must
    // pass offsets relative to the slice, below its size.
    explicit BitSet(std::int64_t size) : m_words(static_cast<std::size_t>((size + 63) / 64)) {}
    void clear() { std::fill(m_words.begin(), m_words.end(), 0); }
    bool test(std::int64_t i) const { return (m_words[index(i)] >> (i & 63) & 1) != 0; }
    void set(std::int64_t i) { m_words[index(i)] |= std::uint64_t{1} << (i & 63); }

private:
    static std::size_t index(std::int64_t i) { return static_cast<std::size_t>(i >> 6); }
    std::vector<std::uint64_t> m_words;
};

void noBlocks(std::int64_t /*offset*/, std::span<const std::uint8_t> /*bytes*/) {}

}  // namespace

// The result is the overlap with the lowest patch offset, not the lowest image address. Relies on
// the scan delivering records in patch order.
std::optional<Overlap> findOverlap(const File& patch, const PatchShape& shape, const TargetSpan& span) {
    if (span.empty() || span.ascending()) {
        return std::nullopt;
    }
    const std::int64_t sliceSize = std::min(kOverlapSlice, span.end() - span.lowestTarget());
    BitSet written(sliceSize);
    std::optional<Overlap> first;
    for (std::int64_t slice = span.lowestTarget(); slice < span.end(); slice += sliceSize) {
        written.clear();
        const std::int64_t sliceEnd = slice + sliceSize;
        PatchScanner(patch, shape)
            .scan(
                [&](Record& record) {
                    // A higher slice can still reveal an earlier record, but only records before
                    // the one already found matter. After a hit at patch offset 5000, later slices
                    // stop scanning at 5000.
                    if (first && record.offset >= first->recordOffset) {
                        return false;
                    }
                    if (record.target < 0) {
                        return true;
                    }
                    // Clips the record to this slice. One that lies wholly outside gives from >=
                    // to and marks nothing; one across a border is handled piece by piece.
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
                noBlocks);
    }
    return first;
}

bool imageHoldsPatchResult(const File& patch, const PatchShape& shape, const TargetSpan& span, const File& image) {
    if (span.empty()) {
        return true;
    }
    const std::int64_t imageSize = image.size();
    const std::int64_t sliceSize = std::min(kResultSlice, span.end() - span.lowestTarget());
    std::vector<std::uint8_t> result(static_cast<std::size_t>(sliceSize));
    std::vector<std::uint8_t> actual(static_cast<std::size_t>(sliceSize));
    BitSet written(sliceSize);
    for (std::int64_t slice = span.lowestTarget(); slice < span.end(); slice += sliceSize) {
        written.clear();
        const std::int64_t sliceEnd = std::min(slice + sliceSize, span.end());
        PatchScanner(patch, shape)
            .scan(
                [&](Record& record) {
                    const std::int64_t end = record.target + static_cast<std::int64_t>(record.data.size());
                    const std::int64_t from = std::max<std::int64_t>(record.target, slice);
                    const std::int64_t to = std::min(end, sliceEnd);
                    if (record.target < 0 || from >= to) {
                        return true;
                    }
                    // Copying in patch order lets later records win, as in a real apply. The check
                    // above must come first, since a negative length would become a huge size
                    // here.
                    std::memcpy(result.data() + (from - slice), record.data.data() + (from - record.target),
                                static_cast<std::size_t>(to - from));
                    for (std::int64_t at = from; at < to; ++at) {
                        written.set(at - slice);
                    }
                    return true;
                },
                noBlocks);

        const std::int64_t length = sliceEnd - slice;
        const std::int64_t present = std::clamp<std::int64_t>(imageSize - slice, 0, length);
        image.readExactlyAt(slice, std::span(actual.data(), static_cast<std::size_t>(present)));
        // Past the image's end the comparison is against zeros, so a record that writes zeros
        // there counts as held.
        std::fill(actual.begin() + present, actual.begin() + length, std::uint8_t{0});
        for (std::int64_t at = 0; at < length; ++at) {
            // The result buffer keeps stale bytes from the previous slice; the bits exclude those
            // and image bytes that no record writes.
            if (written.test(at) && result[static_cast<std::size_t>(at)] != actual[static_cast<std::size_t>(at)]) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace tolvane::engine
