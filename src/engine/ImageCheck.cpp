/*
 * Judges whether an image is the one a patch was made for, and whether the patch is in it already.
 * checkImage fills an ImageFit from the image's size, the check block and a comparison of the
 * records' data with the image bytes at their targets, and notes undo data left beside the image.
 * findings() turns that result into sentences, some marked as problems; fits(), problems() and
 * explanation() all draw on that one list, so the verdict and the text agree. The sizes must be
 * set before compareBlock runs, since it uses them to decide how much of the block counts.
 */
#include "engine/ImageCheck.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <sstream>
#include <vector>

#include "engine/ApplyJournal.h"
#include "engine/Error.h"
#include "engine/File.h"
#include "engine/ImageReader.h"
#include "engine/OverlappingRecords.h"
#include "engine/PatchHeader.h"
#include "engine/PatchScanner.h"

namespace tolvane::engine {

namespace {

// How much of the image the records that differ may cover and still be kept for the overlap test.
constexpr std::size_t kMaxDifferingRanges = std::size_t{1} << 12;
constexpr std::int64_t kMaxDifferingBytes = std::int64_t{4} << 20;
// Records already holding their data that make up less than 1/kNoiseShare of the data are taken as chance.
constexpr std::int64_t kNoiseShare = 1000;

// The prefix is plain text and stays lower case while the digits are upper case: 171 gives 0xAB.
std::string hex(std::int64_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << std::uppercase << value;
    return out.str();
}

// Only a count of exactly 1 takes the singular, so zero reads as "0 records".
std::string plural(std::int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Fills the block fields of `fit` and reads its namedSize and imageSize, which must be set
// already.
void compareBlock(const PatchHeader& header, ImageReader& image, ImageFit& fit) {
    // Only the part of the block that lies inside the image the patch was made for can hold image bytes.
    const std::int64_t madeFor = fit.namedSize != 0 ? fit.namedSize : fit.imageSize;
    // An image that ends 100 bytes past the block's offset gives 100, one that ends before the
    // offset gives a negative number clamped to 0, and a large one gives the full block. A patch
    // without a check block gives 0 as well.
    fit.blockCompared = header.checkBlock().empty()
                            ? 0
                            : std::clamp<std::int64_t>(madeFor - ppf::kCheckBlockImageOffset, 0, ppf::kCheckBlockSize);
    if (fit.blockCompared == 0) {
        fit.block = ImageFit::Block::OutsideImage;
        return;
    }
    std::array<std::uint8_t, ppf::kCheckBlockSize> actual{};
    const auto compared = static_cast<std::size_t>(fit.blockCompared);
    image.read(ppf::kCheckBlockImageOffset, std::span(actual.data(), compared));
    const auto expected = header.checkBlock().first(compared);
    for (std::size_t i = 0; i < compared; ++i) {
        if (expected[i] != actual[i]) {
            // The count is tested before it goes up, so only the first difference records its
            // offset.
            if (fit.blockDiffering++ == 0) {
                fit.blockFirstDifference = ppf::kCheckBlockImageOffset + static_cast<std::int64_t>(i);
            }
        }
    }
    // Looks only at the compared part of the patch's copy, not at the bytes beyond it.
    const bool blank = std::all_of(expected.begin(), expected.end(), [](std::uint8_t b) { return b == 0; });
    // Equality is tested before blankness, so a zero block over zero image bytes counts as the
    // same and not as blank.
    if (fit.blockDiffering == 0) {
        fit.block = ImageFit::Block::Same;
    } else if (blank) {
        fit.block = ImageFit::Block::Blank;
    } else {
        fit.block = ImageFit::Block::Differs;
    }
}

// One sentence about the fit. A single finding marked as a problem is enough to make fits() false;
// those without the flag only inform.
struct Finding {
    std::string text;
    bool problem = false;
};

// Gives one sentence each for size, check block and patch data, in that order, then the notes that
// apply. A new value in one of the three enums needs its own case here, or its sentence would be
// missing.
std::vector<Finding> findings(const ImageFit& fit) {
    using Size = ImageFit::Size;
    using Block = ImageFit::Block;
    using Data = ImageFit::Data;
    std::vector<Finding> lines;
    // Built in every case, but used only where the patch names a size.
    const std::string madeFor = "the patch was made for an image of " + std::to_string(fit.namedSize) + " bytes";
    const std::string has = std::to_string(fit.imageSize) + " bytes";
    switch (fit.size) {
        case Size::Same:
            lines.push_back({"Image size: " + madeFor + ", and this image has " + has + "."});
            break;
        case Size::NotNamed:
            lines.push_back({"Image size: the patch names none (the field at offset 56 is 0); not compared."});
            break;
        case Size::ImageShorter:
            lines.push_back({"Image size: " + madeFor + ", but this image has " + has + " (" +
                                 std::to_string(fit.namedSize - fit.imageSize) + " fewer).",
                             true});
            break;
        case Size::ImageLonger:
            lines.push_back({"Image size: " + madeFor + ", but this image has " + has + " (" +
                                 std::to_string(fit.imageSize - fit.namedSize) + " more).",
                             true});
            break;
    }

    const std::string offset = hex(ppf::kCheckBlockImageOffset);
    // A short comparison is spelled out, so that a match over, say, 100 bytes does not read as a
    // match of the whole block. The text is used only when the block was the same or differed.
    const std::string where = fit.blockCompared == ppf::kCheckBlockSize
                                  ? "the image's 1024 bytes at offset " + offset
                                  : "the image's " + std::to_string(fit.blockCompared) + " bytes at offset " + offset +
                                        " (the image the patch names ends there)";
    const std::string copy = "Check block: the patch's copy (header bytes 60..1083) ";
    switch (fit.block) {
        case Block::Same:
            lines.push_back({copy + "matches " + where + "."});
            break;
        case Block::Differs:
            lines.push_back({copy + "differs from " + where + " in " + plural(fit.blockDiffering, "byte", "bytes") +
                                 ", the first at image offset " + hex(fit.blockFirstDifference) + ".",
                             true});
            break;
        // Not marked as a problem: a block left empty says nothing against the image.
        case Block::Blank:
            lines.push_back({copy + "is all zeros, as some patch makers leave it; not compared."});
            break;
        case Block::OutsideImage:
            lines.push_back({"Check block: the image the patch names ends before offset " + offset +
                             ", so the block holds no image bytes; not compared."});
            break;
    }

    const std::string records = plural(fit.dataRecords, "record", "records") + " with data";
    switch (fit.data) {
        case Data::NoData:
            lines.push_back({"Patch data: no record carries data; nothing to compare."});
            break;
        // Covers two results: no record matched, or so few bytes did that checkImage took them for
        // chance. The second names the matches, so the reader can see what was disregarded.
        case Data::NotPatched:
            if (fit.matchingRecords == 0) {
                lines.push_back({"Patch data: the image holds the patch's data at none of its " + records +
                                 ": the patch has not been applied to it."});
            } else {
                lines.push_back({"Patch data: the image holds the patch's data at only " +
                                 std::to_string(fit.matchingRecords) + " of its " + records + " (" +
                                 plural(fit.matchingBytes, "byte", "bytes") + ", the first at " +
                                 describePatchPosition(fit.firstMatchingRecord) +
                                 "), too little to count: a record may write what an image holds already. The patch "
                                 "has not been applied to it."});
            }
            break;
        // A problem although every byte is as the patch wants it, because the image is then no
        // longer the unpatched one.
        case Data::Patched:
            lines.push_back({"Patch data: the image already holds the patch's data at all of its " + records +
                                 ": the patch has been applied to it already.",
                             true});
            break;
        case Data::PartlyPatched:
            lines.push_back(
                {"Patch data: the image already holds the patch's data at " + std::to_string(fit.matchingRecords) +
                     " of its " + records + " (the first at " + describePatchPosition(fit.firstMatchingRecord) +
                     ") but not at the others (the first at " + describePatchPosition(fit.firstDifferingRecord) +
                     "): it looks partly patched, or changed by another version of the patch.",
                 true});
            break;
    }
    // When the overlap test led to Patched, matchingRecords may be lower than dataRecords; this
    // note accounts for records that differ on their own.
    if (fit.overlapping && (fit.data == Data::Patched || fit.data == Data::PartlyPatched)) {
        lines.push_back({"Note: some records write the same image bytes; there only the last of them counts."});
    }
    // A problem whatever the other findings say: the image's present bytes may be a mixture that
    // the rollback will change.
    if (!fit.pendingJournal.empty()) {
        lines.push_back({"Interrupted apply: undo data of an apply that did not finish lies beside the image (" +
                             quoted(fit.pendingJournal) +
                             "), so the image may be half patched; the next \"tolvane-cli apply\" on it rolls it back.",
                         true});
    }
    return lines;
}

}  // namespace

// Builds the sentences anew on each call, so it follows the current field values.
bool ImageFit::fits() const {
    return problems().empty();
}

std::vector<std::string> ImageFit::problems() const {
    std::vector<std::string> lines;
    for (const Finding& finding : findings(*this)) {
        if (finding.problem) {
            lines.push_back(finding.text);
        }
    }
    return lines;
}

// Lists every finding, problem or not, and closes with the verdict.
std::vector<std::string> ImageFit::explanation() const {
    std::vector<std::string> lines;
    for (const Finding& finding : findings(*this)) {
        lines.push_back(finding.text);
    }
    lines.push_back(fits() ? "The image fits the patch." : "The image does not fit the patch.");
    return lines;
}

// Works in two stages: one pass over the patch compares each data record with the image, then the
// totals decide the verdict, with a closer look where overlapping records could mislead it. Throws
// if a record with data has a negative target.
ImageFit checkImage(const File& patch, ImageReader& image, const std::filesystem::path& imagePath) {
    const PatchHeader header = PatchHeader::read(patch);
    const PatchShape shape = readPatchShape(patch);

    ImageFit fit;
    fit.namedSize = header.imageSize();
    fit.imageSize = image.size();
    // Zero means that the patch names no size, so it must be ruled out before the sizes are
    // compared.
    if (fit.namedSize == 0) {
        fit.size = ImageFit::Size::NotNamed;
    } else if (fit.namedSize == fit.imageSize) {
        fit.size = ImageFit::Size::Same;
    } else {
        fit.size = fit.imageSize < fit.namedSize ? ImageFit::Size::ImageShorter : ImageFit::Size::ImageLonger;
    }
    compareBlock(header, image, fit);

    // The image bytes of a whole block of records are read at once, then compared record by record.
    struct Pending {
        // A view of the record's bytes and not a copy; it is used no later than the end of the
        // block callback, which empties the list.
        std::span<const std::uint8_t> data;
        std::size_t at;  // in `actual`
        // Where the record lies in the patch, for messages; `target` is where its data goes in the
        // image.
        std::int64_t offset;
        std::int64_t target;
    };
    TargetSpan span;
    // Holds the image bytes for one block of records. The queued reads point into it, so it must
    // not be resized while a block is being collected.
    std::vector<std::uint8_t> actual(PatchScanner::kBlockSize + kLargestRecordSize);
    std::size_t used = 0;
    std::vector<Pending> pending;
    ImageRange firstDiffering;
    RangeSet differing(kMaxDifferingRanges, kMaxDifferingBytes);
    // The first callback runs per record and only queues a read; the second runs per block,
    // carries out the reads and compares.
    PatchScanner(patch, shape)
        .scan(
            [&](Record& record) {
                // Skipped before anything is counted, so dataRecords covers only records with
                // data.
                if (record.data.empty()) {
                    return true;
                }
                if (record.target < 0) {
                    throw negativeTargetError(patch.path(), record);
                }
                // Collects where the data goes, so that the overlap checks after the scan can tell
                // whether the targets ascend.
                span.add(record.target, static_cast<std::int64_t>(record.data.size()));
                // The bytes arrive only with readQueued(); until then this part of the buffer
                // holds nothing of use.
                image.queue(record.target, std::span(actual.data() + used, record.data.size()));
                pending.push_back({record.data, used, record.offset, record.target});
                used += record.data.size();
                return true;
            },
            [&](std::int64_t, std::span<const std::uint8_t>) {
                // Must come before the comparison, which would otherwise see what an earlier block
                // left in the buffer.
                image.readQueued();
                for (const Pending& p : pending) {
                    ++fit.dataRecords;
                    fit.dataBytes += static_cast<std::int64_t>(p.data.size());
                    // A record matches as a whole or not at all: one differing byte in 500 makes
                    // it a differing record, and none of its bytes count as matching.
                    if (std::equal(p.data.begin(), p.data.end(), actual.begin() + static_cast<std::ptrdiff_t>(p.at))) {
                        fit.matchingBytes += static_cast<std::int64_t>(p.data.size());
                        if (fit.matchingRecords++ == 0) {
                            fit.firstMatchingRecord = p.offset;
                        }
                        continue;
                    }
                    const ImageRange range{p.target, p.target + static_cast<std::int64_t>(p.data.size())};
                    // A negative offset stands for none found yet. The first range is also kept
                    // apart from `differing`, so it is at hand when that set overflows.
                    if (fit.firstDifferingRecord < 0) {
                        fit.firstDifferingRecord = p.offset;
                        firstDiffering = range;
                    }
                    differing.add(range.from, range.to);
                }
                pending.clear();
                // Reset together with the list, whose entries hold positions in the buffer.
                used = 0;
            });

    // Tested first, because with no data records the matching count equals the total, and the
    // image would pass for patched.
    if (fit.dataRecords == 0) {
        fit.data = ImageFit::Data::NoData;
    } else if (fit.matchingRecords == 0) {
        fit.data = ImageFit::Data::NotPatched;
    } else if (fit.matchingRecords == fit.dataRecords) {
        fit.data = ImageFit::Data::Patched;
    } else {
        fit.data = ImageFit::Data::PartlyPatched;
        // A few short records whose bytes happen to be there already say nothing about the image; that is
        // settled first, so that the search for overlaps below runs only when it can change the verdict.
        if (fit.matchingBytes * kNoiseShare < fit.dataBytes) {
            // With 5000000 data bytes, 4999 matching ones give 4999000, which is less, so they
            // count as chance; 5000 give 5000000 and the partly patched verdict stands.
            // Multiplying avoids the rounding of a division.
            fit.data = ImageFit::Data::NotPatched;
        }
        // Where records overlap, a patched image holds only the last one's bytes, so an earlier record can
        // differ although the patch has been applied in full. Wherever a patched image would differ from what
        // the patch leaves, the last record to write there differs from the image too, so the records that
        // differ are the only places to look; when they are too many to keep, the first of them is looked at
        // before the whole image is.
        if (fit.data == ImageFit::Data::PartlyPatched && !span.ascending()) {
            fit.overlapping = findOverlap(patch, shape, span).has_value();
            // A lambda, so that the image is read again only if an overlap was found.
            const auto holds = [&] {
                if (!differing.overflowed()) {
                    const std::vector<ImageRange> ranges = differing.ranges();
                    return imageHoldsPatchResult(patch, shape, ranges, image.file());
                }
                return imageHoldsPatchResult(patch, shape, std::span(&firstDiffering, 1), image.file()) &&
                       imageHoldsPatchResult(patch, shape, span, image.file());
            };
            if (fit.overlapping && holds()) {
                // Only the verdict changes. The record counts keep what the plain comparison
                // found.
                fit.data = ImageFit::Data::Patched;
            }
        }
    }
    // Also reached when all records matched one by one, where no overlap was looked for yet;
    // findings() needs the answer for its note. Ascending targets make the search unnecessary.
    if (fit.data == ImageFit::Data::Patched && !span.ascending()) {
        fit.overlapping = findOverlap(patch, shape, span).has_value();
    }

    const std::filesystem::path journal = journalPathFor(imagePath);
    std::error_code ec;
    // With the error code given, a failed lookup does not throw; it counts as no undo data found.
    if (std::filesystem::exists(journal, ec)) {
        fit.pendingJournal = journal;
    }
    return fit;
}

// Opens both files for reading only and keeps them open for the length of the check.
ImageFit checkImage(const std::filesystem::path& patch, const std::filesystem::path& image) {
    const File patchFile = File::openForReading(patch);
    ImageReader reader(File::openForReading(image));
    return checkImage(patchFile, reader, image);
}

}  // namespace tolvane::engine
