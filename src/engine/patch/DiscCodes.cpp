/*
 * Finds the sectors of a patched raw CD image whose EDC/ECC the patch broke, and can write those
 * codes again into it. compareDiscCodes turns away an original that is no raw CD image, then
 * splits the sectors into chunks for the worker pool. Each task passes a sector that differs
 * through judgeSector and, if it is coded, through remakeCodes, which works on a copy. Tasks keep
 * their counts and ranges apart until they are joined in disc order at the end.
 */
#include "engine/patch/DiscCodes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/ImageReader.h"
#include "engine/io/StopRequest.h"
#include "engine/io/WorkerPool.h"

namespace tolvane::engine {

namespace {

constexpr auto kSector = static_cast<std::int64_t>(cd::kSectorSize);
// Sectors a task reads and compares at once: large reads, and tasks enough to keep every core busy.
constexpr std::size_t kChunkSectors = 256;

}  // namespace

bool isRawCdImage(ImageReader& image) {
    const std::int64_t size = image.size();
    if (size == 0 || size % kSector != 0) {
        return false;
    }
    // The size is a nonzero multiple of the sector size here, so at least one sector is read, and
    // an image shorter than 16 sectors is not read past its end.
    const auto sectors = static_cast<std::size_t>(std::min<std::int64_t>(size / kSector, 16));
    std::vector<std::uint8_t> bytes(sectors * cd::kSectorSize);
    image.read(0, bytes);
    for (std::size_t i = 0; i < sectors; ++i) {
        if (cd::hasSync(cd::sectorIn(bytes, i))) {
            return true;
        }
    }
    return false;
}

bool isChecked(cd::SectorKind kind, cd::ConstSectorBytes sector) {
    return cd::carriesCodes(kind) && (kind != cd::SectorKind::Mode2Form2 || cd::hasForm2Edc(sector));
}

SectorChange judgeSector(std::int64_t index, cd::ConstSectorBytes before, cd::ConstSectorBytes after) {
    SectorChange change;
    change.index = index;
    change.kindBefore = cd::classify(before);
    change.checkedBefore = isChecked(change.kindBefore, before);
    change.heldBefore = change.checkedBefore && cd::verify(before, change.kindBefore).holds();
    change.kindAfter = cd::classify(after);
    change.after = cd::verify(after, change.kindAfter);
    change.form2EdcAfter = change.kindBefore == cd::SectorKind::Mode2Form2 && cd::hasForm2Edc(after);
    // A sector with nothing to check before, whose verdict after fails, is marked both coded and
    // held, so compareDiscCodes counts it as broken and remakes it instead of leaving it as found.
    const bool given = !change.checkedBefore && !change.after.holds();
    change.coded = change.checkedBefore || given;
    change.heldBefore = change.heldBefore || given;
    return change;
}

std::size_t remakeCodes(const SectorChange& change, cd::SectorBytes sector) {
    // Codes that did not hold are left alone, but their offset is still returned for the caller's
    // range. When a held sector changes layout, the earlier of the two EDC offsets is taken, so
    // the range covers both layouts' codes.
    std::size_t from = cd::carriesCodes(change.kindBefore) ? cd::edcField(change.kindBefore).offset : cd::kSectorSize;
    if (change.heldBefore) {
        cd::writeCodes(sector, change.kindAfter, change.form2EdcAfter);
        if (cd::carriesCodes(change.kindAfter)) {
            from = std::min(from, cd::edcField(change.kindAfter).offset);
        }
    }
    return from;
}

DiscCodes compareDiscCodes(ImageReader& original, File& patched, bool fix) {
    DiscCodes codes;
    if (!isRawCdImage(original)) {
        return codes;
    }
    codes.rawCd = true;
    const std::int64_t sectors = std::min(original.size(), patched.size()) / kSector;
    // Rounded up so that a short last chunk gets its own task: 600 sectors make (600 + 255) / 256
    // = 3 chunks, the last of 600 - 512 = 88 sectors.
    const auto chunks = static_cast<std::size_t>((sectors + kChunkSectors - 1) / kChunkSectors);
    struct ChunkResult {
        std::int64_t recomputed = 0;
        std::int64_t leftAsFound = 0;
        std::vector<ByteRange> ranges;
    };
    struct Buffers {
        std::vector<std::uint8_t> before;
        std::vector<std::uint8_t> after;
    };
    // One pair of buffers per slot, so tasks reuse memory without sharing it.
    std::vector<Buffers> buffers(WorkerPool::shared().helpers() + 1);
    std::vector<ChunkResult> results(chunks);
    runOnCores(chunks, [&](std::size_t index, unsigned slot) {
        stopCheckIfAsked();
        const auto first = static_cast<std::int64_t>(index * kChunkSectors);
        const auto count = static_cast<std::size_t>(std::min<std::int64_t>(kChunkSectors, sectors - first));
        Buffers& b = buffers[slot];
        b.before.resize(count * cd::kSectorSize);
        b.after.resize(count * cd::kSectorSize);
        original.readShared(first * kSector, b.before);
        patched.readExactlyAt(first * kSector, b.after);
        ChunkResult& result = results[index];
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = i * cd::kSectorSize;
            if (std::memcmp(b.before.data() + at, b.after.data() + at, cd::kSectorSize) == 0) {
                continue;
            }
            const cd::SectorBytes after(b.after.data() + at, cd::kSectorSize);
            const std::int64_t sector = first + static_cast<std::int64_t>(i);
            const SectorChange change = judgeSector(sector, cd::sectorIn(b.before, i), after);
            if (!change.coded) {
                continue;
            }
            // A sector that held and still holds adds to neither count, but its range is listed
            // all the same.
            const bool broken = change.heldBefore && !change.after.holds();
            result.leftAsFound += change.heldBefore ? 0 : 1;
            result.recomputed += broken ? 1 : 0;
            std::array<std::uint8_t, cd::kSectorSize> fixed;
            std::memcpy(fixed.data(), after.data(), cd::kSectorSize);
            const std::size_t from = remakeCodes(change, fixed);
            result.ranges.push_back({sector * kSector + static_cast<std::int64_t>(from), (sector + 1) * kSector});
            // Only the bytes from the code offset on are written, and no two tasks share a sector,
            // so their writes never overlap.
            if (fix && broken) {
                patched.writeAt(sector * kSector + static_cast<std::int64_t>(from),
                                std::span<const std::uint8_t>(fixed).subspan(from));
            }
        }
    });
    for (ChunkResult& result : results) {
        codes.recomputed += result.recomputed;
        codes.leftAsFound += result.leftAsFound;
        codes.codedSectors += static_cast<std::int64_t>(result.ranges.size());
        codes.ranges.insert(codes.ranges.end(), result.ranges.begin(), result.ranges.end());
    }
    return codes;
}

}  // namespace tolvane::engine
