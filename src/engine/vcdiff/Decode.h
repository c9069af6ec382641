#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/vcdiff/Format.h"
#include "engine/vcdiff/Instructions.h"
#include "engine/vcdiff/PatchReader.h"
#include "engine/vcdiff/SourceBlocks.h"

namespace tolvane::engine::vcdiff {

// Reads bytes of the output already written, for windows that copy from it (VCD_TARGET).
using EarlierOutput = std::function<void(std::int64_t offset, std::uint8_t* out, std::size_t length)>;

// Checks that the window's segment lies in what it copies from.
void checkSegment(const PatchReader& reader, const Window& window, const SourceBlocks* source);

// Decodes the window's output into `out` (resized to the window's length).
void decodeWindow(const PatchReader& reader, const Window& window, SourceBlocks* source, const EarlierOutput& earlier,
                  std::vector<std::uint8_t>& out);

// Copies `size` bytes from `from` to `to` in one buffer, as a copy that may overlap what it writes: byte by byte.
inline void copyForward(std::uint8_t* buffer, std::uint64_t from, std::uint64_t to, std::uint64_t size) {
    const std::uint64_t distance = to - from;
    for (std::uint64_t done = 0; done < size;) {
        const std::uint64_t take = std::min(distance, size - done);
        std::memcpy(buffer + to + done, buffer + from + done, static_cast<std::size_t>(take));
        done += take;
    }
}

// How many instructions the window holds; throws a FormatFault where they do not fit its sections and length.
std::int64_t countInstructions(const Window& window);

struct PatchScan {
    std::int64_t outputSize = 0;
    std::int64_t actions = 0;  // instructions
};

// Reads the whole patch without its source: every window's sections, instructions and lengths checked against the
// patch, and its source segment against `sourceSize`, so that a patch is known to make `outputSize` bytes before
// any of them is written. Calls `advanced` with the patch position after each window.
PatchScan scanPatch(const File& patch, std::int64_t sourceSize, const std::function<void(std::int64_t)>& advanced);

std::uint32_t adler32Of(const std::uint8_t* bytes, std::size_t length);

}  // namespace tolvane::engine::vcdiff
