#pragma once

#include <cstdint>
#include <vector>

namespace tolvane::engine {

// Reads a mapped image ahead of the copies once it turns out not to be in the page cache and the records lie all
// over it. Copies from a mapping fault the image in on the copying thread one stretch at a time, each fault
// waiting for the disk: for records in random order, one read after another all over the image, about twice as
// long as reading the file from start to end. When the first batch of copies that meets a missing page needs a
// good part of the image's chunks, the kernel is asked for the whole image in file order before the copies
// start, and they then wait only for reads already under way. Records that move forwards through the image, or
// a few records, are left to the kernel's own read-ahead, which serves them better. While the image is in the
// cache, a batch costs a few look-ups.
class ImageReadAhead {
public:
    // What one request asks for: the kernel reads no more than its read-ahead window per request, and 128 KiB is
    // the smallest such window in common use.
    static constexpr std::int64_t kChunkSize = std::int64_t{128} * 1024;
    // Looked up before each batch of copies, spread over its records.
    static constexpr std::size_t kLooksPerBatch = 8;
    // A batch whose records fall in at least one in this many of the image's chunks reads the whole image.
    static constexpr std::int64_t kDenseShare = 32;

    ImageReadAhead(int descriptor, std::int64_t size);

    // Before a batch of copies from the mapping at `base`, for a few of its records: one whose page is not in the
    // page cache makes the image cold, and the next start() decides.
    void look(const std::uint8_t* base, std::int64_t offset);
    bool undecided() const { return m_cold && !m_decided; }
    // A record's bytes that the batch copies; noted only until the decision.
    void need(std::int64_t offset, std::int64_t length);
    // Reads the whole image ahead if the noted records lie all over it; decides once.
    void start();

    bool cold() const { return m_cold; }
    bool wholeImageAsked() const { return m_whole; }

private:
    std::int64_t chunkCount() const { return (m_size + kChunkSize - 1) / kChunkSize; }

    int m_descriptor;
    std::int64_t m_size;
    bool m_cold = false;
    bool m_decided = false;
    bool m_whole = false;
    std::vector<std::int64_t> m_chunks;  // of the records noted
};

}  // namespace tolvane::engine
