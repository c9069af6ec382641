#pragma once

#include <cstdint>
#include <vector>

namespace tolvane::engine {

// Keeps many reads of a mapped image in flight once the image turns out not to be in the page cache. Copies from
// a mapping fault the image in on the copying thread one stretch at a time, each fault waiting for the disk: for
// records in random order, one read after another all over the image. Once a record's page is found missing,
// the kernel is asked ahead of the copies, in file order: for the whole image when the first batch already needs
// a good part of it (any order of the records then reads it once, as a plain copy of the file would), else for
// the stretch ahead of the records that move forwards and for the chunks of those that jump away from them. While the
// image is in the cache, a batch costs a few look-ups.
class ImageReadAhead {
public:
    // What one request asks for: the kernel reads no more than its read-ahead window per request, and 128 KiB is
    // the smallest such window in common use.
    static constexpr std::int64_t kChunkSize = std::int64_t{128} * 1024;
    // Looked up before each batch of copies, spread over its records.
    static constexpr std::size_t kLooksPerBatch = 8;
    // How far ahead of the run of records moving forwards a record may start and still belong to it, in chunks.
    static constexpr std::int64_t kRunReach = 8;
    // How far ahead of that run the image is asked for, in chunks.
    static constexpr std::int64_t kRunAhead = 512;
    // A first batch that needs this share of the image's chunks or more reads the whole image.
    static constexpr std::int64_t kDenseShare = 32;

    ImageReadAhead(int descriptor, std::int64_t size);

    // Before a batch of copies from the mapping at `base`, for a few of its records: one whose page is not in the
    // page cache makes the image cold.
    void look(const std::uint8_t* base, std::int64_t offset);
    bool cold() const { return m_cold; }
    // A record's bytes that the next batch copies; only noted while the image is cold.
    void need(std::int64_t offset, std::int64_t length);
    // Asks for every noted chunk not yet asked for.
    void start();

    std::int64_t chunksAsked() const { return m_chunksAsked; }
    bool wholeImageAsked() const { return m_whole; }

private:
    std::int64_t chunkCount() const { return (m_size + kChunkSize - 1) / kChunkSize; }
    void ask(std::int64_t chunk);
    // Marks `chunk` to be asked for at the next start(), unless it has been already.
    void note(std::int64_t chunk);

    int m_descriptor;
    std::int64_t m_size;
    bool m_cold = false;
    bool m_firstBatch = true;
    bool m_whole = false;
    std::int64_t m_run = -1;             // the last chunk of the run of records moving forwards, once there is one
    bool m_runGrew = false;              // since the last start()
    std::int64_t m_aheadEnd = 0;         // the run's chunks before this one have been asked for
    std::vector<std::uint64_t> m_asked;  // a bit per chunk
    std::vector<std::int64_t> m_wanted;  // chunk numbers noted for the next start()
    std::int64_t m_chunksAsked = 0;
};

}  // namespace tolvane::engine
