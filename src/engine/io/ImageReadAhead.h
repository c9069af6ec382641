#pragma once

#include <cstdint>
#include <thread>

namespace tolvane::engine {

// Reads a mapped image ahead of the copies once it turns out not to be in the page cache. Copies from a mapping
// fault the image in on the copying thread one stretch at a time, each fault waiting for the disk, and the walk
// does nothing else meanwhile: for records in random order, or records in file order that now and then jump far
// away, one read after another all over the image, up to twice as long as reading the file from start to end.
// Once a cold page is seen, a thread of its own asks the kernel for the whole image in file order, the pace of
// reading the file through, and then maps its pages in, while the walk goes on: its copies then wait only for reads
// already under way, and records that come in file order are copied while the rest of the image is still being
// read. Stopped when the reader goes, so a short run does not keep the disk busy with what it will never use. While
// the image is in the cache, a batch costs a few look-ups. The owner keeps the mapping until this is gone.
class ImageReadAhead {
public:
    // What one request asks for: the kernel reads no more than its read-ahead window per request, and 128 KiB is
    // the smallest such window in common use.
    static constexpr std::int64_t kChunkSize = std::int64_t{128} * 1024;
    // What one request to map pages in covers: small enough for a stop to be seen soon.
    static constexpr std::int64_t kPopulateSize = std::int64_t{2} << 20;
    // Looked up before each batch of copies, spread over its records.
    static constexpr std::size_t kLooksPerBatch = 8;

    ImageReadAhead(int descriptor, std::int64_t size);

    // Before a batch of copies from the mapping at `base`, for a few of its records: one whose page is not in the
    // page cache makes the image cold and starts the reading ahead.
    void look(const std::uint8_t* base, std::int64_t offset);

    bool cold() const { return m_cold; }
    bool wholeImageAsked() const { return m_worker.joinable(); }

private:
    void start(const std::uint8_t* base);

    int m_descriptor;
    std::int64_t m_size;
    bool m_cold = false;
    std::jthread m_worker;  // asks for the image; told to stop and joined when this goes or is replaced
};

}  // namespace tolvane::engine
