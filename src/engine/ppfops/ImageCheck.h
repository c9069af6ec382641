#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/ppf/OverlappingRecords.h"
#include "engine/ppf/PatchFormat.h"
#include "engine/ppf/PatchLayout.h"
#include "engine/ppf/RecordWalk.h"

namespace tolvane::engine {

class File;
class ImageReader;

// What a patch says about the image it was made for, held against an actual image.
struct ImageFit {
    enum class Size {
        Same,
        NotNamed,  // the size field is 0
        ImageShorter,
        ImageLonger,
        NoField,  // the version has no size field
    };
    enum class Block {
        Same,
        Differs,
        Blank,         // the patch's copy is all zeros while the image's bytes are not: the maker left it empty
        OutsideImage,  // the image the patch names ends before the block begins
        None,          // the patch carries no check block
    };
    enum class Data {
        NoData,      // no record carries data
        NotPatched,  // no record's data is in the image, or too little to count (under 0.1% of the bytes)
        Patched,
        PartlyPatched,
    };
    // What a patch's undo bytes (PPF 3.0 with undo data) say about the image.
    enum class Undo {
        NoUndoData,  // the patch carries none, or no record carries data
        Unpatched,   // the image holds the undo bytes at every record
        Patched,     // the image holds what the patch leaves (see Data::Patched)
        Partly,      // each record's bytes are either the undo bytes or the patch bytes, but not all the same
        Neither,     // some records hold neither
    };

    PpfVersion version{};

    std::uint32_t namedSize = 0;
    std::int64_t imageSize = 0;
    Size size = Size::NotNamed;

    Block block = Block::OutsideImage;
    std::int64_t blockImageOffset = 0;       // where in the image the copy comes from
    std::int64_t blockCompared = 0;          // bytes of the block compared (fewer than 1024 for a small image)
    std::int64_t blockDiffering = 0;         // how many of them differ
    std::int64_t blockFirstDifference = -1;  // image offset of the first that differs

    Data data = Data::NoData;
    std::int64_t dataRecords = 0;            // records that carry data
    std::int64_t matchingRecords = 0;        // of those, the ones whose data the image holds already
    std::int64_t dataBytes = 0;              // of all records with data
    std::int64_t matchingBytes = 0;          // of the matching ones
    std::int64_t firstMatchingRecord = -1;   // patch offset of the first of them
    std::int64_t firstDifferingRecord = -1;  // patch offset of the first record whose data the image lacks
    bool overlapping = false;                // some records write the same image bytes
    std::int64_t emptyRecords = 0;           // records without data (PPF 1.0: count 0, perhaps meant as a run)
    std::int64_t firstEmptyRecord = -1;      // patch offset of the first of them

    Undo undo = Undo::NoUndoData;
    std::int64_t undoMatchingRecords = 0;  // records with data whose undo bytes the image holds
    std::int64_t neitherRecords = 0;       // records with data whose image bytes are neither undo nor patch bytes
    std::int64_t firstNeitherRecord = -1;  // patch offset of the first of them
    std::int64_t firstUndoMissing = -1;    // patch offset of the first record whose undo bytes the image lacks

    std::filesystem::path pendingJournal;  // undo data of an interrupted apply beside the image, if any

    // No finding makes the image a misfit.
    bool fits() const;
    // One plain sentence per comparison, then the verdict.
    std::vector<std::string> explanation() const;
    // Only the sentences that make the image a misfit.
    std::vector<std::string> problems() const;

    bool operator==(const ImageFit&) const = default;
};

// Works out an ImageFit from the batches of a walk over the patch's records with the image's bytes, whoever runs
// that walk: checkImage runs its own, and a reversal can hand over the batches of its walk, so that the check costs
// no second pass over the records. The size and the check block are compared, and the rare extra passes over the
// patch (overlapping records) made, in finish().
class ImageChecker {
public:
    // `patch` (read as `model`) and `image` must outlive the checker. `imagePath` is where the image lies, to look
    // for undo data of an interrupted apply beside it.
    ImageChecker(const File& patch, const PpfPatch& model, ImageReader& image, std::filesystem::path imagePath);

    // One batch of the walk, before anything in it has been changed.
    void seen(const WalkBatch& batch);

    // Once every batch has been seen: the whole fit.
    ImageFit finish();

private:
    // Whether the image holds, at every byte the records write, what their undo bytes leave in file order, where
    // records overlap and some record's undo bytes are not there whole.
    bool undoResultHolds(ImageFit& fit);

    const File& m_patch;
    ImageReader& m_image;
    std::filesystem::path m_imagePath;
    const PpfPatch& m_model;
    ImageFit m_fit;
    TargetSpan m_span;
    RangeSet m_differing;
    ImageRange m_firstDiffering;
    // The same for the records whose undo bytes the image does not hold.
    RangeSet m_undoDiffering;
    ImageRange m_firstUndoDiffering;
};

// Compares the image with what the patch says about it: the size it names (PPF 2.0, header offset 56) with the
// image's size, the check block (header 60..1083, where the version has one) with the image's 1024 bytes at the
// version's offset, and every record's data (and undo bytes) with the image's bytes at its target (zeros past the
// image's end), in one walk over the records.
ImageFit checkImage(const File& patch, const PpfPatch& model, ImageReader& image,
                    const std::filesystem::path& imagePath);
ImageFit checkImage(const std::filesystem::path& patch, const std::filesystem::path& image);

}  // namespace tolvane::engine
