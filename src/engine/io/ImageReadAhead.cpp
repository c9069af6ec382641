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

void ImageReadAhead::start(const std::uint8_t* base) {
    if (m_size <= 0 || !fitsInMemory(m_size)) {
        return;
    }
    try {
        m_worker = std::jthread([descriptor = m_descriptor, size = m_size, base](const std::stop_token& stop) {
            for (std::int64_t from = 0; from < size && !stop.stop_requested(); from += kChunkSize) {
                // Only a hint: where the kernel declines, the copies read the pages themselves.
                (void)::posix_fadvise(descriptor, from, std::min(kChunkSize, size - from), POSIX_FADV_WILLNEED);
            }
#ifdef MADV_POPULATE_READ
            // Then the mapping's page tables, in file order behind the reads: while the walk waits for pages
            // anyway, the copies' faults are taken here instead of after the image is in. Where the image shrank
            // meanwhile, or the system does not know the request, this fails and the copies take their own faults.
            for (std::int64_t from = 0; from < size && !stop.stop_requested(); from += kPopulateSize) {
                (void)::madvise(const_cast<std::uint8_t*>(base) + from,
                                static_cast<std::size_t>(std::min(kPopulateSize, size - from)), MADV_POPULATE_READ);
            }
#endif
        });
    } catch (const std::system_error&) {
        // No thread to spare: the copies fault the pages in themselves.
    }
}

}  // namespace tolvane::engine
