#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tolvane::engine {

class File;
class ImageReader;

// What a PPF 2.0 patch says about the image it was made for, held against an actual image.
struct ImageFit {
    enum class Size {
        Same,
        NotNamed,  // the size field is 0
        ImageShorter,
        ImageLonger,
    };
    enum class Block {
        Same,
        Differs,
        Blank,         // the patch's copy is all zeros while the image's bytes are not: the maker left it empty
        OutsideImage,  // the image the patch names ends before the block begins
    };
    enum class Data {
        NoData,      // no record carries data
        NotPatched,  // no record's data is in the image, or too little to count (under 0.1% of the bytes)
        Patched,
        PartlyPatched,
    };

    std::uint32_t namedSize = 0;
    std::int64_t imageSize = 0;
    Size size = Size::NotNamed;

    Block block = Block::OutsideImage;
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

    std::filesystem::path pendingJournal;  // undo data of an interrupted apply beside the image, if any

    bool fits() const;
    // One plain sentence per comparison, then the verdict.
    std::vector<std::string> explanation() const;
    // Only the sentences that make the image a misfit.
    std::vector<std::string> problems() const;
};

// Compares the image with what the patch says about it: the size it names (header offset 56) with the image's
// size, the check block (header 60..1083) with the image's 1024 bytes at 0x9320, and every record's data with
// the image's bytes at its target (zeros past the image's end). Reads the patch in large blocks.
// `imagePath` is where the image lies, to look for undo data of an interrupted apply beside it.
ImageFit checkImage(const File& patch, ImageReader& image, const std::filesystem::path& imagePath);
ImageFit checkImage(const std::filesystem::path& patch, const std::filesystem::path& image);

}  // namespace tolvane::engine
