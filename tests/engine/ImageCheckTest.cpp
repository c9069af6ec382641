// Whether an image fits a patch: size, check block and the patch's data, each judged on its own.

#include <gtest/gtest.h>

#include <functional>

#include "engine/ApplyJournal.h"
#include "engine/Error.h"
#include "engine/ImageCheck.h"
#include "support/TestFiles.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;
using testing::PatchBuilder;

// Writes a patch and an image to a temporary folder, runs checkImage on them and compares its
// separate judgements, its verdict and its explanation with a table of cases. Each case starts
// from a Pair that fits and may change the image, the patch or both before they reach the disk.
// Two tests stand apart from the table: one leaves undo data beside a fitting image, the other
// expects an EngineError for unusable patches. The offsets and counts in the expected texts follow
// from the order and lengths of the records, so changing a record means working them out again.
constexpr std::size_t kImageSize = std::size_t{64} * 1024;
// The block covers 0x9320 up to 0x9720. Pair's records lie below it, so patching leaves the block
// alone and a patched image still gets Block::Same.
constexpr std::size_t kBlockAt = 0x9320;

// Bytes past the image's end stay zero: an image of 0x9384 bytes gives 100 image bytes and 924
// zeros.
Bytes blockOf(const Bytes& image) {
    Bytes block(1024, 0);
    for (std::size_t i = 0; i < block.size() && kBlockAt + i < image.size(); ++i) {
        block[i] = image[kBlockAt + i];
    }
    return block;
}

// The image and patch of one case, both made from a well-fitting pair that the case then spoils.
struct Pair {
    Bytes image = testing::randomBytes(kImageSize, 7);
    PatchBuilder patch;

    Pair() {
        // Member initialisers run before this body, so the block comes from the finished image. It
        // does not follow later changes to the image, which is how a case gets a differing block.
        patch.imageSize(kImageSize).checkBlock(blockOf(image));
        // The empty record in the middle must not be counted in the texts: they speak of 2 records
        // with data, not 3.
        patch.record(0x100, testing::randomBytes(40, 1))
            .record(0x2000, {})
            .record(0x3000, testing::randomBytes(255, 2));
    }
    // Applies the patch as it stands at the call, so a case has to add its records first.
    void patchImage() { image = testing::applyPatch(image, patch.build()); }
};

struct CheckCase {
    const char* name;
    std::function<void(Pair&)> make;
    // Size, block and data are expected one by one because a misfit in one must not colour the
    // others: the image cut to 60000 bytes still has the same block.
    ImageFit::Size size;
    ImageFit::Block block;
    ImageFit::Data data;
    bool fits;
    const char* says;  // part of the explanation
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CheckCase; without it a failure would print the case as raw bytes.
void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

// Positions in the texts count from 1. The first record follows the 1084-byte header, so it is "at
// position 1085".
const CheckCase kCases[] = {
    {"RightImage", [](Pair&) {}, ImageFit::Size::Same, ImageFit::Block::Same, ImageFit::Data::NotPatched, true,
     "the patch has not been applied to it"},
    {"PatchedImage", [](Pair& p) { p.patchImage(); }, ImageFit::Size::Same, ImageFit::Block::Same,
     ImageFit::Data::Patched, false, "the patch has been applied to it already"},
    {"PartlyPatchedImage", [](Pair& p) { std::copy_n(p.patch.records()[0].data.begin(), 40, p.image.begin() + 0x100); },
     ImageFit::Size::Same, ImageFit::Block::Same, ImageFit::Data::PartlyPatched, false,
     "at 1 of its 2 records with data (the first at position 1085"},
    {"ACoincidenceDoesNotCount",
     [](Pair& p) {
         // One byte that a record writes is there already: too little to mean anything beside the 1570 that are not.
         for (std::int32_t i = 0; i < 5; ++i) {
             // Five records of 255 bytes join Pair's 40 and 255, which makes the 1570 bytes that
             // are not in the image.
             p.patch.record(0x6000 + 0x400 * i, testing::randomBytes(255, 10 + i));
         }
         // Added last, so its position is 1084 + 45 + 5 + 260 + 5 * 260 = 2694, plus 1.
         p.patch.record(0x5000, {p.image[0x5000]});
     },
     ImageFit::Size::Same, ImageFit::Block::Same, ImageFit::Data::NotPatched, true,
     "at only 1 of its 8 records with data (1 byte, the first at position 2695"},
    {"DifferentImage", [](Pair& p) { p.image = testing::randomBytes(kImageSize, 8); }, ImageFit::Size::Same,
     ImageFit::Block::Differs, ImageFit::Data::NotPatched, false,
     "differs from the image's 1024 bytes at offset 0x9320"},
    {"OneByteOfTheBlockDiffers", [](Pair& p) { p.image[kBlockAt + 1000] ^= 1; }, ImageFit::Size::Same,
     ImageFit::Block::Differs, ImageFit::Data::NotPatched, false, "in 1 byte, the first at image offset 0x9708"},
    {"ShortImage", [](Pair& p) { p.image.resize(60000); }, ImageFit::Size::ImageShorter, ImageFit::Block::Same,
     ImageFit::Data::NotPatched, false, "but this image has 60000 bytes (5536 fewer)"},
    {"ImageEndsInsideTheBlock", [](Pair& p) { p.image.resize(kBlockAt + 100); }, ImageFit::Size::ImageShorter,
     ImageFit::Block::Differs, ImageFit::Data::NotPatched, false, "the first at image offset 0x9384"},
    {"LongImage", [](Pair& p) { p.image.resize(kImageSize + 2352, 0); }, ImageFit::Size::ImageLonger,
     ImageFit::Block::Same, ImageFit::Data::NotPatched, false, "(2352 more)"},
    {"SizeNotNamed", [](Pair& p) { p.patch.imageSize(0); }, ImageFit::Size::NotNamed, ImageFit::Block::Same,
     ImageFit::Data::NotPatched, true, "the patch names none"},
    {"BlankCheckBlock", [](Pair& p) { p.patch.checkBlock(Bytes(1024, 0)); }, ImageFit::Size::Same,
     ImageFit::Block::Blank, ImageFit::Data::NotPatched, true, "is all zeros"},
    {"PatchForAnImageEndingInsideTheBlock",
     [](Pair& p) {
         // Only the 100 bytes the smaller image has are compared; the maker may leave anything behind them.
         p.image.resize(kBlockAt + 100);
         Bytes block = blockOf(p.image);
         // Leaves a tail that matches neither the image nor zero padding, so comparing more than
         // 100 bytes would show as a difference.
         std::fill(block.begin() + 100, block.end(), 0xEE);
         p.patch = PatchBuilder().imageSize(kBlockAt + 100).checkBlock(block).record(0x10, {1, 2, 3});
     },
     ImageFit::Size::Same, ImageFit::Block::Same, ImageFit::Data::NotPatched, true,
     "the image's 100 bytes at offset 0x9320 (the image the patch names ends there)"},
    {"PatchForAnImageEndingBeforeTheBlock",
     [](Pair& p) {
         // The image now ends at 0x1000, well before 0x9320, so even a random check block must not
         // count against it.
         p.image.resize(0x1000);
         p.patch = PatchBuilder().imageSize(0x1000).checkBlock(testing::randomBytes(1024, 3)).record(0x10, {1});
     },
     ImageFit::Size::Same, ImageFit::Block::OutsideImage, ImageFit::Data::NotPatched, true,
     "so the block holds no image bytes"},
    {"OnlyEmptyRecords",
     [](Pair& p) { p.patch = PatchBuilder().imageSize(kImageSize).checkBlock(blockOf(p.image)).record(5, {}); },
     ImageFit::Size::Same, ImageFit::Block::Same, ImageFit::Data::NoData, true, "no record carries data"},
    {"OverlappingRecordsOnAPatchedImage",
     [](Pair& p) {
         // The second record rewrites most of the first, so only the exact result can say "patched".
         p.patch.record(0x100 + 10, testing::randomBytes(60, 4));
         // The later record covers 0x10A to 0x146 and replaces the last 30 of the first record's
         // 40 bytes, so comparing that record alone would find a difference.
         p.patchImage();
     },
     ImageFit::Size::Same, ImageFit::Block::Same, ImageFit::Data::Patched, false, "only the last of them counts"},
    {"OverlappingRecordsOnAnImageHalfWayThere",
     [](Pair& p) {
         const Bytes later = testing::randomBytes(60, 4);
         // Only this record's bytes go into the image; the first 10 bytes of the record at 0x100
         // and the record at 0x3000 are still missing.
         p.patch.record(0x100 + 10, later);
         std::copy(later.begin(), later.end(), p.image.begin() + 0x100 + 10);
     },
     ImageFit::Size::Same, ImageFit::Block::Same, ImageFit::Data::PartlyPatched, false, "partly patched"},
    {"PatchThatGrowsTheImageOnAPatchedImage",
     [](Pair& p) {
         // Patching grows the image to 65536 + 103 bytes. The size then differs from the one the
         // patch names, yet the data must still be recognised as patched.
         p.patch.record(kImageSize + 100, {9, 9, 9});
         p.patchImage();
     },
     ImageFit::Size::ImageLonger, ImageFit::Block::Same, ImageFit::Data::Patched, false, "applied to it already"},
    {"PatchThatGrowsTheImageOnTheRightImage",
     [](Pair& p) {
         // The size is judged by what the header names, not by how far the records reach.
         p.patch.record(kImageSize + 100, {9, 9, 9});
     },
     ImageFit::Size::Same, ImageFit::Block::Same, ImageFit::Data::NotPatched, true, "The image fits the patch."},
};

class ImageCheckCases : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ImageCheckCases, JudgesEachComparison) {
    testing::TempDir dir;
    Pair pair;
    // Must run before the files are written, since checkImage sees only what is on disk.
    GetParam().make(pair);
    testing::writeBytes(dir / "game.bin", pair.image);
    testing::writeBytes(dir / "fix.ppf", pair.patch.build());

    const ImageFit fit = checkImage(dir / "fix.ppf", dir / "game.bin");
    EXPECT_EQ(fit.size, GetParam().size);
    EXPECT_EQ(fit.block, GetParam().block);
    EXPECT_EQ(fit.data, GetParam().data);
    EXPECT_EQ(fit.fits(), GetParam().fits);
    EXPECT_EQ(fit.problems().empty(), GetParam().fits);
    std::string text;
    for (const auto& line : fit.explanation()) {
        text += line + "\n";
    }
    EXPECT_NE(text.find(GetParam().says), std::string::npos) << text;
    EXPECT_NE(text.find(GetParam().fits ? "The image fits the patch.\n" : "The image does not fit the patch.\n"),
              std::string::npos)
        << text;
}

// GoogleTest builds test names from these, so each must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ImageCheckCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageCheck, UndoDataOfAnInterruptedApplyMakesAMisfit) {
    testing::TempDir dir;
    Pair pair;
    testing::writeBytes(dir / "game.bin", pair.image);
    testing::writeBytes(dir / "fix.ppf", pair.patch.build());
    // The pair itself fits, so this leftover must be the one and only problem reported.
    testing::writeBytes(journalPathFor(dir / "game.bin"), {1});

    const ImageFit fit = checkImage(dir / "fix.ppf", dir / "game.bin");
    EXPECT_FALSE(fit.fits());
    ASSERT_EQ(fit.problems().size(), 1U);
    EXPECT_NE(fit.problems()[0].find("game.bin.tolvane-undo"), std::string::npos) << fit.problems()[0];
}

TEST(ImageCheck, RefusesWhatIsNoUsablePatch) {
    testing::TempDir dir;
    Pair pair;
    testing::writeBytes(dir / "game.bin", pair.image);
    testing::writeBytes(dir / "negative.ppf", PatchBuilder().record(-4, {1, 2}).build());
    Bytes other = pair.patch.build();
    // Copies 5 characters without the string's terminating zero, so just the signature changes.
    std::copy_n("PPF40", 5, other.begin());
    testing::writeBytes(dir / "ppf40.ppf", other);

    EXPECT_THROW(checkImage(dir / "negative.ppf", dir / "game.bin"), EngineError);
    try {
        checkImage(dir / "ppf40.ppf", dir / "game.bin");
        FAIL() << "a patch of no known version was accepted";
    } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("is not a PPF patch: it begins with \"PPF40\""), std::string::npos)
            << e.what();
    }
}

}  // namespace
}  // namespace tolvane::engine
