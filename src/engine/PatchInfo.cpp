/*
 * Gathers a readable summary of one patch. The header and the file's shape are read first, because
 * the shape tells the scanner where the records lie. One scan then counts the records and collects
 * their targets in a span, which in turn drives the separate overlap search. The trailer's text is
 * read last.
 */
#include "engine/PatchInfo.h"

#include <algorithm>
#include <vector>

#include "engine/File.h"
#include "engine/PatchHeader.h"
#include "engine/PatchScanner.h"

namespace tolvane::engine {

PatchInfo readPatchInfo(const std::filesystem::path& path) {
    const File patch = File::openForReading(path);
    const PatchHeader header = PatchHeader::read(patch);
    const PatchShape shape = readPatchShape(patch);

    PatchInfo info;
    info.signature = header.signatureText();
    info.encoding = header.encoding();
    info.description = patchText(header.description());
    info.stamped = header.stamped();
    info.imageSize = header.imageSize();
    const auto block = header.checkBlock();
    info.checkBlockBlank = std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; });
    info.fileLength = shape.fileLength;

    TargetSpan span;
    PatchScanner(patch, shape)
        .scan(
            [&](Record& record) {
                ++info.records;
                info.dataBytes += static_cast<std::int64_t>(record.data.size());
                // Emptiness is tested first, so a record with no data and a negative target counts
                // as empty only. Neither kind enters the span.
                if (record.data.empty()) {
                    ++info.emptyRecords;
                } else if (record.target < 0) {
                    ++info.negativeTargets;
                } else {
                    span.add(record.target, static_cast<std::int64_t>(record.data.size()));
                }
                return true;
            },
            [](std::int64_t, std::span<const std::uint8_t>) {});
    // Without a record that writes image bytes, the optional targets and the overlap stay unset.
    if (!span.empty()) {
        info.lowestTarget = span.lowestTarget();
        info.highestTarget = span.highestTarget();
        info.highestEnd = span.end();
        info.overlap = findOverlap(patch, shape, span);
    }

    if (shape.hasTrailer) {
        info.hasTrailer = true;
        info.trailerLength = shape.trailerTextLength;
        // Caps the buffer whatever length the trailer claims: of 100000 bytes, 65536 are read and
        // trailerCut is set.
        const std::int64_t shown = std::min(shape.trailerTextLength, kMaxTrailerText);
        std::vector<std::uint8_t> text(static_cast<std::size_t>(shown));
        patch.readExactlyAt(shape.recordAreaEnd + ppf::kTrailerBeginMarkerSize, text);
        info.trailerText = patchText(text);
        info.trailerCut = shown < shape.trailerTextLength;
    }
    return info;
}

}  // namespace tolvane::engine
