/*
 * Decodes single windows into memory and scans whole patches without producing output. Both check
 * a window's source segment first and then walk its instructions through forEachInstruction, whose
 * FormatFault they turn into the reader's failure for that window. Decoding takes bytes from the
 * patch, the source, earlier output or the window's own output, and leaves comparing the Adler-32
 * to the caller.
 */
#include "engine/vcdiff/Decode.h"

#include <zlib.h>

#include <climits>
#include <cstring>
#include <string>

namespace tolvane::engine::vcdiff {

// zlib takes a uInt length, so longer buffers go in pieces with the sum carried on, which gives
// the same result as one call: 5368709120 bytes go as 4294967295 and then 1073741825. An empty
// buffer gives Adler-32's starting value, 1.
std::uint32_t adler32Of(const std::uint8_t* bytes, std::size_t length) {
    uLong sum = adler32(0L, Z_NULL, 0);
    while (length > 0) {
        const auto take = static_cast<uInt>(std::min<std::size_t>(length, UINT_MAX));
        sum = adler32(sum, bytes, take);
        bytes += take;
        length -= take;
    }
    return static_cast<std::uint32_t>(sum);
}

// Has no reader to name the window with, so a FormatFault passes through to the caller.
std::int64_t countInstructions(const Window& window) {
    std::int64_t count = 0;
    forEachInstruction(window, [&](const Instruction&) { ++count; });
    return count;
}

namespace {

// A null sourceSize means that no source was given, which differs from an empty source of size 0.
// The second test dereferences the pointer and so depends on fail() not returning. A segment may
// end exactly at the source's end: 900+100 passes for 1000 bytes, 901+100 does not. Windows that
// copy from earlier output pass unchecked.
void checkSegmentIn(const PatchReader& reader, const Window& window, const std::int64_t* sourceSize) {
    if (window.fromSource()) {
        if (sourceSize == nullptr) {
            reader.fail(window, "it copies from a source file, and none was given");
        }
        if (window.segmentPosition + window.segmentLength > static_cast<std::uint64_t>(*sourceSize)) {
            reader.fail(window, "its source segment (bytes " + std::to_string(window.segmentPosition) + " to " +
                                    std::to_string(window.segmentPosition + window.segmentLength) +
                                    ") reaches past the source file's end (" + std::to_string(*sourceSize) + " bytes)");
        }
    }
}

}  // namespace

void checkSegment(const PatchReader& reader, const Window& window, const SourceBlocks* source) {
    const std::int64_t size = source == nullptr ? 0 : source->size();
    checkSegmentIn(reader, window, source == nullptr ? nullptr : &size);
}

PatchScan scanPatch(const File& patch, std::int64_t sourceSize, const std::function<void(std::int64_t)>& advanced) {
    PatchReader reader(patch);
    PatchScan scan;
    Window window;
    while (reader.next(window)) {
        checkSegmentIn(reader, window, &sourceSize);
        try {
            // The count doubles as validation, since walking the instructions is what finds those
            // that do not fit.
            scan.actions += countInstructions(window);
        } catch (const FormatFault& fault) {
            reader.fail(window, fault.what);
        }
        // Outside the try block, so a callback may throw to stop the scan, as apply's does.
        advanced(reader.position());
    }
    scan.outputSize = reader.targetSize();
    return scan;
}

void decodeWindow(const PatchReader& reader, const Window& window, SourceBlocks* source, const EarlierOutput& earlier,
                  std::vector<std::uint8_t>& out) {
    // Must come before the instructions: it ensures `source` is not null when a copy from the
    // source reads through it.
    checkSegment(reader, window, source);
    if (window.fromTarget() && !earlier) {
        reader.fail(window, "it copies from earlier output (VCD_TARGET), which this use cannot read back");
    }
    out.resize(static_cast<std::size_t>(window.targetLength));
    std::uint8_t* const target = out.data();
    const std::uint64_t segment = window.segmentLength;
    try {
        forEachInstruction(window, [&](const Instruction& in) {
            // An empty instruction writes nothing, and an empty window has no buffer to point into.
            if (in.size == 0) {
                return;
            }
            std::uint8_t* const to = target + in.at;
            const auto size = static_cast<std::size_t>(in.size);
            switch (in.op) {
                case Op::Add:
                    std::memcpy(to, in.data, size);
                    break;
                case Op::Run:
                    std::memset(to, in.data[0], size);
                    break;
                case Op::Copy:
                    // Past the segment, addresses mean this window's output. With a segment of
                    // 100, a copy of 10 bytes from address 110 to position 14 starts at 10, 4
                    // bytes back, and copyForward repeats those 4 bytes as 4, 4 and 2.
                    if (in.address >= segment) {
                        copyForward(target, in.address - segment, in.at, in.size);
                    } else if (window.fromSource()) {
                        source->read(static_cast<std::int64_t>(window.segmentPosition + in.address), to, size);
                    } else {
                        // Here the segment lies in the output file, so segmentPosition counts from
                        // that file's start, not from this window's.
                        earlier(static_cast<std::int64_t>(window.segmentPosition + in.address), to, size);
                    }
                    break;
                case Op::Noop:
                    break;
            }
        });
    } catch (const FormatFault& fault) {
        reader.fail(window, fault.what);
    }
}

}  // namespace tolvane::engine::vcdiff
