#include "engine/io/ImageReadAhead.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace tolvane::engine {

namespace {

constexpr std::int64_t kBitsPerWord = 64;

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
    if (::mincore(const_cast<std::uint8_t*>(base) + offset / page * page, 1, &resident) == 0 && (resident & 1U) == 0) {
        m_cold = true;
        m_asked.assign(static_cast<std::size_t>((chunkCount() + kBitsPerWord - 1) / kBitsPerWord), 0);
    }
}

void ImageReadAhead::need(std::int64_t offset, std::int64_t length) {
    if (!m_cold || m_whole || length <= 0) {
        return;
    }
    const std::int64_t first = offset / kChunkSize;
    const std::int64_t last = (offset + length - 1) / kChunkSize;
    // Records that move forwards through the image make a run, read ahead as a whole in start(); the records that
    // jump away from it are asked for one by one. The first record starts the run.
    if (m_run < 0) {
        m_run = last;
        m_aheadEnd = first;
    } else if (first >= m_run && first <= m_run + kRunReach) {
        m_run = last;
        m_runGrew = true;
        return;
    }
    for (std::int64_t chunk = first; chunk <= last; ++chunk) {
        note(chunk);
    }
}

void ImageReadAhead::note(std::int64_t chunk) {
    const auto word = static_cast<std::size_t>(chunk / kBitsPerWord);
    const std::uint64_t bit = std::uint64_t{1} << (chunk % kBitsPerWord);
    if ((m_asked[word] & bit) == 0) {
        m_asked[word] |= bit;
        m_wanted.push_back(chunk);
    }
}

void ImageReadAhead::ask(std::int64_t chunk) {
    const std::int64_t from = chunk * kChunkSize;
    // Only a hint: where the kernel declines, the copies read the pages themselves.
    (void)::posix_fadvise(m_descriptor, from, std::min(kChunkSize, m_size - from), POSIX_FADV_WILLNEED);
    ++m_chunksAsked;
}

void ImageReadAhead::start() {
    if (!m_cold || m_whole) {
        return;
    }
    const bool first = std::exchange(m_firstBatch, false);
    if (first && static_cast<std::int64_t>(m_wanted.size()) * kDenseShare >= chunkCount() && fitsInMemory(m_size)) {
        // Records all over the image: reading all of it in file order costs less than reading the pieces they
        // need in the order they come, and afterwards nothing waits.
        m_whole = true;
        m_wanted.clear();
        for (std::int64_t chunk = 0; chunk < chunkCount(); ++chunk) {
            ask(chunk);
        }
        return;
    }
    // The run's own stretch and the stretch ahead of it, so that its copies find their pages read before they get
    // there; not for a patch whose records never follow on from each other.
    if (std::exchange(m_runGrew, false)) {
        const std::int64_t end = std::min(m_run + kRunAhead, chunkCount());
        for (std::int64_t chunk = m_aheadEnd; chunk < end; ++chunk) {
            note(chunk);
        }
        m_aheadEnd = std::max(m_aheadEnd, end);
    }
    std::sort(m_wanted.begin(), m_wanted.end());
    for (const std::int64_t chunk : m_wanted) {
        ask(chunk);
    }
    m_wanted.clear();
}

}  // namespace tolvane::engine
