#include "engine/io/ImageReadAhead.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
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
        start(base);
    }
}

void ImageReadAhead::waitFor(std::int64_t end) const {
    // Each fault reads at least the smallest read-ahead window around it.
    if (!m_mapped || m_expectedReads < m_size / kChunkSize) {
        return;
    }
    for (std::int64_t reached = m_mapped->load(); reached < end && reached < m_size; reached = m_mapped->load()) {
        m_mapped->wait(reached);
    }
}

void ImageReadAhead::start(const std::uint8_t* base) {
    if (m_size <= 0 || !fitsInMemory(m_size)) {
        return;
    }
    try {
        auto mapped = std::make_shared<std::atomic<std::int64_t>>(0);
        m_worker = std::jthread([descriptor = m_descriptor, size = m_size, base, mapped](const std::stop_token& stop) {
            const auto reached = [&mapped](std::int64_t offset) {
                mapped->store(offset);
                mapped->notify_all();
            };
            std::int64_t from = 0;
#ifdef MADV_POPULATE_READ
            // The mapping's pages faulted in, in file order: the kernel reads them ahead as it reads a file read
            // through, in large folios, while a hint to read ahead fills the page cache a page at a time, at several
            // times the system time. Where the image shrank meanwhile, the copies meet the vanished pages.
            for (; from < size && !stop.stop_requested(); from += kPopulateSize) {
                if (::madvise(const_cast<std::uint8_t*>(base) + from,
                              static_cast<std::size_t>(std::min(kPopulateSize, size - from)),
                              MADV_POPULATE_READ) != 0) {
                    break;
                }
                reached(std::min(from + kPopulateSize, size));
            }
#endif
            // Nothing more to wait for.
            reached(size);
            // Where the system does not know that request (or it failed), only a hint: where the kernel declines
            // that too, the copies read the pages themselves.
            for (; from < size && !stop.stop_requested(); from += kChunkSize) {
                (void)::posix_fadvise(descriptor, from, std::min(kChunkSize, size - from), POSIX_FADV_WILLNEED);
            }
        });
        m_mapped = std::move(mapped);
    } catch (const std::system_error&) {
        // No thread to spare: the copies fault the pages in themselves.
    }
}

}  // namespace tolvane::engine
