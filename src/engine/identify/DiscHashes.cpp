#include "engine/identify/DiscHashes.h"

#include <algorithm>
#include <exception>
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

struct Task {
    std::size_t stretch;
    DigestState::Kind kind;
    std::size_t from;  // within the block
    std::size_t length;
};

void stopped() {
    throw EngineError("The identification was stopped.", EngineError::Kind::Stopped);
}

}  // namespace

DiscHashes hashDisc(const ImageReader& disc, std::span<const Stretch> stretches, const HashOptions& options,
                    const std::function<bool(std::int64_t bytes)>& advanced) {
    const std::int64_t size = disc.size();
    std::vector<DigestState> states;
    states.reserve(stretches.size());
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        states.emplace_back(options.sha256);
    }
    std::optional<SectorScan> sectors;
    if (options.sectors) {
        sectors.emplace();
    }

    WorkerPool hashers(options.helpers);
    // A whole number of raw sectors, so that a block's sectors are checked on their own.
    const std::size_t blockBytes = std::max<std::size_t>(1, options.blockSectors) * cd::kSectorSize;
    std::vector<std::uint8_t> blocks[2] = {std::vector<std::uint8_t>(blockBytes),
                                           std::vector<std::uint8_t>(blockBytes)};
    std::int64_t end = 0;
    const auto blockLength = [&end, blockBytes](std::int64_t at) {
        return static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(blockBytes), end - at));
    };

    // From the first stretch's start to the last one's end: the whole disc, or the part that a caller reading
    // parts of it at once gives.
    std::int64_t begin = stretches.empty() ? 0 : size;
    for (const Stretch& stretch : stretches) {
        begin = std::min(begin, stretch.start);
        end = std::max(end, std::min(size, stretch.start + stretch.length));
    }
    std::int64_t at = begin;
    if (at < end) {
        disc.readShared(at, std::span(blocks[0]).first(blockLength(at)));
    }
    std::vector<Task> tasks;
    std::vector<SectorScan> scans;
    for (unsigned current = 0; at < end; current ^= 1U) {
        if (stopRequested() || !advanced(at - begin)) {
            stopped();
        }
        const std::size_t length = blockLength(at);
        const std::span<const std::uint8_t> block(blocks[current].data(), length);

        tasks.clear();
        for (std::size_t s = 0; s < stretches.size(); ++s) {
            const std::int64_t from = std::max(stretches[s].start, at);
            const std::int64_t to =
                std::min(stretches[s].start + stretches[s].length, at + static_cast<std::int64_t>(length));
            if (from >= to) {
                continue;
            }
            for (unsigned kind = 0; kind < DigestState::kKinds; ++kind) {
                const auto k = static_cast<DigestState::Kind>(kind);
                if (states[s].has(k)) {
                    tasks.push_back({s, k, static_cast<std::size_t>(from - at), static_cast<std::size_t>(to - from)});
                }
            }
        }
        const std::size_t hashTasks = tasks.size();
        const std::size_t wholeSectors = options.sectors ? length / cd::kSectorSize : 0;
        const std::size_t sectorTasks = (wholeSectors + kSectorsPerTask - 1) / kSectorsPerTask;
        scans.assign(sectorTasks, SectorScan{});

        // The next block is read on a thread of its own while this one is hashed: for a CHD its hunks are decoded
        // on the shared pool meanwhile.
        const std::int64_t next = at + static_cast<std::int64_t>(length);
        std::exception_ptr readFailure;
        std::thread reader;
        if (next < end) {
            reader = std::thread([&, next, other = current ^ 1U] {
                try {
                    disc.readShared(next, std::span(blocks[other]).first(blockLength(next)));
                } catch (...) {
                    readFailure = std::current_exception();
                }
            });
        }
        try {
            hashers.run(hashTasks + sectorTasks, [&](std::size_t index, unsigned) {
                if (index < hashTasks) {
                    const Task& task = tasks[index];
                    states[task.stretch].update(task.kind, block.subspan(task.from, task.length));
                    return;
                }
                const std::size_t first = (index - hashTasks) * kSectorsPerTask;
                const std::size_t count = std::min(kSectorsPerTask, wholeSectors - first);
                scans[index - hashTasks] =
                    checkSectors(block.subspan(first * cd::kSectorSize, count * cd::kSectorSize),
                                 at / static_cast<std::int64_t>(cd::kSectorSize) + static_cast<std::int64_t>(first));
            });
        } catch (...) {
            if (reader.joinable()) {
                reader.join();
            }
            throw;
        }
        if (reader.joinable()) {
            reader.join();
        }
        if (readFailure) {
            std::rethrow_exception(readFailure);
        }
        for (const SectorScan& scan : scans) {
            sectors->add(scan);
        }
        at = next;
    }
    if (!advanced(end - begin)) {
        stopped();
    }

    DiscHashes hashes;
    hashes.stretches.reserve(states.size());
    for (DigestState& state : states) {
        hashes.stretches.push_back(state.finish());
    }
    hashes.sectors = std::move(sectors);
    return hashes;
}

}  // namespace tolvane::engine::identification
