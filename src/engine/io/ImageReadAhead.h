#pragma once

#include <cstdint>
#include <vector>

namespace tolvane::engine {

// Reads a mapped image ahead of the copies once it turns out not to be in the page cache and the records lie all
// over it. Copies from a mapping fault the image in on the copying thread one stretch at a time, each fault
// waiting for the disk: for records in random order, or records in file order that now and then jump far away,
// one read after another all over the image, up to twice as long as reading the file from start to end. Once the
// records of a cold image have fallen in a good share of its regions, the kernel is asked for the whole image in
// file order, and the copies then wait only for reads already under way. A few records, or records that stay in
// one part of the image, are left to the kernel's own read-ahead. While the image is in the cache, a batch costs a
// few look-ups.
class ImageReadAhead {
public:
    // What one request asks for: the kernel reads no more than its read-ahead window per request, and 128 KiB is
    // the smallest such window in common use.
    static constexpr std::int64_t kChunkSize = std::int64_t{128} * 1024;
    // Looked up before each batch of copies, spread over its records.
    static constexpr std::size_t kLooksPerBatch = 8;
    // The image is read ahead as a whole once its records have fallen in one in this many of its regions.
    static constexpr std::int64_t kDenseShare = 4;
    static constexpr std::int64_t kRegionSize = std::int64_t{4} << 20;

    ImageReadAhead(int descriptor, std::int64_t size);

    // Before a batch of copies from the mapping at `base`, for a few of its records: one whose page is not in the
    // page cache makes the image cold.
    void look(const std::uint8_t* base, std::int64_t offset);
    bool undecided() const { return m_cold && !m_decided; }
    // A record's bytes that the batch copies; noted while the image is cold, until it is read ahead.
    void need(std::int64_t offset, std::int64_t length);
    // Reads the whole image ahead once the records noted so far lie all over it.
    void start();

    bool cold() const { return m_cold; }
    bool wholeImageAsked() const { return m_whole; }

private:
    std::int64_t regionCount() const { return (m_size + kRegionSize - 1) / kRegionSize; }

    int m_descriptor;
    std::int64_t m_size;
    bool m_cold = false;
    bool m_decided = false;
    bool m_whole = false;
    std::vector<bool> m_regions;  // those the noted records fall in
    std::int64_t m_touched = 0;
};

}  // namespace tolvane::engine
