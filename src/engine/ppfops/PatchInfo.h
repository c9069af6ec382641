#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/ppf/OverlappingRecords.h"
#include "engine/ppf/PatchFormat.h"

namespace tolvane::engine {

// What a patch of any version holds, for people to read.
struct PpfPatchInfo {
    std::string signature;
    std::uint8_t encoding = 0;
    PpfVersion version{};
    std::string description;                 // the 50-byte field as text (see patchText)
    bool stamped = false;                    // "*UNDO*" at 49..54: a reverse patch
    std::optional<std::uint32_t> imageSize;  // PPF 2.0 only: the other versions have no size field
    bool hasCheckBlock = false;
    bool checkBlockBlank = false;            // all zeros (when there is a block)
    std::int64_t checkBlockImageOffset = 0;  // where in the image the block's bytes come from (when there is one)
    // PPF 3.0's header bytes 56 (image type), 57 (block check), 58 (undo data) and 59 (unused), as they stand.
    std::optional<std::uint8_t> imageType;
    std::optional<std::uint8_t> blockCheck;
    std::optional<std::uint8_t> undoFlag;
    std::optional<std::uint8_t> unusedByte;
    bool undoData = false;  // each record carries its undo bytes
    std::int64_t fileLength = 0;

    std::int64_t records = 0;
    std::int64_t emptyRecords = 0;     // N = 0
    std::int64_t negativeTargets = 0;  // records with data and a negative target offset: no applier can use them
    std::int64_t farTargets = 0;       // records with data at image offsets of 2^32 or more
    std::int64_t dataBytes = 0;
    std::optional<std::int64_t> lowestTarget;  // over the records that write image bytes
    std::optional<std::int64_t> highestTarget;
    std::optional<std::int64_t> highestEnd;  // just past the highest image byte written
    std::optional<Overlap> overlap;          // the first record that rewrites bytes of an earlier one

    bool hasTrailer = false;
    std::int64_t trailerLength = 0;  // L, the text's length in bytes
    std::string trailerText;         // at most kMaxTrailerText bytes of it, as text
    bool trailerCut = false;         // the text was longer than that

    // What in the patch appliers read in different ways, one sentence each.
    std::vector<std::string> warnings;
};

inline constexpr std::int64_t kMaxTrailerText = std::int64_t{64} * 1024;

// Reads a patch of any version in large blocks; throws an EngineError naming the patch when it is not a
// well-formed PPF patch.
PpfPatchInfo readPatchInfo(const std::filesystem::path& patch);

}  // namespace tolvane::engine
