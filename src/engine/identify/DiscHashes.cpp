#include "engine/identify/DiscHashes.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "engine/cd/Sector.h"
#include "engine/io/Error.h"
#include "engine/io/ImageReader.h"
#include "engine/io/StopRequest.h"
#include "engine/io/WorkerPool.h"

namespace tolvane::engine::identification {

namespace {

// Sectors one task checks the codes of.
constexpr std::size_t kSectorsPerTask = 256;
// Blocks between the reader and the hashes: the reader fills the next ones while the slowest hash is on the oldest,
// so that a CHD's hunks are decoded ahead on the other cores and neither side waits on the other's every block.
constexpr std::size_t kBlocksInFlight = 3;

// The part of one stretch that a block holds.
struct Cut {
    std::size_t stretch;
    std::size_t from;  // within the block
    std::size_t length;
};

struct Block {
    std::vector<std::uint8_t> bytes;
    std::int64_t at = 0;
    std::size_t length = 0;
    std::vector<Cut> cuts;

    std::span<const std::uint8_t> part(const Cut& cut) const { return std::span(bytes).subspan(cut.from, cut.length); }
};

void stopped() {
    throw EngineError("The identification was stopped.", EngineError::Kind::Stopped);
}

class Hasher {
public:
    Hasher(const ImageReader& disc, std::span<const Stretch> stretches, const HashOptions& options,
           const std::function<bool(std::int64_t)>& advanced)
        : m_disc(disc), m_stretches(stretches), m_options(options), m_advanced(advanced) {
        m_states.reserve(stretches.size());
        for (std::size_t i = 0; i < stretches.size(); ++i) {
            m_states.emplace_back(options.sha256);
        }
        if (options.sectors) {
            m_sectors.emplace();
        }
        // From the first stretch's start to the last one's end: the whole disc, or the part that a caller reading
        // parts of it at once gives.
        const std::int64_t size = disc.size();
        m_begin = stretches.empty() ? 0 : size;
        for (const Stretch& stretch : stretches) {
            m_begin = std::min(m_begin, stretch.start);
            m_end = std::max(m_end, std::min(size, stretch.start + stretch.length));
        }
        // A whole number of raw sectors, so that a block's sectors are checked on their own.
        m_blockBytes = std::max<std::size_t>(1, options.blockSectors) * cd::kSectorSize;
    }

    DiscHashes run() {
        if (m_options.helpers == 0 || !runOnThreads()) {
            runAlone();
        }
        if (!m_advanced(m_end - m_begin)) {
            stopped();
        }
        DiscHashes hashes;
        hashes.stretches.reserve(m_states.size());
        for (DigestState& state : m_states) {
            hashes.stretches.push_back(state.finish());
        }
        hashes.sectors = std::move(m_sectors);
        return hashes;
    }

private:
    // Reads the block at `at` and notes the stretches it meets.
    void fill(Block& block, std::int64_t at) const {
        block.at = at;
        block.length =
            static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(m_blockBytes), m_end - at));
        block.bytes.resize(m_blockBytes);
        m_disc.readShared(at, std::span(block.bytes).first(block.length));
        block.cuts.clear();
        for (std::size_t s = 0; s < m_stretches.size(); ++s) {
            const std::int64_t from = std::max(m_stretches[s].start, at);
            const std::int64_t to =
                std::min(m_stretches[s].start + m_stretches[s].length, at + static_cast<std::int64_t>(block.length));
            if (from < to) {
                block.cuts.push_back({s, static_cast<std::size_t>(from - at), static_cast<std::size_t>(to - from)});
            }
        }
    }

    void hash(const Block& block, DigestState::Kind kind) {
        for (const Cut& cut : block.cuts) {
            m_states[cut.stretch].update(kind, block.part(cut));
        }
    }

    void checkCodes(const Block& block, WorkerPool* pool) {
        const std::size_t wholeSectors = block.length / cd::kSectorSize;
        const std::size_t tasks = (wholeSectors + kSectorsPerTask - 1) / kSectorsPerTask;
        m_scans.assign(tasks, SectorScan{});
        const std::span<const std::uint8_t> bytes(block.bytes.data(), block.length);
        const WorkerPool::Task check = [&](std::size_t index, unsigned) {
            const std::size_t first = index * kSectorsPerTask;
            const std::size_t count = std::min(kSectorsPerTask, wholeSectors - first);
            m_scans[index] =
                checkSectors(bytes.subspan(first * cd::kSectorSize, count * cd::kSectorSize),
                             block.at / static_cast<std::int64_t>(cd::kSectorSize) + static_cast<std::int64_t>(first));
        };
        if (pool != nullptr) {
            pool->run(tasks, check);
        } else {
            for (std::size_t index = 0; index < tasks; ++index) {
                check(index, 0);
            }
        }
        for (const SectorScan& scan : m_scans) {
            m_sectors->add(scan);
        }
    }

    std::vector<DigestState::Kind> kinds() const {
        std::vector<DigestState::Kind> kinds;
        for (unsigned kind = 0; kind < DigestState::kKinds; ++kind) {
            const auto k = static_cast<DigestState::Kind>(kind);
            if (m_options.sha256 || k != DigestState::Sha256) {
                kinds.push_back(k);
            }
        }
        return kinds;
    }

    // Every hash and check on the calling thread, block after block: for many images hashed at once.
    void runAlone() {
        Block block;
        const std::vector<DigestState::Kind> all = kinds();
        for (std::int64_t at = m_begin; at < m_end; at += static_cast<std::int64_t>(block.length)) {
            if (stopRequested() || !m_advanced(at - m_begin)) {
                stopped();
            }
            fill(block, at);
            for (const DigestState::Kind kind : all) {
                hash(block, kind);
            }
            if (m_sectors) {
                checkCodes(block, nullptr);
            }
        }
    }

    // The calling thread reads; each hash, and the sector check, takes the blocks in order on a thread of its own, so
    // that the slowest hash alone sets the pace. Returns false where no thread could be started (nothing done yet).
    bool runOnThreads() {
        const std::vector<DigestState::Kind> all = kinds();
        const std::size_t consumers = all.size() + (m_sectors ? 1 : 0);
        const unsigned checkHelpers =
            m_options.helpers > all.size() ? m_options.helpers - static_cast<unsigned>(all.size()) : 0;
        std::vector<Block> ring(kBlocksInFlight);
        m_done.assign(consumers, 0);
        std::vector<std::thread> threads;
        threads.reserve(consumers);
        try {
            for (std::size_t c = 0; c < consumers; ++c) {
                threads.emplace_back([this, c, &ring, &all, checkHelpers] {
                    consume(c, ring, c < all.size() ? std::optional(all[c]) : std::nullopt, checkHelpers);
                });
            }
        } catch (const std::system_error&) {
            // No block is handed on yet: the states are as they started, for the calling thread alone.
            finishThreads(threads, true);
            return false;
        }

        try {
            std::uint64_t n = 0;
            for (std::int64_t at = m_begin; at < m_end; ++n) {
                if (stopRequested() || !m_advanced(at - m_begin)) {
                    stopped();
                }
                {
                    // Every hash is done with the block whose place this one takes.
                    std::unique_lock lock(m_mutex);
                    m_freed.wait(lock, [&] {
                        return m_failure || *std::min_element(m_done.begin(), m_done.end()) + kBlocksInFlight > n;
                    });
                    if (m_failure) {
                        break;
                    }
                }
                Block& block = ring[n % kBlocksInFlight];
                fill(block, at);
                at += static_cast<std::int64_t>(block.length);
                {
                    const std::lock_guard lock(m_mutex);
                    m_filled = n + 1;
                }
                m_ready.notify_all();
            }
        } catch (...) {
            finishThreads(threads, true);
            throw;
        }
        finishThreads(threads, false);
        if (m_failure) {
            std::rethrow_exception(m_failure);
        }
        return true;
    }

    void finishThreads(std::vector<std::thread>& threads, bool abandon) {
        {
            const std::lock_guard lock(m_mutex);
            m_last = true;
            m_abandoned = m_abandoned || abandon;
        }
        m_ready.notify_all();
        for (std::thread& thread : threads) {
            thread.join();
        }
    }

    void consume(std::size_t c, std::vector<Block>& ring, std::optional<DigestState::Kind> kind,
                 unsigned checkHelpers) {
        try {
            std::optional<WorkerPool> pool;
            if (!kind && checkHelpers > 0) {
                pool.emplace(checkHelpers);
            }
            for (std::uint64_t n = 0;; ++n) {
                {
                    std::unique_lock lock(m_mutex);
                    m_ready.wait(lock, [&] { return m_abandoned || m_filled > n || m_last; });
                    if (m_abandoned || m_filled <= n) {
                        break;
                    }
                }
                const Block& block = ring[n % kBlocksInFlight];
                if (kind) {
                    hash(block, *kind);
                } else {
                    checkCodes(block, pool ? &*pool : nullptr);
                }
                {
                    const std::lock_guard lock(m_mutex);
                    m_done[c] = n + 1;
                }
                m_freed.notify_one();
            }
        } catch (...) {
            const std::lock_guard lock(m_mutex);
            if (!m_failure) {
                m_failure = std::current_exception();
            }
            m_abandoned = true;
            m_ready.notify_all();
            m_freed.notify_one();
        }
    }

    const ImageReader& m_disc;
    std::span<const Stretch> m_stretches;
    const HashOptions& m_options;
    const std::function<bool(std::int64_t)>& m_advanced;
    std::vector<DigestState> m_states;
    std::optional<SectorScan> m_sectors;
    std::vector<SectorScan> m_scans;  // of the block being checked
    std::int64_t m_begin = 0;
    std::int64_t m_end = 0;
    std::size_t m_blockBytes = 0;

    // Between the reader and the threads that take its blocks.
    std::mutex m_mutex;
    std::condition_variable m_ready;    // a block filled, or the run over
    std::condition_variable m_freed;    // a block done with by one of its takers
    std::uint64_t m_filled = 0;         // blocks handed on by the reader
    std::vector<std::uint64_t> m_done;  // blocks each taker is done with
    bool m_last = false;                // the reader hands on no more
    bool m_abandoned = false;           // the takers stop where they are
    std::exception_ptr m_failure;
};

}  // namespace

DiscHashes hashDisc(const ImageReader& disc, std::span<const Stretch> stretches, const HashOptions& options,
                    const std::function<bool(std::int64_t bytes)>& advanced) {
    return Hasher(disc, stretches, options, advanced).run();
}

}  // namespace tolvane::engine::identification
