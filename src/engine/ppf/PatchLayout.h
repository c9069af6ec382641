#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "engine/io/Bytes.h"
#include "engine/patch/PatchText.h"
#include "engine/ppf/PatchFormat.h"
#include "engine/ppf/PatchHeader.h"

namespace tolvane::engine {

class File;

// A patch's layout, where its record area ends, and what lies behind it.
struct PatchShape {
    PpfPatchFormat format;
    std::int64_t fileLength = 0;
    std::int64_t recordAreaEnd = 0;  // offset just past the last record
    bool hasTrailer = false;
    std::int64_t trailerTextLength = 0;  // L, when there is a trailer

    std::int64_t recordsStart() const { return format.headerSize; }
    // Offset of the trailer's text, when there is a trailer.
    std::int64_t trailerTextOffset() const { return recordAreaEnd + static_cast<std::int64_t>(kTrailerBegin.size()); }
};

// Works out a patch's shape from its format, the file length and the file's last bytes (`tail`, the last 20 or all
// of a shorter file), as the format's trailer form says. Throws an EngineError naming `name` when the shape
// leaves no well-formed record area.
PatchShape shapeOf(const PpfPatchFormat& format, std::int64_t fileLength, std::span<const std::uint8_t> tail,
                   const std::string& name);

// How many of a file's last bytes shapeOf looks at.
inline constexpr std::int64_t kTailSize = 20;

// A PPF patch as every command reads it: its format, header and shape, read and checked together.
struct PpfPatch {
    PpfHeader header;
    PatchShape shape;

    const PpfPatchFormat& format() const { return shape.format; }
};

// Reads an open patch's header and tail once, in the version its signature names (or `readAs`, whatever the
// signature says). Throws an EngineError naming the file when the signature names no PPF version, or the header
// or shape is not well formed.
PpfPatch readPatch(const File& patch, std::optional<PpfVersion> readAs = std::nullopt);

// Only the header of an open patch read as `version`, for holding it against another patch's: the rest of the
// file need not be well formed. Throws an EngineError naming the file when it is shorter than the header.
PpfHeader readHeaderAs(const File& patch, PpfVersion version);

// The error for a patch whose signature names no PPF version.
std::string notAPatchMessage(const File& patch, std::span<const std::uint8_t> firstBytes);

}  // namespace tolvane::engine
