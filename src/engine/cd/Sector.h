#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tolvane::engine::cd {

// A raw CD sector as ECMA-130 records it (the two forms of Mode 2 are CD-ROM XA's): 12 bytes of sync, a 4-byte header
// (minute, second and frame in BCD, then the mode), then per mode:
//   Mode 1              2048 bytes of data, EDC over bytes 0-2063, 8 zero bytes, P and Q parity
//   Mode 2 Form 1       8-byte subheader (4 bytes twice), 2048 bytes of data, EDC over bytes 16-2071, P and Q
//                       computed with the header taken as zeros
//   Mode 2 Form 2       subheader, 2324 bytes of data, an EDC over bytes 16-2347 that is optional (0 when absent)
//   Mode 0, Mode 2 without subheader and other modes carry no codes.
inline constexpr std::size_t kSectorSize = 2352;
inline constexpr std::size_t kSyncSize = 12;
inline constexpr std::size_t kHeaderOffset = 12;
inline constexpr std::size_t kModeOffset = 15;
inline constexpr std::size_t kSubheaderOffset = 16;
inline constexpr std::size_t kMode1EdcOffset = 2064;
inline constexpr std::size_t kForm1EdcOffset = 2072;
inline constexpr std::size_t kForm2EdcOffset = 2348;
inline constexpr std::size_t kEdcSize = 4;
// The subheader's submode byte; its form bit says Form 2.
inline constexpr std::size_t kSubmodeOffset = 18;
inline constexpr std::uint8_t kSubmodeForm2 = 0x20;

inline constexpr std::array<std::uint8_t, kSyncSize> kSync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

using SectorBytes = std::span<std::uint8_t, kSectorSize>;
using ConstSectorBytes = std::span<const std::uint8_t, kSectorSize>;

// The sector at `index` of raw sectors laid end to end.
inline ConstSectorBytes sectorIn(std::span<const std::uint8_t> bytes, std::size_t index) {
    return ConstSectorBytes(bytes.data() + index * kSectorSize, kSectorSize);
}

enum class SectorKind : std::uint8_t {
    NoSync,  // audio, or not a data sector
    Mode0,   // zeros, no codes
    Mode1,
    Mode2,  // Mode 2 whose two subheader copies differ: no form, no codes
    Mode2Form1,
    Mode2Form2,
    OtherMode,  // a mode byte past 2: no codes known
};

bool hasSync(ConstSectorBytes sector);
SectorKind classify(ConstSectorBytes sector);
bool carriesCodes(SectorKind kind);

// Where the sector's EDC sits (and which bytes it covers: from `coveredStart` up to it), for the kinds that have one.
struct EdcField {
    std::size_t coveredStart = 0;
    std::size_t offset = 0;
};
EdcField edcField(SectorKind kind);

// Whether each code holds. Kinds without codes, and a Form 2 sector without its EDC, hold trivially.
struct CodeVerdict {
    bool edcHolds = true;
    bool eccHolds = true;
    bool holds() const { return edcHolds && eccHolds; }
};
CodeVerdict verify(ConstSectorBytes sector, SectorKind kind);
inline CodeVerdict verify(ConstSectorBytes sector) {
    return verify(sector, classify(sector));
}

// Writes the codes the kind's layout calls for over the sector's data. A Form 2 sector gets its EDC only when
// `form2Edc` says it had one. Kinds without codes are left as they are.
void writeCodes(SectorBytes sector, SectorKind kind, bool form2Edc);
// The same for a sector on its own: its kind from its bytes, and a Form 2 EDC where the field is not zero.
void recompute(SectorBytes sector);
bool hasForm2Edc(ConstSectorBytes sector);

// Gives back a Mode 1 sector whose sync and P/Q parity were zeroed to be made again from the rest: writes the sync,
// then the parity when the mode byte says Mode 1 (as the compressor that zeroed them makes them again), leaving
// header, data, EDC and the 8 zero bytes as they are.
void regenerateMode1(SectorBytes sector);

// A sector's address: minute, second, frame (75 a second). The first sector of a disc's data area is 00:02:00.
struct Msf {
    unsigned minute = 0;
    unsigned second = 0;
    unsigned frame = 0;
    std::string text() const;  // "mm:ss:ff"
};
inline constexpr std::int64_t kFramesPerSecond = 75;
inline constexpr std::int64_t kLeadInFrames = 150;
// The address of the `index`-th sector of an image that starts at the data area, as its header would give it.
Msf msfOfSector(std::int64_t index);
// The address the sector's header names, or none (false) when its bytes are not BCD.
bool headerMsf(ConstSectorBytes sector, Msf& msf);

}  // namespace tolvane::engine::cd
