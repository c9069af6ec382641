/*
 * Checks the EDC/ECC codes of raw CD sectors, over a whole image or for the sectors a patch writes
 * into. The image scan shares chunks of sectors out to threads, each filling a result of its own,
 * and merges these at the end. For a patch, the writes are first collected and cut at sector
 * borders. They are then grouped by sector and laid over the image's bytes, so that the codes can
 * be judged before and after without changing the image. The list of changes this gives feeds both
 * the report and the pass that makes the codes again, which must see the same writes and the same
 * unpatched image.
 */
#include "engine/ops/SectorCheck.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/ImageReader.h"
#include "engine/io/StopRequest.h"
#include "engine/io/WorkerPool.h"

namespace tolvane::engine {

namespace {

// The sector size as a signed number, for arithmetic with 64-bit image offsets.
constexpr auto kSector = static_cast<std::int64_t>(cd::kSectorSize);
// Sectors a task reads and checks at once: large reads, and tasks enough to keep every core busy.
constexpr std::size_t kChunkSectors = 256;
// The same for the check of a whole image: a task's sectors stay in the core's cache from their read to their check.
// An image read through its source (decoded, on threads of its own) gives its sectors in larger reads.
constexpr std::size_t kScanChunkSectors = 64;
constexpr std::size_t kSourceScanChunkSectors = 256;

// NoSync leaves the switch for the text after it, and so would a value outside the enumeration.
const char* kindName(cd::SectorKind kind) {
    switch (kind) {
        case cd::SectorKind::Mode1:
            return "Mode 1";
        case cd::SectorKind::Mode2Form1:
            return "Mode 2 Form 1";
        case cd::SectorKind::Mode2Form2:
            return "Mode 2 Form 2";
        case cd::SectorKind::Mode0:
            return "Mode 0";
        case cd::SectorKind::Mode2:
            return "Mode 2";
        case cd::SectorKind::OtherMode:
            return "unknown mode";
        case cd::SectorKind::NoSync:
            break;
    }
    return "no sync";
}

std::string verdictText(const cd::CodeVerdict& verdict) {
    if (!verdict.edcHolds && !verdict.eccHolds) {
        return "EDC and ECC wrong";
    }
    if (!verdict.edcHolds) {
        return "EDC wrong";
    }
    if (!verdict.eccHolds) {
        return "ECC wrong";
    }
    return "EDC/ECC right";
}

}  // namespace

std::string SectorAt::describe() const {
    return "sector " + std::to_string(index) + " (" + msf().text() + ", " + kindName(kind) + ": " +
           verdictText(verdict) + ")";
}

// The list is announced as "the first 10" only when it is shorter than the number of failures: 12
// failing sectors give that wording, 3 give a plain colon.
std::vector<std::string> SectorScan::explanation() const {
    std::vector<std::string> lines;
    lines.push_back("The image holds " + plural(sectors, "raw sector", "raw sectors") + ", " + std::to_string(checked) +
                    " with EDC/ECC.");
    if (failing == 0) {
        lines.emplace_back("Every sector's EDC/ECC holds.");
        return lines;
    }
    lines.push_back(plural(failing, "sector's", "sectors'") + " EDC/ECC do not hold" +
                    (static_cast<std::int64_t>(firstFailing.size()) < failing
                         ? "; the first " + std::to_string(firstFailing.size()) + ":"
                         : ":"));
    for (const SectorAt& sector : firstFailing) {
        lines.push_back("  " + sector.describe());
    }
    return lines;
}

namespace {

// What the tasks of one thread find, kept in place: it is filled straight from the image's mapping, where a page
// that vanishes ends the pass without unwinding (ImageReader::visitMapped). Of the failing sectors it keeps the
// first few by number, so that those of all threads together hold the first few of the image.
struct SlotResult {
    std::int64_t checked = 0;
    std::int64_t failing = 0;
    std::array<SectorAt, SectorScan::kShown> shown{};
    std::size_t shownCount = 0;

    // Inserts by sector number and works whatever order the sectors come in. With 5, 9 and 30
    // kept, sector 12 moves 30 up one place and takes the third. `failing` counts every call, also
    // those whose sector is not kept.
    void fail(const SectorAt& sector) {
        ++failing;
        // Full, and the new sector lies behind all those kept.
        if (shownCount == shown.size() && shown.back().index < sector.index) {
            return;
        }
        // When the list is full this is its last place, so the highest number kept is the one
        // overwritten.
        std::size_t at = std::min(shownCount, shown.size() - 1);
        for (; at > 0 && shown[at - 1].index > sector.index; --at) {
            shown[at] = shown[at - 1];
        }
        shown[at] = sector;
        shownCount = std::min(shownCount + 1, shown.size());
    }
};

// What checkChunk needs beyond the bytes, passed through the untyped pointer of the visitMapped
// callback.
struct ChunkContext {
    SlotResult* result;
    std::int64_t first;  // the chunk's first sector
};

// Serves both as the callback on mapped bytes and as a direct call on a buffer. Since a mapped
// pass can end without unwinding, it should go on doing without allocations and objects that need
// destroying. Bytes after the last whole sector are ignored.
void checkChunk(void* context, const std::uint8_t* bytes, std::size_t length) {
    const auto& chunk = *static_cast<const ChunkContext*>(context);
    SlotResult& result = *chunk.result;
    const std::size_t sectors = length / cd::kSectorSize;
    for (std::size_t i = 0; i < sectors; ++i) {
        const cd::ConstSectorBytes sector(bytes + i * cd::kSectorSize, cd::kSectorSize);
        const cd::SectorKind kind = cd::classify(sector);
        // Sectors without codes to check count neither as checked nor as failing; they appear only
        // in the total.
        if (!isChecked(kind, sector)) {
            continue;
        }
        ++result.checked;
        const cd::CodeVerdict verdict = cd::verify(sector, kind);
        if (!verdict.holds()) {
            result.fail({chunk.first + static_cast<std::int64_t>(i), kind, verdict});
        }
    }
}

}  // namespace

// Runs on the calling thread in order of number, so the first failures met are the ones to keep
// and no sort is needed. An incomplete sector at the end of `bytes` is left out.
SectorScan checkSectors(std::span<const std::uint8_t> bytes, std::int64_t first) {
    SectorScan scan;
    scan.sectors = static_cast<std::int64_t>(bytes.size() / cd::kSectorSize);
    for (std::int64_t i = 0; i < scan.sectors; ++i) {
        const cd::ConstSectorBytes sector = cd::sectorIn(bytes, static_cast<std::size_t>(i));
        const cd::SectorKind kind = cd::classify(sector);
        if (!isChecked(kind, sector)) {
            continue;
        }
        ++scan.checked;
        const cd::CodeVerdict verdict = cd::verify(sector, kind);
        if (!verdict.holds()) {
            ++scan.failing;
            if (scan.firstFailing.size() < SectorScan::kShown) {
                // i counts within `bytes`; adding `first` gives the number in the image, which the
                // sector's address is derived from.
                scan.firstFailing.push_back({first + i, kind, verdict});
            }
        }
    }
    return scan;
}

// The lists are joined without sorting, so scans must be added in image order. With 7 failures
// listed here and 5 in `later`, the first 3 of the later ones are taken, while `failing` grows by
// all 5.
void SectorScan::add(const SectorScan& later) {
    sectors += later.sectors;
    checked += later.checked;
    failing += later.failing;
    for (const SectorAt& sector : later.firstFailing) {
        if (firstFailing.size() < kShown) {
            firstFailing.push_back(sector);
        }
    }
}

SectorScan scanSectors(ImageReader& image) {
    SectorScan scan;
    scan.sectors = image.size() / kSector;
    const std::size_t chunkSectors = image.throughSource() ? kSourceScanChunkSectors : kScanChunkSectors;
    // Rounded up so that a shorter last chunk is counted: 1000 sectors in chunks of 64 make 16
    // chunks, the last of 40 sectors.
    const auto chunks = static_cast<std::size_t>((scan.sectors + chunkSectors - 1) / chunkSectors);

    // One slot for each helper and one more. Buffers and results are kept by slot, so tasks
    // running at the same time write to separate ones and need no lock.
    const std::size_t slots = WorkerPool::shared().helpers() + 1;
    std::vector<std::vector<std::uint8_t>> buffers(slots);
    std::vector<SlotResult> results(slots);
    // One round over the whole image: rounds that wait for their slowest chunk leave cores idle.
    runOnCores(chunks, [&](std::size_t index, unsigned slot) {
        // Asked once for each chunk, so a stop takes effect without waiting for the rest of the
        // image.
        stopCheckIfAsked();
        const auto first = static_cast<std::int64_t>(index * chunkSectors);
        const auto sectors = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(chunkSectors), scan.sectors - first));
        ChunkContext context{&results[slot], first};
        // Straight from the mapping where there is one: a copy would cost as much as the codes.
        if (image.visitMapped(first * kSector, static_cast<std::int64_t>(sectors) * kSector, checkChunk, &context)) {
            return;
        }
        // No mapping could be used, so the chunk is read into the slot's buffer, which is kept for
        // the slot's next chunk.
        std::vector<std::uint8_t>& bytes = buffers[slot];
        bytes.resize(sectors * cd::kSectorSize);
        image.readShared(first * kSector, bytes);
        checkChunk(&context, bytes.data(), bytes.size());
    });
    for (const SlotResult& result : results) {
        scan.checked += result.checked;
        scan.failing += result.failing;
        scan.firstFailing.insert(scan.firstFailing.end(), result.shown.begin(),
                                 result.shown.begin() + static_cast<std::ptrdiff_t>(result.shownCount));
    }
    // Which slot got which chunk is not fixed, so the joined lists are sorted. Cutting afterwards
    // is exact: a sector among the image's first ten failures has fewer than ten before it, and so
    // cannot have been pushed out of its slot's list.
    std::sort(scan.firstFailing.begin(), scan.firstFailing.end(),
              [](const SectorAt& a, const SectorAt& b) { return a.index < b.index; });
    if (scan.firstFailing.size() > SectorScan::kShown) {
        scan.firstFailing.resize(SectorScan::kShown);
    }
    return scan;
}

// Cuts a write at sector borders, one piece for each sector. With sectors of 2352 bytes, 10 bytes
// at offset 2350 become 2 bytes at the end of sector 0 and 8 at the start of sector 1. `target`
// must not be negative, as the division and remainder would then give no valid place. Empty data
// adds nothing.
void PatchedSectors::write(std::int64_t target, std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const std::int64_t at = target + static_cast<std::int64_t>(done);
        const std::int64_t sector = at / kSector;
        const auto offset = static_cast<std::size_t>(at % kSector);
        const std::size_t length = std::min(data.size() - done, cd::kSectorSize - offset);
        // m_data.size() is taken before the bytes are appended, so it is where they will begin. An
        // index stays good when m_data grows, which a pointer would not.
        m_pieces.push_back(
            {sector, m_data.size(), static_cast<std::uint16_t>(offset), static_cast<std::uint16_t>(length)});
        m_data.insert(m_data.end(), data.begin() + static_cast<std::ptrdiff_t>(done),
                      data.begin() + static_cast<std::ptrdiff_t>(done + length));
        done += length;
    }
}

void PatchedSectors::write(const WalkBatch& batch, bool undoBytes) {
    for (const WalkedRecord& walked : batch.records) {
        // Keeps records with a negative target away from the division into sectors.
        if (walked.record.target >= 0) {
            write(walked.record.target, undoBytes ? walked.record.undo : walked.record.data);
        }
    }
}

PatchedSectors PatchedSectors::read(const File& patch, const PatchShape& shape, bool undoBytes) {
    PatchedSectors sectors;
    // A stop request ends the walk early through the first callback. Its result is not looked at;
    // the check after it turns the stop into an error, so a half-read patch is not returned.
    PpfRecordWalk(patch, shape, nullptr)
        .run([](const PpfRecord&) { return !stopRequested(); },
             [&](const WalkBatch& batch) { sectors.write(batch, undoBytes); });
    stopCheckIfAsked();
    return sectors;
}

// Drops pieces at or past `sectors`, which takes out writes into an incomplete last sector or
// beyond the image. Pieces in sectors 7, 3, 7 come out as 3, 7, 7 with starts 0, 1, 3. With no
// pieces left, starts is just 0.
PatchedSectors::Sorted PatchedSectors::sorted(std::int64_t sectors) const {
    Sorted sorted;
    sorted.pieces.reserve(m_pieces.size());
    std::copy_if(m_pieces.begin(), m_pieces.end(), std::back_inserter(sorted.pieces),
                 [&](const Piece& piece) { return piece.sector < sectors; });
    // Stable, because applyTo lets the later of two overlapping pieces win by copying it last.
    std::stable_sort(sorted.pieces.begin(), sorted.pieces.end(),
                     [](const Piece& a, const Piece& b) { return a.sector < b.sector; });
    for (std::size_t i = 0; i < sorted.pieces.size(); ++i) {
        if (i == 0 || sorted.pieces[i].sector != sorted.pieces[i - 1].sector) {
            sorted.starts.push_back(i);
        }
    }
    // The closing entry lets group t be read as starts[t] to starts[t + 1], the last group
    // included.
    sorted.starts.push_back(sorted.pieces.size());
    return sorted;
}

// `touched` is the group's place in `sorted`, not a sector number. `sector` must hold a whole
// sector, already filled with the image's bytes, since only the patched bytes are copied over it.
void PatchedSectors::applyTo(const Sorted& sorted, std::size_t touched, std::span<std::uint8_t> sector) const {
    for (std::size_t p = sorted.starts[touched]; p < sorted.starts[touched + 1]; ++p) {
        const Piece& piece = sorted.pieces[p];
        std::memcpy(sector.data() + piece.offset, m_data.data() + piece.dataAt, piece.length);
    }
}

std::vector<PatchedSectors::Change> PatchedSectors::changes(ImageReader& image) const {
    const Sorted sorted = this->sorted(image.size() / kSector);
    // One less than the starts, for the closing entry; zero when the patch writes into no whole
    // sector of the image.
    const std::size_t touched = sorted.starts.size() - 1;
    // Sized beforehand, so that tasks fill separate elements without a lock and the result is in
    // order of sector number whichever chunk ends first.
    std::vector<Change> changes(touched);
    const std::size_t chunks = (touched + kChunkSectors - 1) / kChunkSectors;
    runOnCores(chunks, [&](std::size_t index, unsigned /*slot*/) {
        stopCheckIfAsked();
        const std::size_t first = index * kChunkSectors;
        // For 600 touched sectors there are 3 chunks, the last from 512 to 600.
        const std::size_t end = std::min(touched, first + kChunkSectors);
        std::array<std::uint8_t, cd::kSectorSize> before;  // filled next
        std::array<std::uint8_t, cd::kSectorSize> after;
        for (std::size_t t = first; t < end; ++t) {
            const std::int64_t sector = sorted.pieces[sorted.starts[t]].sector;
            image.readShared(sector * kSector, before);
            // Starts from the image's bytes, as a patch often writes only part of a sector and the
            // codes cover the rest too.
            after = before;
            applyTo(sorted, t, after);
            changes[t] = judgeSector(sector, before, after);
        }
    });
    return changes;
}

// `changes` must come from changes() on this same object and image, with no write() in between:
// its elements are matched to the sorted groups by position alone.
void PatchedSectors::forEachCodes(ImageReader& image, const std::vector<Change>& changes,
                                  const std::function<void(const Codes&)>& each) const {
    const Sorted sorted = this->sorted(image.size() / kSector);
    // The touched sectors with codes before, or given codes by the patch, by their place in `sorted`.
    std::vector<std::size_t> coded;
    for (std::size_t t = 0; t < changes.size(); ++t) {
        if (changes[t].coded) {
            coded.push_back(t);
        }
    }
    // Worked out a round of chunks at a time on every core, handed to `each` in order between rounds.
    struct Made {
        std::size_t from = 0;  // the first code byte's place in the sector
        std::array<std::uint8_t, cd::kSectorSize> original;
        std::array<std::uint8_t, cd::kSectorSize> fixed;
    };
    WorkerPool& pool = WorkerPool::shared();
    // This comes to 64 sectors for each thread, so 512 with 7 helpers. It bounds memory, as the
    // originals and the remade sectors of one round are held at a time.
    const std::size_t round = std::size_t{4} * (pool.helpers() + 1) * kChunkSectors / 16;
    std::vector<Made> made(round);
    for (std::size_t begin = 0; begin < coded.size(); begin += round) {
        stopCheckIfAsked();
        const std::size_t count = std::min(round, coded.size() - begin);
        // Each task fills its own element of `made`, numbered within the round, so adding `begin`
        // leads back to the sector.
        runOnCores(count, [&](std::size_t index, unsigned /*slot*/) {
            const Change& change = changes[coded[begin + index]];
            Made& m = made[index];
            image.readShared(change.index * kSector, m.original);
            m.fixed = m.original;
            applyTo(sorted, coded[begin + index], m.fixed);
            // The codes are made again after the patch's bytes are laid in, as they have to match
            // the patched contents. The result is where the code bytes begin in the sector.
            m.from = remakeCodes(change, m.fixed);
        });
        for (std::size_t index = 0; index < count; ++index) {
            const Change& change = changes[coded[begin + index]];
            const Made& m = made[index];
            const std::size_t length = cd::kSectorSize - m.from;
            // `each` runs on the calling thread, in order of sector. For a Mode 1 sector the codes
            // begin at byte 2064, so sector 10 gives target 23520 + 2064 = 25584 and 288 bytes.
            // The spans look into `made`, which the next round overwrites.
            each(Codes{change.index * kSector + static_cast<std::int64_t>(m.from),
                       std::span<const std::uint8_t>(m.original).subspan(m.from, length),
                       std::span<const std::uint8_t>(m.fixed).subspan(m.from, length), change.heldBefore,
                       change.heldBefore && !change.after.holds()});
        }
    }
}

// Sorts the coded sectors into three: codes already wrong before the patch, codes that held and
// would break, and codes that held and still do. The last are counted only in `checked`.
PatchedSectors::Report PatchedSectors::report(const std::vector<Change>& changes) {
    Report report;
    report.touched = static_cast<std::int64_t>(changes.size());
    for (const Change& change : changes) {
        if (!change.coded) {
            continue;
        }
        ++report.checked;
        // Tested first, so that a sector wrong beforehand is not blamed on the patch, whatever its
        // codes are afterwards.
        if (!change.heldBefore) {
            ++report.brokenBefore;
        } else if (!change.after.holds()) {
            ++report.breaking;
            if (report.firstBreaking.size() < kShown) {
                // Kind and verdict are those after the patch, to show what would be wrong.
                // `changes` is in order of number, so the first ones met are the lowest.
                report.firstBreaking.push_back({change.index, change.kindAfter, change.after});
            }
        }
    }
    return report;
}

// The first line also counts the sectors that were wrong already; the lines after it concern only
// those whose codes hold now. "The first 10" appears only when more sectors break than are listed.
std::vector<std::string> PatchedSectors::Report::explanation() const {
    std::vector<std::string> lines;
    lines.push_back("The patch writes into " + plural(touched, "sector", "sectors") + ", " + std::to_string(checked) +
                    " with EDC/ECC; " + std::to_string(brokenBefore) + " of those do not hold already.");
    if (breaking == 0) {
        lines.emplace_back("It leaves the EDC/ECC of every sector whose codes hold as they hold.");
        return lines;
    }
    lines.push_back("It breaks the EDC/ECC of " + plural(breaking, "sector", "sectors") + " whose codes hold now" +
                    (static_cast<std::int64_t>(firstBreaking.size()) < breaking
                         ? "; the first " + std::to_string(firstBreaking.size()) + ":"
                         : ":"));
    for (const SectorAt& sector : firstBreaking) {
        lines.push_back("  " + sector.describe());
    }
    return lines;
}

}  // namespace tolvane::engine
