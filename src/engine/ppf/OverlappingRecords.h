#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/ppf/PatchLayout.h"
#include "engine/ppf/PatchScanner.h"

namespace tolvane::engine {

class File;
class ImageReader;

// The image bytes that a patch's records write, gathered as the records go by. Records without data, records with
// a negative target and records that reach past the largest offset write nothing and are left out.
class TargetSpan {
public:
    void add(std::int64_t target, std::int64_t length) {
        if (length == 0 || target < 0 || reachesPastLargestOffset(target, length)) {
            return;
        }
        // A record that starts behind everything before it cannot overlap any of them.
        if (target < m_end) {
            m_ascending = false;
        }
        m_lowest = std::min(m_lowest, target);
        m_highest = std::max(m_highest, target);
        m_end = std::max(m_end, target + length);
        ++m_records;
    }

    bool empty() const { return m_records == 0; }
    std::int64_t records() const { return m_records; }
    std::int64_t lowestTarget() const { return m_lowest; }
    std::int64_t highestTarget() const { return m_highest; }
    std::int64_t end() const { return m_end; }  // just past the highest byte written
    // Every record lies wholly behind the ones before it; no two overlap.
    bool ascending() const { return m_ascending; }

private:
    std::int64_t m_lowest = std::numeric_limits<std::int64_t>::max();
    std::int64_t m_highest = 0;
    std::int64_t m_end = 0;
    std::int64_t m_records = 0;
    bool m_ascending = true;
};

struct Overlap {
    std::int64_t recordOffset = 0;  // of the later record, in the patch
    std::int64_t imageOffset = 0;   // the first image byte it shares with an earlier record
};

// The first record, in patch order, that writes an image byte which an earlier record writes too. Patches whose
// records are not in ascending order are searched in slices of the image, so memory stays bounded.
std::optional<Overlap> findOverlap(const File& patch, const PatchShape& shape, const TargetSpan& span);

// Image offsets [from, to).
struct ImageRange {
    std::int64_t from = 0;
    std::int64_t to = 0;
};

// Which bytes of each record a result is made of: its patch bytes, or a PPF 3.0 patch's undo bytes.
enum class RecordBytes : std::uint8_t { Patch, Undo };

// Whether the image already holds, at every byte the patch writes, what writing the records' `bytes` in file order
// would leave there (the last record wins where records overlap). Worked through in slices of the image, each one
// more pass over the patch.
bool imageHoldsPatchResult(const File& patch, const PatchShape& shape, const TargetSpan& span, ImageReader& image,
                           RecordBytes bytes = RecordBytes::Patch);

// The same within `ranges` only, sorted and apart, in one pass over the patch; memory grows with their length.
bool imageHoldsPatchResult(const File& patch, const PatchShape& shape, std::span<const ImageRange> ranges,
                           ImageReader& image, RecordBytes bytes = RecordBytes::Patch);

// The image ranges a set of records writes, joined where they meet, up to a limit of count and length.
class RangeSet {
public:
    RangeSet(std::size_t maxRanges, std::int64_t maxLength) : m_maxRanges(maxRanges), m_maxLength(maxLength) {}

    void add(std::int64_t from, std::int64_t to);
    // More was added than the limits allow; the set then holds nothing useful.
    bool overflowed() const { return m_overflowed; }
    std::vector<ImageRange> ranges() const;

private:
    std::map<std::int64_t, std::int64_t> m_ranges;  // from -> to
    std::int64_t m_length = 0;
    std::size_t m_maxRanges;
    std::int64_t m_maxLength;
    bool m_overflowed = false;
};

}  // namespace tolvane::engine
