#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/OverlappingRecords.h"

namespace tolvane::engine {

// What a PPF 2.0 patch holds, for people to read.
struct PatchInfo {
    std::string signature;
    std::uint8_t encoding = 0;
    std::string description;  // the 50-byte field as text (see patchText)
    bool stamped = false;     // "*UNDO*" at 49..54: a reverse patch
    std::uint32_t imageSize = 0;
    bool checkBlockBlank = false;  // all zeros
    std::int64_t fileLength = 0;

    std::int64_t records = 0;
    std::int64_t emptyRecords = 0;     // N = 0
    std::int64_t negativeTargets = 0;  // records with data and a negative target offset: no applier can use them
    std::int64_t dataBytes = 0;
    std::optional<std::int64_t> lowestTarget;  // over the records that write image bytes
    std::optional<std::int64_t> highestTarget;
    std::optional<std::int64_t> highestEnd;  // just past the highest image byte written
    std::optional<Overlap> overlap;          // the first record that rewrites bytes of an earlier one

    bool hasTrailer = false;
    std::int64_t trailerLength = 0;  // L, the text's length in bytes
    std::string trailerText;         // at most kMaxTrailerText bytes of it, as text
    bool trailerCut = false;         // the text was longer than that
};

inline constexpr std::int64_t kMaxTrailerText = std::int64_t{64} * 1024;

// Reads a patch in large blocks; throws an EngineError when it is not a well-formed PPF 2.0 patch.
PatchInfo readPatchInfo(const std::filesystem::path& patch);

}  // namespace tolvane::engine
