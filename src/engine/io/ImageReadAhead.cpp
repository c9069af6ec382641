#include "engine/io/ImageReadAhead.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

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
}

void ImageReadAhead::need(std::int64_t offset, std::int64_t length) {
    if (!undecided() || length <= 0) {
        return;
    }
    if (m_regions.empty()) {
        m_regions.assign(static_cast<std::size_t>(regionCount()), false);
    }
    const auto region = static_cast<std::size_t>(offset / kRegionSize);
    if (!m_regions[region]) {
        m_regions[region] = true;
        ++m_touched;
    }
}

void ImageReadAhead::start() {
    if (!undecided() || m_touched * kDenseShare < regionCount()) {
        return;
    }
    m_decided = true;
    m_regions = {};
    if (!fitsInMemory(m_size)) {
        return;
    }
    m_whole = true;
    for (std::int64_t from = 0; from < m_size; from += kChunkSize) {
        // Only a hint: where the kernel declines, the copies read the pages themselves.
        (void)::posix_fadvise(m_descriptor, from, std::min(kChunkSize, m_size - from), POSIX_FADV_WILLNEED);
    }
}

}  // namespace tolvane::engine
