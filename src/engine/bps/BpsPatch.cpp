/*
 * Parses a BPS patch's header and walks its actions, which rebuild the target from source bytes,
 * bytes held in the patch and bytes already made. readBpsHeader goes first: its result gives the
 * walk the bounds of the actions and the sizes they are checked against. With a null target the
 * walk makes the same checks but produces nothing, so a caller can test a whole patch before
 * writing. With a target, bytes are appended strictly in output order, because a TargetCopy reads
 * back what earlier actions appended.
 */
#include "engine/bps/BpsPatch.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/delta/Delta.h"
#include "engine/delta/PatchCursor.h"
#include "engine/delta/TargetStore.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"

namespace tolvane::engine {

// The cursor ends where the stored CRCs begin, so metadata that would run into them is refused
// before actionsBegin is worked out from its size. Metadata that ends exactly there is accepted
// and leaves a patch without actions.
BpsHeader readBpsHeader(const File& patch) {
    BpsHeader h;
    std::int64_t sizesEnd = 0;
    static_cast<CrcFrame&>(h) = readCrcFrame(patch, "BPS", kBpsMagic, 3, sizesEnd);
    h.actionsEnd = h.crcsBegin();
    PatchCursor fields(patch, sizesEnd, h.actionsEnd, "BPS");
    h.metadataSize = fields.number("the metadata size", PatchFinding::Part::MetadataSize);
    h.metadataOffset = fields.position();
    if (h.metadataSize > fields.remaining()) {
        fields.fail("has " + std::to_string(h.metadataSize) + " bytes of metadata, past the actions' end (" +
                        std::to_string(fields.remaining()) + " bytes are left)",
                    h.metadataOffset);
    }
    h.actionsBegin = h.metadataOffset + h.metadataSize;
    return h;
}

// The source is called only when there is a target, so a checking walk may pass an empty reader.
// Progress counts positions in the patch, not bytes of output.
BpsCounts runBps(const File& patch, const BpsHeader& header, const SourceReader& source, TargetStore* target,
                 ProgressObserver& progress) {
    BpsCounts counts;
    PatchCursor cursor(patch, header.actionsBegin, header.actionsEnd, "BPS");
    std::vector<std::uint8_t> buffer(target != nullptr ? kBlockSize : 0);
    std::int64_t output = 0;
    std::int64_t sourceCursor = 0;
    std::int64_t targetCursor = 0;
    std::int64_t reported = header.actionsBegin;
    progress.started(header.actionsEnd);

    const auto copySource = [&](std::int64_t from, std::int64_t length) {
        while (length > 0) {
            const auto n =
                static_cast<std::size_t>(std::min<std::int64_t>(length, static_cast<std::int64_t>(kBlockSize)));
            source(from, std::span(buffer).first(n));
            target->append(std::span(buffer).first(n));
            from += static_cast<std::int64_t>(n);
            length -= static_cast<std::int64_t>(n);
        }
    };

    while (!cursor.atEnd()) {
        // Kept so that a failure points at the start of the action, not behind the numbers already
        // read from it.
        const std::int64_t at = cursor.position();
        const std::int64_t word = cursor.number("an action");
        // The low two bits choose the action and the rest is the length less one: 13 gives kind 1
        // and (13 >> 2) + 1 = 4 bytes. An action therefore makes at least one byte.
        const auto kind = static_cast<BpsAction>(word & 3);
        const std::int64_t length = (word >> 2) + 1;
        // Keeps output at or below the target size; the comparison subtracts so that a huge length
        // cannot overflow a sum.
        if (length > header.targetSize - output) {
            cursor.fail("has an action of " + std::to_string(length) + " bytes at output " + std::to_string(output) +
                            ", past the target size of " + std::to_string(header.targetSize),
                        at);
        }
        switch (kind) {
            case BpsAction::SourceRead:
                if (output + length > header.sourceSize) {
                    cursor.fail("has a SourceRead of " + std::to_string(length) + " bytes at " +
                                    std::to_string(output) + ", past the source size of " +
                                    std::to_string(header.sourceSize),
                                at);
                }
                // A target that returns true has dealt with the stretch without needing its bytes,
                // as one that already holds the original can; otherwise they are read and
                // appended.
                if (target != nullptr && !target->appendSourceStretch(length)) {
                    copySource(output, length);
                }
                break;
            case BpsAction::TargetRead:
                if (length > cursor.remaining()) {
                    cursor.cutShort("a TargetRead's bytes", length);
                }
                if (target != nullptr) {
                    for (std::int64_t left = length; left > 0;) {
                        const std::span<const std::uint8_t> got =
                            cursor.take(static_cast<std::size_t>(
                                            std::min<std::int64_t>(left, static_cast<std::int64_t>(kBlockSize))),
                                        "a TargetRead's bytes");
                        target->append(got);
                        left -= static_cast<std::int64_t>(got.size());
                    }
                } else {
                    // The bytes still have to be passed over, or the next action would be read
                    // from the middle of them.
                    cursor.skip(length, "a TargetRead's bytes");
                }
                break;
            case BpsAction::SourceCopy:
            case BpsAction::TargetCopy: {
                const bool fromSource = kind == BpsAction::SourceCopy;
                const std::int64_t delta =
                    cursor.number(fromSource ? "a SourceCopy's offset" : "a TargetCopy's offset");
                // The lowest bit is the sign and the rest the distance: 6 moves the cursor 3
                // forward, 7 moves it 3 back.
                const std::int64_t distance = delta >> 1;
                std::int64_t& from = fromSource ? sourceCursor : targetCursor;
                const std::int64_t moved = (delta & 1) != 0 ? from - distance : from + distance;
                // A cursor may reach the source's end, not pass it; a target copy reads only what is written.
                const std::int64_t limit = fromSource ? header.sourceSize - length : output - 1;
                // A SourceCopy longer than the whole source makes the limit negative, and so does
                // a TargetCopy before any output, so both fail whatever the offset.
                if (moved < 0 || moved > limit) {
                    cursor.fail(std::string("has a ") + (fromSource ? "SourceCopy" : "TargetCopy") + " from " +
                                    std::to_string(moved) + " of " + std::to_string(length) + " bytes, outside the " +
                                    (fromSource ? "source (" + std::to_string(header.sourceSize) + " bytes)"
                                                : "target written so far (" + std::to_string(output) + " bytes)"),
                                at);
                }
                if (target != nullptr) {
                    if (fromSource) {
                        copySource(moved, length);
                    } else {
                        // The copy may read what it writes: with the distance d shorter than the copy, the output
                        // repeats its last d bytes, so those are read once and repeated.
                        const std::int64_t gap = output - moved;
                        std::int64_t left = length;
                        std::int64_t readFrom = moved;
                        // With a gap of 3 and a length of 10, the 3 bytes are doubled to 6, then
                        // 12, and the first 10 are appended. The buffer holds whole periods, so
                        // each further append continues the pattern in step.
                        if (gap < length && gap <= static_cast<std::int64_t>(kBlockSize) / 2) {
                            const auto period = static_cast<std::size_t>(gap);
                            target->readBack(moved, std::span(buffer).first(period));
                            std::size_t filled = period;
                            while (filled * 2 <= kBlockSize && static_cast<std::int64_t>(filled) < left) {
                                std::memcpy(buffer.data() + filled, buffer.data(), filled);
                                filled *= 2;
                            }
                            filled -= filled % period;
                            while (left > 0) {
                                const auto n = static_cast<std::size_t>(
                                    std::min<std::int64_t>(left, static_cast<std::int64_t>(filled)));
                                target->append(std::span(buffer).first(n));
                                left -= static_cast<std::int64_t>(n);
                            }
                        }
                        while (left > 0) {
                            // Bounded by what is already written: when the copy overlaps itself
                            // with a gap too wide for the branch above, each piece is at most the
                            // gap, and its append makes the next piece readable.
                            const auto n = static_cast<std::size_t>(
                                std::min({left, static_cast<std::int64_t>(kBlockSize), target->size() - readFrom}));
                            target->readBack(readFrom, std::span(buffer).first(n));
                            target->append(std::span(buffer).first(n));
                            readFrom += static_cast<std::int64_t>(n);
                            left -= static_cast<std::int64_t>(n);
                        }
                    }
                }
                // Each copy cursor continues from the end of its own last copy. It moves in a
                // checking walk too, since later offsets are relative to it.
                from = moved + length;
                break;
            }
        }
        // Advanced only after the switch, where output still means the action's first byte.
        output += length;
        counts.actions[word & 3] += 1;
        counts.bytes[word & 3] += length;
        if (cursor.position() - reported >= 65536 || cursor.atEnd()) {
            reported = cursor.position();
            advanceOrStop(progress, reported);
        }
    }
    // Only too little output can get here, as longer output was refused action by action.
    if (output != header.targetSize) {
        cursor.fail("makes " + std::to_string(output) + " bytes, not the " + std::to_string(header.targetSize) +
                        " its header says, when its actions end",
                    header.actionsEnd);
    }
    // Without actions the loop never reports, so the end position is reported here.
    if (header.actionsBegin == header.actionsEnd) {
        advanceOrStop(progress, header.actionsEnd);
    }
    return counts;
}

}  // namespace tolvane::engine
