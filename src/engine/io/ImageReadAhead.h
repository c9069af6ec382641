#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace tolvane::engine {

// Reads a mapped image ahead of the copies once it turns out not to be in the page cache. Copies from a mapping
// fault the image in on the copying thread one stretch at a time, each fault waiting for the disk, and the walk
// does nothing else meanwhile: for records in random order, or records in file order that now and then jump far
// away, one read after another all over the image, up to twice as long as reading the file from start to end.
// Once a cold page is seen, a thread of its own maps the whole image's pages in, in file order, which the kernel
// reads ahead at the pace of reading the file through, while the walk goes on: its copies then wait only for reads
// already under way, and records that come in file order are copied while the rest of the image is still being
// read. Stopped when the reader goes, so a short run does not keep the disk busy with what it will never use. While
// the image is in the cache, a batch costs a few look-ups. The owner keeps the mapping until this is gone.
class ImageReadAhead {
public:
    // What one hint to read ahead asks for, where the system cannot map pages in on request: the kernel reads no
    // more than its read-ahead window per request, and 128 KiB is the smallest such window in common use.
    static constexpr std::int64_t kChunkSize = std::int64_t{128} * 1024;
    // What one request to map pages in covers: small enough for a stop to be seen soon.
    static constexpr std::int64_t kPopulateSize = std::int64_t{2} << 20;
    // Looked up before each batch of copies, spread over its records.
    static constexpr std::size_t kLooksPerBatch = 8;

    ImageReadAhead(int descriptor, std::int64_t size);

    // Before a batch of copies from the mapping at `base`, for a few of its records: one whose page is not in the
    // page cache makes the image cold and starts the reading ahead.
    void look(const std::uint8_t* base, std::int64_t offset);

    // At least this many reads are to come, spread over the run: enough that their own faults would read about the
    // whole image anyway makes waitFor wait.
    void expectReads(std::int64_t reads) { m_expectedReads = reads; }

    // Once the whole image is asked for, and reads enough are expected: waits until the pages before `end` are
    // mapped in, or nothing more will be. A copy that faulted its pages in itself would read them beside the thread,
    // in pieces all over the image, at several times the system time. A few reads fault their own pages: the image
    // read through would cost them more.
    void waitFor(std::int64_t end) const;

    bool cold() const { return m_cold; }
    bool wholeImageAsked() const { return m_worker.joinable(); }

private:
    void start(const std::uint8_t* base);

    int m_descriptor;
    std::int64_t m_size;
    bool m_cold = false;
    std::int64_t m_expectedReads = 0;
    // How far the thread has mapped the image in; its size once nothing more will come. Shared with the thread,
    // for this object moves with its reader.
    std::shared_ptr<std::atomic<std::int64_t>> m_mapped;
    std::jthread m_worker;  // asks for the image; told to stop and joined when this goes or is replaced
};

}  // namespace tolvane::engine
