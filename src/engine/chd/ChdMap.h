#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/chd/ChdHeader.h"

namespace tolvane::engine::chd {

// Where each hunk's bytes are and how they are kept.
struct HunkEntry {
    enum Kind : std::uint8_t {
        Codec0 = 0,  // compressed with the header's codec 0..3
        Codec1 = 1,
        Codec2 = 2,
        Codec3 = 3,
        Stored = 4,  // hunkBytes bytes as they are
        Copy = 5,    // the same bytes as hunk `offset`, an earlier one that is not itself a copy
        Zeros = 6,   // an uncompressed image's hunk that was never written
    };
    std::uint64_t offset = 0;  // in the file, or the hunk copied
    std::uint32_t length = 0;  // stored bytes
    std::uint16_t crc = 0;     // CRC-16 of the decoded hunk
    Kind kind = Zeros;
    bool hasCrc = false;  // the compressed map's hunks carry one, an uncompressed image's do not
};

// Reads the map, `bytes` being the file from the map's offset on (at most what the map can take). Every entry
// is checked: kinds, codecs the header names, stored bytes inside the file (`fileSize`), copies of earlier hunks
// only, and the decoded map against its CRC-16. An EngineError names what is wrong.
std::vector<HunkEntry> readMap(const ChdHeader& header, std::span<const std::uint8_t> bytes, std::uint64_t fileSize,
                               const std::string& name);

// The compressed map for `entries` (kinds Codec0..3, Stored, Copy; a copy's `offset` names its hunk), the
// stored hunks lying one after another from `firstOffset` in the order of the map; fills in their offsets. Every
// kind gets a code of four bits and no run is shortened: a plain map, which any reader of the format reads.
std::vector<std::uint8_t> encodeMap(std::vector<HunkEntry>& entries, std::uint64_t firstOffset,
                                    std::uint32_t hunkBytes);

// How many bytes from the map's offset readMap() may need, for a caller that reads them from the file.
std::uint64_t mapBytesWanted(const ChdHeader& header, std::span<const std::uint8_t> first16);

}  // namespace tolvane::engine::chd
