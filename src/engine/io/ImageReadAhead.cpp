#include "engine/io/ImageReadAhead.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace tolvane::engine {

namespace {

// Whether the page cache can hold `bytes` with room to spare, so that what is read ahead stays until it is used.
bool fitsInMemory(std::int64_t bytes) {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 && bytes <= std::int64_t{pages} * pageSize / 2;
}

}  // namespace

ImageReadAhead::ImageReadAhead(int descriptor, std::int64_t size) : m_descriptor(descriptor), m_size(size) {}

ImageReadAhead::~ImageReadAhead() = default;

ImageReadAhead::Worker::~Worker() {
    stop = true;
    if (thread.joinable()) {
        thread.join();
    }
}

void ImageReadAhead::look(const std::uint8_t* base, std::int64_t offset) {
    if (m_cold) {
        return;
    }
    static const auto page = static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
    unsigned char resident = 1;
    // A page the system cannot tell about counts as there: the copies then simply fault it in.
    m_cold =
        ::mincore(const_cast<std::uint8_t*>(base) + offset / page * page, 1, &resident) == 0 && (resident & 1U) == 0;
    if (m_cold) {
        m_base = base;
        start();
    }
}

void ImageReadAhead::start() {
    if (m_size <= 0 || !fitsInMemory(m_size)) {
        return;
    }
    auto worker = std::make_unique<Worker>();
    try {
        worker->thread = std::thread([stop = &worker->stop, descriptor = m_descriptor, size = m_size, base = m_base] {
            for (std::int64_t from = 0; from < size && !stop->load(std::memory_order_relaxed); from += kChunkSize) {
                // Only a hint: where the kernel declines, the copies read the pages themselves.
                (void)::posix_fadvise(descriptor, from, std::min(kChunkSize, size - from), POSIX_FADV_WILLNEED);
            }
#ifdef MADV_POPULATE_READ
            // Then the mapping's page tables, in file order behind the reads: while the walk waits for pages
            // anyway, the copies' faults are taken here instead of after the image is in. Where the image shrank
            // meanwhile, or the system does not know the request, this fails and the copies fault as before.
            for (std::int64_t from = 0; from < size && !stop->load(std::memory_order_relaxed); from += kPopulateSize) {
                (void)::madvise(const_cast<std::uint8_t*>(base) + from,
                                static_cast<std::size_t>(std::min(kPopulateSize, size - from)), MADV_POPULATE_READ);
            }
#endif
        });
    } catch (const std::system_error&) {
        return;  // no thread to spare: the copies fault the pages in themselves
    }
    m_worker = std::move(worker);
}

}  // namespace tolvane::engine
