/*
 * Works out what kind of raw 2352-byte CD sector a buffer holds, and checks or rebuilds the error
 * codes that kind carries. The kind comes from the sync, the mode byte and the subheader; it then
 * selects the EDC range and the parity rule, which checking and writing share so that the two
 * agree. The EDC has to be stored before the parity is made, because the parity covers the EDC's
 * bytes. The rest converts between sector indexes, BCD headers and printed addresses.
 */
#include "engine/cd/Sector.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/cd/Edc.h"
#include "engine/cd/Parity.h"

namespace tolvane::engine::cd {

namespace {

std::uint32_t storedEdc(ConstSectorBytes sector, std::size_t offset) {
    const std::uint8_t* p = sector.data() + offset;
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void storeEdc(SectorBytes sector, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < kEdcSize; ++i) {
        sector[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// The range ends where the stored field begins, so a code is never part of its own sum: Form 1
// sums 2072 - 16 = 2056 bytes.
std::uint32_t computedEdc(ConstSectorBytes sector, const EdcField& field) {
    return edc(sector.subspan(field.coveredStart, field.offset - field.coveredStart));
}

Address addressRule(SectorKind kind) {
    return kind == SectorKind::Mode1 ? Address::Covered : Address::AsZeros;
}

bool hasParity(SectorKind kind) {
    return kind == SectorKind::Mode1 || kind == SectorKind::Mode2Form1;
}

// 0x42 gives 4 * 10 + 2 = 42; 0x4A is refused and leaves `value` as it was.
bool fromBcd(std::uint8_t byte, unsigned& value) {
    const unsigned high = byte >> 4;
    const unsigned low = byte & 0x0FU;
    if (high > 9 || low > 9) {
        return false;
    }
    value = high * 10 + low;
    return true;
}

}  // namespace

bool hasSync(ConstSectorBytes sector) {
    return std::equal(kSync.begin(), kSync.end(), sector.begin());
}

SectorKind classify(ConstSectorBytes sector) {
    if (!hasSync(sector)) {
        return SectorKind::NoSync;
    }
    switch (sector[kModeOffset]) {
        case 0:
            return SectorKind::Mode0;
        case 1:
            return SectorKind::Mode1;
        case 2:
            // The subheader is recorded twice; a sector without two equal copies has none.
            if (std::memcmp(sector.data() + kSubheaderOffset, sector.data() + kSubheaderOffset + 4, 4) != 0) {
                return SectorKind::Mode2;
            }
            // The two copies are known to be equal here, so reading the first one's submode is
            // enough.
            return (sector[kSubmodeOffset] & kSubmodeForm2) != 0 ? SectorKind::Mode2Form2 : SectorKind::Mode2Form1;
        default:
            return SectorKind::OtherMode;
    }
}

bool carriesCodes(SectorKind kind) {
    return kind == SectorKind::Mode1 || kind == SectorKind::Mode2Form1 || kind == SectorKind::Mode2Form2;
}

EdcField edcField(SectorKind kind) {
    switch (kind) {
        case SectorKind::Mode1:
            return {0, kMode1EdcOffset};
        case SectorKind::Mode2Form1:
            return {kSubheaderOffset, kForm1EdcOffset};
        case SectorKind::Mode2Form2:
            return {kSubheaderOffset, kForm2EdcOffset};
        // An empty range at offset 0, which is inside the sync: callers must test carriesCodes
        // first, or they would store an EDC there.
        default:
            return {};
    }
}

bool hasForm2Edc(ConstSectorBytes sector) {
    return storedEdc(sector, kForm2EdcOffset) != 0;
}

CodeVerdict verify(ConstSectorBytes sector, SectorKind kind) {
    CodeVerdict verdict;
    if (!carriesCodes(kind) || (kind == SectorKind::Mode2Form2 && !hasForm2Edc(sector))) {
        return verdict;
    }
    const EdcField field = edcField(kind);
    verdict.edcHolds = computedEdc(sector, field) == storedEdc(sector, field.offset);
    if (hasParity(kind)) {
        verdict.eccHolds = parityHolds(sector, addressRule(kind));
    }
    return verdict;
}

void writeCodes(SectorBytes sector, SectorKind kind, bool form2Edc) {
    if (!carriesCodes(kind)) {
        return;
    }
    const EdcField field = edcField(kind);
    // Form 2 has no parity, so it ends here; the 0 stored for an absent EDC is what hasForm2Edc
    // later reads as absent.
    if (kind == SectorKind::Mode2Form2) {
        storeEdc(sector, field.offset, form2Edc ? computedEdc(sector, field) : 0);
        return;
    }
    storeEdc(sector, field.offset, computedEdc(sector, field));
    writeParity(sector, addressRule(kind));
}

void recompute(SectorBytes sector) {
    const SectorKind kind = classify(sector);
    // The field is read before writeCodes overwrites it, and for Form 2 alone, since in Mode 1 and
    // Form 1 those bytes belong to the Q parity.
    writeCodes(sector, kind, kind == SectorKind::Mode2Form2 && hasForm2Edc(sector));
}

void regenerateMode1(SectorBytes sector) {
    std::copy(kSync.begin(), kSync.end(), sector.begin());
    if (sector[kModeOffset] == 1) {
        writeParity(sector, Address::Covered);
    }
}

// Index 4351 gives 4501 frames, 60 whole seconds and 1 frame over, so 01:00:01. The index must not
// be below -150, as the fields are unsigned.
Msf msfOfSector(std::int64_t index) {
    const std::int64_t frames = index + kLeadInFrames;
    const std::int64_t seconds = frames / kFramesPerSecond;
    return {static_cast<unsigned>(seconds / 60), static_cast<unsigned>(seconds % 60),
            static_cast<unsigned>(frames % kFramesPerSecond)};
}

bool headerMsf(ConstSectorBytes sector, Msf& msf) {
    // Read into a local so that a bad digit in a later byte leaves the caller's `msf` untouched.
    Msf read;
    if (!fromBcd(sector[kHeaderOffset], read.minute) || !fromBcd(sector[kHeaderOffset + 1], read.second) ||
        !fromBcd(sector[kHeaderOffset + 2], read.frame)) {
        return false;
    }
    msf = read;
    return true;
}

std::string Msf::text() const {
    std::array<char, 16> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%02u:%02u:%02u", minute, second, frame);
    return buffer.data();
}

}  // namespace tolvane::engine::cd
