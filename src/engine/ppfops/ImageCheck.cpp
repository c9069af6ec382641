/*
 * Decides whether a disc image is the one a patch was made for, and whether the patch is already
 * on it in full or in part. A walk over the records feeds seen(), which only counts matches and
 * keeps the ranges that differ; finish() then compares size and check block, turns the counts into
 * verdicts and looks for an interrupted apply. Records that write the same bytes can make a
 * patched image look half patched, so those cases are settled by a second look at the patch. Every
 * batch has to reach seen() before finish() is called. The sentences and fits() rest on the same
 * predicates, so a misfit comes with a sentence that says why.
 */
#include "engine/ppfops/ImageCheck.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <sstream>
#include <vector>

#include "engine/image/Images.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/ImageReader.h"
#include "engine/ops/ApplyJournal.h"
#include "engine/patch/PatchText.h"
#include "engine/ppf/OverlappingRecords.h"
#include "engine/ppf/RecordWalk.h"

namespace tolvane::engine {

namespace {

// How much of the image the records that differ may cover and still be kept for the overlap test.
constexpr std::size_t kMaxDifferingRanges = std::size_t{1} << 12;
// 4 MiB of image bytes. Both limits go to each of the checker's two range sets; once a set reports
// an overflow its ranges are not used, and the first differing range and then the whole span are
// tested instead.
constexpr std::int64_t kMaxDifferingBytes = std::int64_t{4} << 20;
// Records already holding their data that make up less than 1/kNoiseShare of the data are taken as chance.
constexpr std::int64_t kNoiseShare = 1000;

// Needs fit.imageSize, which the constructor sets. Leaves namedSize at 0 when the patch gives no
// size, and compareBlock() takes that 0 to mean that the image's own size has to serve, so this
// must run before it.
void compareSize(const PpfHeader& header, ImageFit& fit) {
    if (!header.format().namesImageSize) {
        fit.size = ImageFit::Size::NoField;
        return;
    }
    fit.namedSize = header.imageSize();
    if (fit.namedSize == 0) {
        fit.size = ImageFit::Size::NotNamed;
    } else if (fit.namedSize == fit.imageSize) {
        fit.size = ImageFit::Size::Same;
    } else {
        fit.size = fit.imageSize < fit.namedSize ? ImageFit::Size::ImageShorter : ImageFit::Size::ImageLonger;
    }
}

// Compares only as much of the block as can hold image bytes and sets blockCompared, which
// findings() later uses to word the place. With no block or nothing to compare it returns before
// reading the image.
void compareBlock(const PpfHeader& header, ImageReader& image, ImageFit& fit) {
    fit.blockImageOffset = header.format().checkBlockImageOffset;
    if (header.checkBlock().empty()) {
        fit.block = ImageFit::Block::None;
        return;
    }
    // Only the part of the block that lies inside the image the patch was made for can hold image bytes.
    const std::int64_t madeFor = fit.namedSize != 0 ? fit.namedSize : fit.imageSize;
    // If the block began at offset 1000, a named size of 5000 would leave 4000 bytes, cut to the
    // full 1024; a size of 1500 would leave 500; a size of 900 would give -100, raised to 0 and
    // reported as OutsideImage.
    fit.blockCompared = std::clamp<std::int64_t>(madeFor - fit.blockImageOffset, 0, ppf::kCheckBlockSize);
    if (fit.blockCompared == 0) {
        fit.block = ImageFit::Block::OutsideImage;
        return;
    }
    std::array<std::uint8_t, ppf::kCheckBlockSize> actual{};
    const auto compared = static_cast<std::size_t>(fit.blockCompared);
    image.read(fit.blockImageOffset, std::span(actual.data(), compared));
    const auto expected = header.checkBlock().first(compared);
    for (std::size_t i = 0; i < compared; ++i) {
        if (expected[i] != actual[i]) {
            // The count is tested before it goes up, so the offset is taken at the first
            // difference alone and later ones only add to the count.
            if (fit.blockDiffering++ == 0) {
                fit.blockFirstDifference = fit.blockImageOffset + static_cast<std::int64_t>(i);
            }
        }
    }
    // Looks at the compared bytes only. It is weighed after the count of differences, so a zero
    // block against zero image bytes is Same, and Blank is left for zeros that the image
    // contradicts. Blank is no misfit, while Differs is.
    const bool blank = std::all_of(expected.begin(), expected.end(), [](std::uint8_t b) { return b == 0; });
    if (fit.blockDiffering == 0) {
        fit.block = ImageFit::Block::Same;
    } else if (blank) {
        fit.block = ImageFit::Block::Blank;
    } else {
        fit.block = ImageFit::Block::Differs;
    }
}

// The comparisons whose outcome makes the image a misfit.
bool sizeMisfits(const ImageFit& fit) {
    // NotNamed and NoField pass: a size that could not be compared says nothing against the image.
    return fit.size == ImageFit::Size::ImageShorter || fit.size == ImageFit::Size::ImageLonger;
}
bool blockMisfits(const ImageFit& fit) {
    return fit.block == ImageFit::Block::Differs;
}
// An image that already holds the patch is as much a misfit as one that holds part of it.
// NotPatched passes, even where a few records matched by chance.
bool dataMisfits(const ImageFit& fit) {
    return fit.data == ImageFit::Data::Patched || fit.data == ImageFit::Data::PartlyPatched;
}
// Undo::Patched is left out because finish() chooses it only when the data verdict is Patched,
// which dataMisfits() reports already.
bool undoMisfits(const ImageFit& fit) {
    return fit.undo == ImageFit::Undo::Partly || fit.undo == ImageFit::Undo::Neither;
}
bool journalMisfits(const ImageFit& fit) {
    return !fit.pendingJournal.empty();
}

// The flag defaults to false, so a sentence pushed with its text alone is a plain note until
// someone marks it.
struct Finding {
    std::string text;
    bool problem = false;
};

// The one place the findings become sentences: one per comparison, then the notes.

std::vector<Finding> findings(const ImageFit& fit) {
    using Size = ImageFit::Size;
    using Block = ImageFit::Block;
    using Data = ImageFit::Data;
    using Undo = ImageFit::Undo;
    std::vector<Finding> lines;
    const std::string madeFor = "the patch was made for an image of " + std::to_string(fit.namedSize) + " bytes";
    const std::string has = std::to_string(fit.imageSize) + " bytes";
    // This switch and the ones for the block and the data push exactly one sentence per case,
    // which is what lets the line after each set the flag through lines.back(). A new enumerator
    // without a sentence would put the flag on the previous comparison, or here call back() on an
    // empty vector.
    switch (fit.size) {
        case Size::Same:
            lines.push_back({"Image size: " + madeFor + ", and this image has " + has + "."});
            break;
        case Size::NotNamed:
            lines.push_back({"Image size: the patch names none (the field at offset 56 is 0); not compared."});
            break;
        case Size::ImageShorter:
            lines.push_back({"Image size: " + madeFor + ", but this image has " + has + " (" +
                             std::to_string(fit.namedSize - fit.imageSize) + " fewer)."});
            break;
        case Size::ImageLonger:
            lines.push_back({"Image size: " + madeFor + ", but this image has " + has + " (" +
                             std::to_string(fit.imageSize - fit.namedSize) + " more)."});
            break;
        case Size::NoField:
            lines.push_back({"Image size: a " + versionName(fit.version) +
                             " patch has no size field, so it names none; not compared."});
            break;
    }
    lines.back().problem = sizeMisfits(fit);

    // A PPF 2.0 patch names the image it was made for; otherwise all there is to go by is this image.
    const std::string theImage = fit.version == PpfVersion::Ppf20 ? "the image the patch names" : "this image";
    const std::string offset = hex(fit.blockImageOffset);
    // compareBlock() goes below 1024 bytes only when the size it went by ends inside the block, so
    // a smaller count is enough to say that the image ends there. Only the Same and Differs
    // sentences use this text.
    const std::string where = fit.blockCompared == ppf::kCheckBlockSize
                                  ? "the image's 1024 bytes at offset " + offset
                                  : "the image's " + std::to_string(fit.blockCompared) + " bytes at offset " + offset +
                                        " (" + theImage + " ends there)";
    const std::string copy = "Check block: the patch's copy (header bytes 60..1083) ";
    switch (fit.block) {
        case Block::Same:
            lines.push_back({copy + "matches " + where + "."});
            break;
        case Block::Differs:
            lines.push_back({copy + "differs from " + where + " in " + plural(fit.blockDiffering, "byte", "bytes") +
                             ", the first at image offset " + hex(fit.blockFirstDifference) + "."});
            break;
        case Block::Blank:
            lines.push_back({copy + "is all zeros, as some patch makers leave it; not compared."});
            break;
        case Block::OutsideImage:
            lines.push_back({"Check block: " + theImage + " ends before offset " + offset +
                             ", so the block holds no image bytes; not compared."});
            break;
        case Block::None:
            lines.push_back({fit.version == PpfVersion::Ppf30
                                 ? "Check block: the patch carries none (its block check, header byte 57, is 0); not "
                                   "compared."
                                 : "Check block: a " + versionName(fit.version) + " patch has none; not compared."});
            break;
    }
    lines.back().problem = blockMisfits(fit);

    const std::string records = plural(fit.dataRecords, "record", "records") + " with data";
    switch (fit.data) {
        case Data::NoData:
            lines.push_back({"Patch data: no record carries data; nothing to compare."});
            break;
        case Data::NotPatched:
            // NotPatched with matches above 0 comes only from the noise rule in finish(); the
            // counts are kept so that the sentence can name what was found and dismissed.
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
        case Data::Patched:
            lines.push_back({"Patch data: the image already holds the patch's data at all of its " + records +
                             ": the patch has been applied to it already."});
            break;
        case Data::PartlyPatched:
            lines.push_back({"Patch data: the image already holds the patch's data at " +
                             std::to_string(fit.matchingRecords) + " of its " + records + " (the first at " +
                             describePatchPosition(fit.firstMatchingRecord) + ") but not at the others (the first at " +
                             describePatchPosition(fit.firstDifferingRecord) +
                             "): it looks partly patched, or changed by another version of the patch."});
            break;
    }
    lines.back().problem = dataMisfits(fit);
    const std::string undoAt = "undo bytes (what the image held before patching) at ";
    switch (fit.undo) {
        case Undo::NoUndoData:
            break;
        case Undo::Unpatched:
            // Fewer matching records than records with data, yet Unpatched, means that
            // undoResultHolds() settled it: some record's undo bytes are not there whole because a
            // later record overlaps it.
            if (fit.undoMatchingRecords < fit.dataRecords) {
                lines.push_back({"Undo data: the image holds, at every byte its " + records +
                                 " write, what the patch's undo bytes (what the image held before patching) leave "
                                 "there, the last of overlapping records winning: it is in the unpatched state."});
            } else {
                lines.push_back({"Undo data: the image holds the patch's " + undoAt + "all of its " + records +
                                 ": it is in the unpatched state."});
            }
            break;
        case Undo::Patched:
            lines.push_back(
                {"Undo data: the image holds the patch bytes instead of the patch's undo bytes (what the "
                 "image held before patching): it is in the patched state."});
            break;
        case Undo::Partly:
            lines.push_back({"Undo data: the image holds the patch's " + undoAt +
                             std::to_string(fit.undoMatchingRecords) + " of its " + records +
                             " and the patch bytes at the others (the first at " +
                             describePatchPosition(fit.firstUndoMissing) + "): it is partly patched."});
            break;
        case Undo::Neither:
            lines.push_back(
                {"Undo data: the image holds neither the patch's undo bytes (what the image held before "
                 "patching) nor its patch bytes at " +
                 std::to_string(fit.neitherRecords) + " of its " + records + " (the first at " +
                 describePatchPosition(fit.firstNeitherRecord) + "; the undo bytes are there at " +
                 std::to_string(fit.undoMatchingRecords) + ", the patch bytes at " +
                 std::to_string(fit.matchingRecords) +
                 "): it is not the image the patch was made for, or it has been changed since."});
            break;
    }
    // NoUndoData pushes no sentence, so lines.back() would still be the one on the patch data.
    // Without this test its flag would be overwritten with false and problems() would lose that
    // misfit.
    if (fit.undo != ImageFit::Undo::NoUndoData) {
        lines.back().problem = undoMisfits(fit);
    }
    // Empty records are counted for every version, but the other reading of a count of 0 belongs
    // to PPF 1.0 alone.
    if (fit.version == PpfVersion::Ppf10 && fit.emptyRecords > 0) {
        lines.push_back({"Note: " + plural(fit.emptyRecords, "record has", "records have") +
                         " a count of 0 (the first at " + describePatchPosition(fit.firstEmptyRecord) +
                         "), read as empty records that change nothing, as appliers read them; the PPF 1.0 format "
                         "text describes a run there (a data byte and a repeat count follow), which the patch's "
                         "maker may have meant."});
    }
    // undoResultHolds() can set the overlap flag on an image that counts as NotPatched too; the
    // note is kept to the two verdicts whose record counts it helps to read.
    if (fit.overlapping && (fit.data == Data::Patched || fit.data == Data::PartlyPatched)) {
        lines.push_back({"Note: some records write the same image bytes; there only the last of them counts."});
    }
    if (!fit.pendingJournal.empty()) {
        lines.push_back({"Interrupted apply: undo data of an apply that did not finish lies beside the image (" +
                             quoted(fit.pendingJournal) +
                             "), so the image may be half patched; the next apply in place on it rolls it back.",
                         journalMisfits(fit)});
    }
    return lines;
}

}  // namespace

// Asks the predicates directly instead of building the sentences. A new comparison needs its
// predicate both here and where findings() marks its sentence, or fits() and problems() would
// disagree.
bool ImageFit::fits() const {
    return !sizeMisfits(*this) && !blockMisfits(*this) && !dataMisfits(*this) && !undoMisfits(*this) &&
           !journalMisfits(*this);
}

// Empty exactly when fits() is true. The sentences are built anew on each call from the fields as
// they stand.
std::vector<std::string> ImageFit::problems() const {
    std::vector<std::string> lines;
    for (const Finding& finding : findings(*this)) {
        if (finding.problem) {
            lines.push_back(finding.text);
        }
    }
    return lines;
}

// Holds at least four lines: size, block, data and the verdict. Notes appear here although
// problems() leaves them out.
std::vector<std::string> ImageFit::explanation() const {
    std::vector<std::string> lines;
    for (const Finding& finding : findings(*this)) {
        lines.push_back(finding.text);
    }
    lines.push_back(fits() ? "The image fits the patch." : "The image does not fit the patch.");
    return lines;
}

ImageChecker::ImageChecker(const File& patch, const PpfPatch& model, ImageReader& image,
                           std::filesystem::path imagePath)
    : m_patch(patch),
      m_image(image),
      m_imagePath(std::move(imagePath)),
      m_model(model),
      m_differing(kMaxDifferingRanges, kMaxDifferingBytes),
      m_undoDiffering(kMaxDifferingRanges, kMaxDifferingBytes) {
    // Both are set before any batch arrives. seen() holds each record's end against imageSize, and
    // with the default of 0 no record with data could ever count as present in the image.
    m_fit.version = model.format().version;
    m_fit.imageSize = image.size();
}

// Judges each record by itself, without regard to overlaps, and leaves every verdict to finish().
// A record is tested for its patch bytes and its undo bytes separately, so one whose undo bytes
// equal its patch bytes can count for both.
void ImageChecker::seen(const WalkBatch& batch) {
    ImageFit& fit = m_fit;
    for (const WalkedRecord& walked : batch.records) {
        const PpfRecord& record = walked.record;
        const auto length = static_cast<std::int64_t>(record.data.size());
        // A walk that lets negative targets through hands them on without image bytes; they fit no image.
        if (length == 0) {
            // Empty records stay out of dataRecords, so they cannot keep an image from counting as
            // Patched. They are sorted out before the target is looked at, so an empty record with
            // a negative target counts as empty.
            if (fit.emptyRecords++ == 0) {
                fit.firstEmptyRecord = record.offset;
            }
            continue;
        }
        if (record.target < 0) {
            continue;
        }
        // The span takes in every record with data, matching or not, because finish() needs the
        // full reach and order of the writes to decide whether overlaps are worth a search.
        m_span.add(record.target, length);
        ++fit.dataRecords;
        fit.dataBytes += length;
        // The walk hands zeros for bytes past the image's end, but the image holds nothing there.
        const bool holdsData = record.target <= fit.imageSize - length &&
                               std::equal(record.data.begin(), record.data.end(), walked.image.begin());
        if (!record.undo.empty()) {
            const bool holdsUndo = std::equal(record.undo.begin(), record.undo.end(), walked.image.begin());
            if (holdsUndo) {
                ++fit.undoMatchingRecords;
            } else {
                // -1 stands for none yet. The first range is kept apart from the set so that it is
                // still at hand when the set has overflowed.
                if (fit.firstUndoMissing < 0) {
                    fit.firstUndoMissing = record.offset;
                    m_firstUndoDiffering = {record.target, record.target + length};
                }
                m_undoDiffering.add(record.target, record.target + length);
            }
            // The increment stands last in the condition on purpose: it runs only for records that
            // hold neither kind of bytes. Moved forward, it would count the others as well.
            if (!holdsUndo && !holdsData && fit.neitherRecords++ == 0) {
                fit.firstNeitherRecord = record.offset;
            }
        }
        if (holdsData) {
            fit.matchingBytes += length;
            if (fit.matchingRecords++ == 0) {
                fit.firstMatchingRecord = record.offset;
            }
            continue;
        }
        // The end is exclusive: 8 bytes at target 100 give 100 to 108. Only records that lack
        // their patch bytes get this far, so matching ones take up no room in the set.
        const ImageRange range{record.target, record.target + length};
        if (fit.firstDifferingRecord < 0) {
            fit.firstDifferingRecord = record.offset;
            m_firstDiffering = range;
        }
        m_differing.add(range.from, range.to);
    }
}

// Works on a copy, so the counts in m_fit stay as the walk left them. The order matters: size
// before block, and data before undo, since the undo verdict reads fit.data.
ImageFit ImageChecker::finish() {
    ImageFit fit = m_fit;
    compareSize(m_model.header, fit);
    compareBlock(m_model.header, m_image, fit);

    const TargetSpan& span = m_span;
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
            // Multiplying avoids the rounding of a division. Of 5,000,000 data bytes, 4,999
            // matching give 4,999,000, which is less, so they are chance; 5,000 give 5,000,000,
            // which is not, so the image stays PartlyPatched.
            fit.data = ImageFit::Data::NotPatched;
        }
        // Where records overlap, a patched image holds only the last one's bytes, so an earlier record can
        // differ although the patch has been applied in full. Wherever a patched image would differ from what
        // the patch leaves, the last record to write there differs from the image too, so the records that
        // differ are the only places to look; when they are too many to keep, the first of them is looked at
        // before the whole image is.
        if (fit.data == ImageFit::Data::PartlyPatched && !span.ascending()) {
            // Say two records both write offset 100, first 01 and then 02. A patched image holds
            // 02, so the first record differs and the second matches, which the counts alone call
            // PartlyPatched.
            fit.overlapping = findOverlap(m_patch, m_model.shape, span).has_value();
            // Kept as a lambda so that the image is read only after the overlap and the size test
            // have passed. On overflow the first range can only reject quickly; a yes still needs
            // the whole span.
            const auto holds = [&] {
                if (!m_differing.overflowed()) {
                    const std::vector<ImageRange> ranges = m_differing.ranges();
                    return imageHoldsPatchResult(m_patch, m_model.shape, ranges, m_image);
                }
                return imageHoldsPatchResult(m_patch, m_model.shape, std::span(&m_firstDiffering, 1), m_image) &&
                       imageHoldsPatchResult(m_patch, m_model.shape, span, m_image);
            };
            // A patched image holds every byte a record writes, so one shorter than they reach is not one.
            if (fit.overlapping && span.end() <= fit.imageSize && holds()) {
                fit.data = ImageFit::Data::Patched;
            }
        }
    }
    // Covers the case where every record matched by count and the search above never ran. It sets
    // the flag behind the note on overlaps and leaves the verdict alone.
    if (fit.data == ImageFit::Data::Patched && !span.ascending()) {
        fit.overlapping = findOverlap(m_patch, m_model.shape, span).has_value();
    }

    // The order of the cases decides ties: if undo and patch bytes are the same in every record,
    // the image counts as Unpatched here although the data verdict is Patched. Partly needs
    // neitherRecords to be 0, so that each record holds one kind or the other; a single record
    // with neither makes it Neither.
    if (!m_model.shape.format.undoData || fit.dataRecords == 0) {
        fit.undo = ImageFit::Undo::NoUndoData;
    } else if (fit.undoMatchingRecords == fit.dataRecords || undoResultHolds(fit)) {
        fit.undo = ImageFit::Undo::Unpatched;
    } else if (fit.data == ImageFit::Data::Patched) {
        fit.undo = ImageFit::Undo::Patched;
    } else if (fit.neitherRecords == 0) {
        fit.undo = ImageFit::Undo::Partly;
    } else {
        fit.undo = ImageFit::Undo::Neither;
    }

    const std::filesystem::path journal = journalPathFor(m_imagePath);
    // With an error code, exists() answers false on failure instead of throwing, so a path that
    // cannot be looked up counts as no journal and the rest of the fit is still returned.
    std::error_code ec;
    if (std::filesystem::exists(journal, ec) && !appliedInPlaceNow(m_imagePath)) {
        fit.pendingJournal = journal;
    }
    return fit;
}

// Reached only when some record's undo bytes are missing. If two records cover one byte with undo
// bytes 01 and then 02, an image holding 02 fails the first record yet passes here. A false sends
// finish() on to its later cases, which is why a Patched image is turned away at once.
bool ImageChecker::undoResultHolds(ImageFit& fit) {
    // Where records overlap, the image before the patch holds only what the last record's undo bytes say of each
    // byte: a reverse patch carries the source's patch bytes as its undo bytes, which the image the source patched
    // holds only where the last of them wins. As for the patch data, only the records that differ can show a
    // difference.
    const TargetSpan& span = m_span;
    if (fit.data == ImageFit::Data::Patched || span.ascending() || span.end() > fit.imageSize) {
        return false;
    }
    // The search is made again whatever finish() found, because a false fit.overlapping can also
    // mean that nobody looked, as after the noise rule.
    if (!findOverlap(m_patch, m_model.shape, span).has_value()) {
        return false;
    }
    // Set on the caller's fit as soon as the overlap is known, so it stays true even if the bytes
    // below turn out not to match.
    fit.overlapping = true;
    if (!m_undoDiffering.overflowed()) {
        const std::vector<ImageRange> ranges = m_undoDiffering.ranges();
        return imageHoldsPatchResult(m_patch, m_model.shape, ranges, m_image, RecordBytes::Undo);
    }
    return imageHoldsPatchResult(m_patch, m_model.shape, std::span(&m_firstUndoDiffering, 1), m_image,
                                 RecordBytes::Undo) &&
           imageHoldsPatchResult(m_patch, m_model.shape, span, m_image, RecordBytes::Undo);
}

ImageFit checkImage(const File& patch, const PpfPatch& model, ImageReader& image,
                    const std::filesystem::path& imagePath) {
    ImageChecker checker(patch, model, image, imagePath);
    // The walk gets the image so that each batch carries the image's bytes for seen() to compare.
    // The first callback answers true for every record, since each one counts towards the
    // verdicts.
    PpfRecordWalk(patch, model.shape, &image)
        .refuseNegativeTargets()
        .run([](const PpfRecord&) { return true; }, [&](const WalkBatch& batch) { checker.seen(batch); });
    return checker.finish();
}

ImageFit checkImage(const std::filesystem::path& patch, const std::filesystem::path& image) {
    const File patchFile = File::openForReading(patch);
    ImageReader reader = engine::image::openImage(File::openForReading(image));
    // The checker keeps references to the patch, the model and the reader. The first and last are
    // locals, and the model is a temporary that lives until this full expression ends, which is
    // after finish() has returned.
    return checkImage(patchFile, readPatch(patchFile), reader, image);
}

}  // namespace tolvane::engine
