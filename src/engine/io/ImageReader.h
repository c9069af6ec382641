#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "engine/io/File.h"
#include "engine/io/ImageReadAhead.h"
#include "engine/io/ImageSource.h"

namespace tolvane::engine {

class WorkerPool;

// Reads disc-image bytes for records. Queued reads copy from a read-only mapping of the image where the system
// gives one: a million scattered reads then cost no million system calls. A page that vanishes under the mapping
// (the image shrank meanwhile) ends the read with an error, not a crash. Without a mapping, nearby queued reads are
// joined into positioned reads spread over the process's reader threads. Bytes past the image's end read as zero.
// Whether it maps the image and uses threads is up to the caller (Access) and the system-call table in force
// (SysCalls::mapImages, SysCalls::readOnThreads). An image whose bytes are not the file's own (a compressed
// image) is read through an ImageSource, which gets the queued reads of a block at once.
class ImageReader {
public:
    enum class Access {
        Mapping,          // where the system gives one
        PositionedReads,  // never a mapping
    };
    explicit ImageReader(File image, Access access = Access::Mapping);
    // `image` is the file the source reads, kept for telling it apart from the files a command writes.
    ImageReader(File image, std::unique_ptr<ImageSource> source);
    ImageReader(ImageReader&&) noexcept;
    // Not assignable: the read-ahead's thread may still be mapping pages of the mapping an assignment replaces.
    ImageReader& operator=(ImageReader&&) = delete;
    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;
    ~ImageReader();

    std::int64_t size() const { return m_size; }
    // Whether the whole image has been asked for ahead of the copies, as for records all over an image that is
    // not in the page cache.
    bool readsWholeImageAhead() const { return m_readAhead.wholeImageAsked(); }
    const File& file() const { return m_file; }
    // Whether the bytes come through an ImageSource (a compressed image), which works out each read anew.
    bool throughSource() const { return m_source != nullptr; }
    // Whether the image's bytes come from the file of that identity: the image's own, or one its source reads.
    bool reads(const FileId& id) const;

    // Fills `out` with the image's bytes from `offset` on (offset >= 0), safe to call from several threads at once
    // (it touches no queue): for callers that spread their own work over the cores.
    void readShared(std::int64_t offset, std::span<std::uint8_t> out) const;

    // Hands `visit` the image's bytes [offset, offset + length) (within the image) straight from the mapping, in
    // order, safe to call from several threads at once: for a pass over the bytes that needs no copy of them, such
    // as a checksum. False, having handed nothing, where the image is not mapped. A page that vanishes meanwhile
    // fails it as a short read does; `visit` is then cut short, so it must be a plain function that leaves nothing
    // to clean up.
    using Visitor = void (*)(void* context, const std::uint8_t* bytes, std::size_t length);
    bool visitMapped(std::int64_t offset, std::int64_t length, Visitor visit, void* context) const;

    // The same for a whole block of records at once: `out` is filled by the time readQueued() returns and must
    // stay in place until then.
    void queue(std::int64_t offset, std::span<std::uint8_t> out);
    // At least `reads` queued reads are to come over the whole run, all over the image or not: on an image that is
    // not in the page cache, enough of them wait for the image read through instead of reading their own pieces.
    void expectReads(std::int64_t reads) { m_readAhead.expectReads(reads); }
    // Carries out every queued read. On a failure the queue is emptied and the first failure thrown.
    void readQueued();
    // One read at once, for callers that go through the image in an order of their own (the byte-level formats).
    void read(std::int64_t offset, std::span<std::uint8_t> out) {
        queue(offset, out);
        readQueued();
    }
    // Forgets the queued reads, for a caller that stops before it needs them.
    void dropQueued() noexcept { clearQueue(); }
    // For a caller whose walk is over and whose few reads left can be positioned reads: taking down the mapping of
    // a big image whose pages the walk touched costs tens of milliseconds, spent on a thread of its own while the
    // caller goes on (flushing its output, say). The queue must be empty.
    void releaseMapping();

private:
    using Request = ImageSource::Request;
    // One positioned read that serves the requests [first, end).
    struct Span {
        std::int64_t offset;
        std::int64_t length;
        std::size_t first;
        std::size_t end;
    };

    // What each thread reads with: its own descriptor, so that the threads do not all share one open file.
    struct Slot {
        File file;
        std::vector<std::uint8_t> scratch;
    };

    // A read-only mapping of the whole image, or none.
    class Mapping {
    public:
        Mapping() = default;
        Mapping(const File& file, std::int64_t size);
        Mapping(Mapping&& other) noexcept;
        Mapping& operator=(Mapping&& other) noexcept;
        Mapping(const Mapping&) = delete;
        Mapping& operator=(const Mapping&) = delete;
        ~Mapping();
        const std::uint8_t* data() const { return m_data; }

    private:
        const std::uint8_t* m_data = nullptr;
        std::size_t m_length = 0;
    };

    void copyMapped();
    // Copies every request's bytes from the mapping; false when a page has vanished, with `failed` the request
    // that met it.
    static bool copyGuarded(const std::uint8_t* base, const Request* requests, std::size_t count, std::size_t& failed);
    void readSpans();
    void clearQueue() noexcept;
    void startPool();
    void readSpan(const Span& span, Slot& slot) const;

    File m_file;
    std::unique_ptr<ImageSource> m_source;
    // A source is not made for reads from several threads at once: readShared takes turns on it.
    std::unique_ptr<std::mutex> m_sourceTurn;
    std::int64_t m_size;
    Mapping m_mapping;
    ImageReadAhead m_readAhead;  // for the mapping

    std::vector<Request> m_requests;
    std::vector<Span> m_spans;
    std::int64_t m_spanBytes = 0;
    std::vector<Slot> m_slots;     // [0] is the calling thread's
    WorkerPool* m_pool = nullptr;  // the process's, once this reader has work worth sharing
    std::jthread m_release;        // takes down the mapping after releaseMapping(); joined with the reader
};

// refuseToOverwrite (File.h) with every file the image's bytes come from, a CUE sheet's track files too.
void refuseToOverwrite(const std::filesystem::path& output, const char* role, const File& source,
                       const ImageReader& image);

}  // namespace tolvane::engine
