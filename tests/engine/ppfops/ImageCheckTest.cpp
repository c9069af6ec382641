// Whether an image fits a patch: size, check block and the patch's data, each judged on its own.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <tuple>

#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/ops/ApplyJournal.h"
#include "engine/ppfops/ImageCheck.h"
#include "engine/ppfops/Reverse.h"
#include "support/TestFiles.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;
using testing::PatchBuilder;

// Large enough for both check blocks, 0x80A0..0x849F and 0x9320..0x971F, and for the last record
// of ppf30For, which ends before 0xA010. With a smaller image the iterators there would run past
// the end.
constexpr std::size_t kImageSize = std::size_t{64} * 1024;
constexpr std::size_t kBlockAt = 0x9320;

// Where the image ends inside the block or before it, the rest stays zero: an image of 0x9320 +
// 100 bytes gives those 100 and then 924 zeros. The loop tests the index before it reads, so a
// short image is fine.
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

    // Size and block are taken from the image as it is now, so a case that changes the image
    // afterwards makes them disagree. Two of the records carry data, 40 + 255 = 295 bytes, and
    // they stay clear of the check block, so applying the patch leaves the block matching. They
    // fill bytes 1084..1393 of the patch; a record that a case adds starts at 1394.
    Pair() {
        patch.imageSize(kImageSize).checkBlock(blockOf(image));
        patch.record(0x100, testing::randomBytes(40, 1))
            .record(0x2000, {})
            .record(0x3000, testing::randomBytes(255, 2));
    }
    // Builds the patch as it stands at the call, so a case has to add its records first, or the
    // image will lack them.
    void patchImage() { image = testing::applyPatch(image, patch.build()); }
};

using Size = ImageFit::Size;
using Block = ImageFit::Block;
using Data = ImageFit::Data;
using Undo = ImageFit::Undo;

// What the check makes of a case: each comparison's verdict, and whether the image fits.
struct Verdict {
    Size size;
    Block block;
    Data data;
    Undo undo;
    // Stated apart from the four verdicts, so that the rule joining them is tested too: a size
    // that is not named or a blank block does not stop an image from fitting, while a differing
    // block or patched data does.
    bool fits;
};

struct CheckCase {
    const char* name;
    std::function<void(Pair&)> make;
    Verdict verdict;
    const char* says;  // part of the explanation
};

// The fit that a reversal's walk hands its checker, with its batches, on the same files.
ImageFit fitBesideReversal(const testing::TempDir& dir, const std::string& patch, const std::string& image) {
    ReverseJob job{dir / patch, dir / image, dir / "reverse.ppf", std::nullopt};
    job.check = ImageCheckWhen::Beside;
    NoProgress progress;
    const ReverseResult result = reversePatch(job, progress);
    // The reversal is expected to write its patch even when the image does not fit, since the
    // misfit cases come through here too.
    EXPECT_TRUE(result.written);
    return result.fit.value();
}

// Each line gets a newline, so an expected part that ends in one also proves that the
// explanation's line stops there.
std::string explanationOf(const ImageFit& fit) {
    std::string text;
    for (const auto& line : fit.explanation()) {
        text += line + "\n";
    }
    return text;
}

// Checks game.bin against fix.ppf in `dir`, alone and beside a reversal: the verdict, the explanation's parts and
// its last line.
void expectJudged(const testing::TempDir& dir, const Verdict& expected, const std::vector<const char*>& says) {
    const ImageFit fit = checkImage(dir / "fix.ppf", dir / "game.bin");
    const std::string text = explanationOf(fit);
    EXPECT_EQ(fit.size, expected.size) << text;
    EXPECT_EQ(fit.block, expected.block) << text;
    EXPECT_EQ(fit.data, expected.data) << text;
    EXPECT_EQ(fit.undo, expected.undo) << text;
    EXPECT_EQ(fit.fits(), expected.fits) << text;
    // Problems must be listed exactly when the image does not fit, so the list and fits() cannot
    // drift apart.
    EXPECT_EQ(fit.problems().empty(), expected.fits) << text;
    for (const char* part : says) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n---\n" << text;
    }
    EXPECT_NE(text.find(expected.fits ? "The image fits the patch.\n" : "The image does not fit the patch.\n"),
              std::string::npos)
        << text;
    // Comes after the check alone, as it leaves reverse.ppf in the directory. The two fits are
    // compared as whole values, not just by the verdicts tested above.
    const ImageFit beside = fitBesideReversal(dir, "fix.ppf", "game.bin");
    EXPECT_EQ(beside, fit) << explanationOf(beside);
}

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

// Adds to the pair's records one whose single byte the image holds already, and three it does not hold, so that
// the patch's data bytes come to `total`.
void addChanceMatch(Pair& p, std::size_t total) {
    // Takes off the pair's 295 bytes and the one that matches. For 1000 this leaves 704, split
    // into 255 + 255 + 194; for 1001 the last part is 195. A record holds at most 255 bytes, so
    // `total` has to lie in 807..1061 for the last part to be a record with data.
    const std::size_t unmatched = total - 295 - 1;
    // The targets lie far enough apart that no two records overlap. With the pair's two there are
    // six records with data, the number in the messages.
    p.patch.record(0x6000, testing::randomBytes(255, 20))
        .record(0x6400, testing::randomBytes(255, 21))
        .record(0x6800, testing::randomBytes(unmatched - 510, 22))
        .record(0x5000, {p.image[0x5000]});
}

// A case starts from a new Pair, which fits if left alone. These are PPF 2.0 patches, so the undo
// verdict is NoUndoData throughout.
const CheckCase kCases[] = {
    {"RightImage",
     [](Pair&) {},
     {Size::Same, Block::Same, Data::NotPatched, Undo::NoUndoData, true},
     "the patch has not been applied to it"},
    {"PatchedImage",
     [](Pair& p) { p.patchImage(); },
     {Size::Same, Block::Same, Data::Patched, Undo::NoUndoData, false},
     "the patch has been applied to it already"},
    {"PartlyPatchedImage",
     [](Pair& p) { std::copy_n(p.patch.records()[0].data.begin(), 40, p.image.begin() + 0x100); },
     {Size::Same, Block::Same, Data::PartlyPatched, Undo::NoUndoData, false},
     "at 1 of its 2 records with data (the first at position 1085"},
    {"ACoincidenceDoesNotCount",
     [](Pair& p) {
         // One byte that a record writes is there already: too little to mean anything beside the 1570 that are not.
         for (std::int32_t i = 0; i < 5; ++i) {
             // Targets 0x6000, 0x6400 and so on to 0x7000, clear of one another. Five records of
             // 260 bytes move the next one from byte 1394 to 2694, which the explanation gives as
             // position 2695.
             p.patch.record(0x6000 + 0x400 * i, testing::randomBytes(255, 10 + i));
         }
         // One byte of 1571 is less than a thousandth, so the match is mentioned but does not
         // change the verdict.
         p.patch.record(0x5000, {p.image[0x5000]});
     },
     {Size::Same, Block::Same, Data::NotPatched, Undo::NoUndoData, true},
     "at only 1 of its 8 records with data (1 byte, the first at position 2695"},
    // The rule's edge: a record whose data is there already counts once it makes up a thousandth of the data
    // bytes or more. The pair's 295 data bytes, one that matches, and unmatched records up to 1000 or 1001.
    {"AMatchOfAThousandthCounts",
     [](Pair& p) { addChanceMatch(p, 1000); },
     {Size::Same, Block::Same, Data::PartlyPatched, Undo::NoUndoData, false},
     "already holds the patch's data at 1 of its 6 records"},
    {"AMatchOfLessThanAThousandthDoesNotCount",
     [](Pair& p) { addChanceMatch(p, 1001); },
     {Size::Same, Block::Same, Data::NotPatched, Undo::NoUndoData, true},
     "at only 1 of its 6 records with data (1 byte"},
    {"DifferentImage",
     [](Pair& p) { p.image = testing::randomBytes(kImageSize, 8); },
     {Size::Same, Block::Differs, Data::NotPatched, Undo::NoUndoData, false},
     "differs from the image's 1024 bytes at offset 0x9320"},
    {"OneByteOfTheBlockDiffers",
     [](Pair& p) { p.image[kBlockAt + 1000] ^= 1; },
     {Size::Same, Block::Differs, Data::NotPatched, Undo::NoUndoData, false},
     "in 1 byte, the first at image offset 0x9708"},
    {"ShortImage",
     [](Pair& p) { p.image.resize(60000); },
     {Size::ImageShorter, Block::Same, Data::NotPatched, Undo::NoUndoData, false},
     "but this image has 60000 bytes (5536 fewer)"},
    {"ImageEndsInsideTheBlock",
     [](Pair& p) { p.image.resize(kBlockAt + 100); },
     {Size::ImageShorter, Block::Differs, Data::NotPatched, Undo::NoUndoData, false},
     "the first at image offset 0x9384"},
    {"LongImage",
     [](Pair& p) { p.image.resize(kImageSize + 2352, 0); },
     {Size::ImageLonger, Block::Same, Data::NotPatched, Undo::NoUndoData, false},
     "(2352 more)"},
    {"SizeNotNamed",
     [](Pair& p) { p.patch.imageSize(0); },
     {Size::NotNamed, Block::Same, Data::NotPatched, Undo::NoUndoData, true},
     "the patch names none"},
    {"BlankCheckBlock",
     [](Pair& p) { p.patch.checkBlock(Bytes(1024, 0)); },
     {Size::Same, Block::Blank, Data::NotPatched, Undo::NoUndoData, true},
     "is all zeros"},
    {"PatchForAnImageEndingInsideTheBlock",
     [](Pair& p) {
         // Only the 100 bytes the smaller image has are compared; the maker may leave anything behind them.
         p.image.resize(kBlockAt + 100);
         Bytes block = blockOf(p.image);
         // Replaces the 924 zeros that blockOf left, so that a comparison running on past the
         // image's end would find a difference even if it took missing bytes for zeros.
         std::fill(block.begin() + 100, block.end(), 0xEE);
         // The size field has to name the shortened size, as that limits the comparison to 100
         // bytes. The same short image under a patch that names 65536 bytes is the misfit
         // ImageEndsInsideTheBlock.
         p.patch = PatchBuilder().imageSize(kBlockAt + 100).checkBlock(block).record(0x10, {1, 2, 3});
     },
     {Size::Same, Block::Same, Data::NotPatched, Undo::NoUndoData, true},
     "the image's 100 bytes at offset 0x9320 (the image the patch names ends there)"},
    {"PatchForAnImageEndingBeforeTheBlock",
     [](Pair& p) {
         p.image.resize(0x1000);
         // The block is random, so that comparing it with zeros or other bytes would show a
         // difference instead of passing by chance.
         p.patch = PatchBuilder().imageSize(0x1000).checkBlock(testing::randomBytes(1024, 3)).record(0x10, {1});
     },
     {Size::Same, Block::OutsideImage, Data::NotPatched, Undo::NoUndoData, true},
     "so the block holds no image bytes"},
    {"OnlyEmptyRecords",
     [](Pair& p) { p.patch = PatchBuilder().imageSize(kImageSize).checkBlock(blockOf(p.image)).record(5, {}); },
     {Size::Same, Block::Same, Data::NoData, Undo::NoUndoData, true},
     "no record carries data"},
    {"OverlappingRecordsOnAPatchedImage",
     [](Pair& p) {
         // The second record rewrites most of the first, so only the exact result can say "patched".
         p.patch.record(0x100 + 10, testing::randomBytes(60, 4));
         // Has to follow the added record. The first record writes 0x100..0x127 and the added one
         // 0x10A..0x145, so 30 of the first one's 40 bytes are overwritten, and judging each
         // record alone would call the image partly patched.
         p.patchImage();
     },
     {Size::Same, Block::Same, Data::Patched, Undo::NoUndoData, false},
     "only the last of them counts"},
    {"OverlappingRecordsOnAnImageHalfWayThere",
     [](Pair& p) {
         const Bytes later = testing::randomBytes(60, 4);
         p.patch.record(0x100 + 10, later);
         // The image gets the second record's bytes only. The first record's ten bytes at
         // 0x100..0x109 are still the old ones, and they tell this image from a patched one.
         std::copy(later.begin(), later.end(), p.image.begin() + 0x100 + 10);
     },
     {Size::Same, Block::Same, Data::PartlyPatched, Undo::NoUndoData, false},
     "partly patched"},
    {"PatchThatGrowsTheImageOnAPatchedImage",
     [](Pair& p) {
         p.patch.record(kImageSize + 100, {9, 9, 9});
         // The added record ends at 65536 + 103 = 65639, so the patched image is longer than the
         // 65536 bytes the patch names: ImageLonger and Patched go together here.
         p.patchImage();
     },
     {Size::ImageLonger, Block::Same, Data::Patched, Undo::NoUndoData, false},
     "applied to it already"},
    {"PatchThatGrowsTheImageOnTheRightImage",
     [](Pair& p) {
         // The target lies 100 bytes past the image's end, where there is nothing to compare, and
         // the size still agrees with the field.
         p.patch.record(kImageSize + 100, {9, 9, 9});
     },
     {Size::Same, Block::Same, Data::NotPatched, Undo::NoUndoData, true},
     "The image fits the patch."},
};

class ImageCheckCases : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ImageCheckCases, JudgesEachComparison) {
    testing::TempDir dir;
    Pair pair;
    // Comes before both writes. The patch is built only when it is written, so the records and
    // fields that the case changed are in it.
    GetParam().make(pair);
    testing::writeBytes(dir / "game.bin", pair.image);
    testing::writeBytes(dir / "fix.ppf", pair.patch.build());

    expectJudged(dir, GetParam().verdict, {GetParam().says});
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageCheckCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The other versions: no size field, a check block only where PPF 3.0's flag says so, at the offset its image
// type names, and PPF 3.0's undo bytes held against the image too.
constexpr std::size_t kGiBlockAt = 0x80A0;

// Unlike blockOf, this does not look for the image's end: `at` + 1024 must lie within it. The rows
// that shorten the image do so after the patch has been made.
Bytes blockAt(const Bytes& image, std::size_t at) {
    return Bytes(image.begin() + static_cast<std::ptrdiff_t>(at),
                 image.begin() + static_cast<std::ptrdiff_t>(at + 1024));
}

// Three records as a PPF 3.0 maker writes them, their undo bytes taken from `image`.
PatchBuilder ppf30For(const Bytes& image, std::uint8_t type, std::uint8_t blockCheck, std::uint8_t undo) {
    PatchBuilder patch = PatchBuilder::ppf30(type, blockCheck, undo);
    if (blockCheck != 0) {
        // Type 0 takes the block from 0x9320 and another type from 0x80A0, as the row with type 7
        // expects of the check. A blockCheck of 2 brings a block just as 1 does.
        patch.checkBlock(blockAt(image, type == 0 ? kBlockAt : kGiBlockAt));
    }
    // The three targets stay clear of both check blocks, so an image with the patch applied still
    // matches its block.
    for (const auto& [target, length, seed] : {std::tuple{0x100, 40, 1}, {0x3000, 255, 2}, {0xA000, 16, 3}}) {
        const auto from = image.begin() + target;
        // With undo bytes and no check block, the records take 9 + 2 * 40, 9 + 2 * 255 and 9 + 2 *
        // 16 bytes from byte 60 on. The second thus starts at byte 149 and the third at 668, the
        // offsets that the undo messages name.
        patch.record(target, testing::randomBytes(static_cast<std::size_t>(length), static_cast<std::uint32_t>(seed)),
                     Bytes(from, from + length));
    }
    return patch;
}

PatchBuilder ppf10For() {
    PatchBuilder patch = PatchBuilder::ppf10();
    // A 56-byte header and records of 45 and 260 bytes end at 361, so the first record that a case
    // adds is at position 362.
    patch.record(0x100, testing::randomBytes(40, 1)).record(0x3000, testing::randomBytes(255, 2));
    return patch;
}

// Records at 0x100 and 0x120 that overlap in 0x120..0x13F, and one apart, whose patch bytes are the image's and
// whose undo bytes are new.
PatchBuilder overlappingUndo(const Bytes& image) {
    PatchBuilder patch = PatchBuilder::ppf30(0, 0, 1);
    const auto at = [&](std::int64_t target, std::size_t length) {
        return Bytes(image.begin() + target, image.begin() + target + static_cast<std::ptrdiff_t>(length));
    };
    // As the patch bytes are the image's own, the given image counts as the patched one, and
    // writing the undo bytes makes the unpatched one. There 0x100..0x11F hold the first record's
    // undo bytes and 0x120..0x15F the second's; the last 32 undo bytes of the first record are
    // overwritten.
    patch.record(0x100, at(0x100, 64), testing::randomBytes(64, 1))
        .record(0x120, at(0x120, 64), testing::randomBytes(64, 2))
        .record(0x3000, at(0x3000, 255), testing::randomBytes(255, 3));
    return patch;
}

// The patch is built from the right image before `spoil` touches that image, so its check block
// and undo bytes keep what the image held.
struct VersionCase {
    const char* name;
    std::function<PatchBuilder(const Bytes& image)> patch;
    std::function<void(Bytes& image, const Bytes& patch)> spoil;  // what happens to the image after the patch was made
    Verdict verdict;
    std::vector<const char*> says;  // parts of the explanation
};

void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.name;
}

void nothing(Bytes&, const Bytes&) {}
void applied(Bytes& image, const Bytes& patch) {
    image = testing::applyPatch(image, patch);
}

// PPF 1.0 and 3.0 have no size field, so the size verdict is NoField throughout and the fit rests
// on the block, the data and the undo bytes. That is why an image cut to 0x1000 bytes still fits
// in Ppf30ImageEndsBeforeTheBlock.
const VersionCase kVersionCases[] = {
    {"Ppf10RightImage",
     [](const Bytes&) { return ppf10For(); },
     nothing,
     {Size::NoField, Block::None, Data::NotPatched, Undo::NoUndoData, true},
     {"Image size: a PPF 1.0 patch has no size field, so it names none; not compared.\n",
      "Check block: a PPF 1.0 patch has none; not compared.\n", "the patch has not been applied to it"}},
    {"Ppf10PatchedImage",
     [](const Bytes&) { return ppf10For(); },
     applied,
     {Size::NoField, Block::None, Data::Patched, Undo::NoUndoData, false},
     {"the patch has been applied to it already"}},
    {"Ppf10CountZeroRecordsMayHaveBeenRuns",
     [](const Bytes&) { return ppf10For().record(0x500, {}).record(0x600, {}); },
     nothing,
     {Size::NoField, Block::None, Data::NotPatched, Undo::NoUndoData, true},
     {"Note: 2 records have a count of 0 (the first at position 362 (byte offset 361))",
      "the PPF 1.0 format text describes a run there"}},
    {"Ppf30BinBlockAt0x9320",
     [](const Bytes& image) { return ppf30For(image, 0, 1, 0); },
     nothing,
     {Size::NoField, Block::Same, Data::NotPatched, Undo::NoUndoData, true},
     {"Image size: a PPF 3.0 patch has no size field",
      "Check block: the patch's copy (header bytes 60..1083) matches the image's 1024 bytes at offset 0x9320.\n"}},
    {"Ppf30GiBlockAt0x80A0",
     [](const Bytes& image) { return ppf30For(image, 1, 1, 0); },
     nothing,
     {Size::NoField, Block::Same, Data::NotPatched, Undo::NoUndoData, true},
     {"matches the image's 1024 bytes at offset 0x80A0.\n"}},
    {"Ppf30GiBlockDiffers",
     [](const Bytes& image) { return ppf30For(image, 1, 1, 0); },
     [](Bytes& image, const Bytes&) { image[kGiBlockAt + 5] ^= 1; },
     {Size::NoField, Block::Differs, Data::NotPatched, Undo::NoUndoData, false},
     {"differs from the image's 1024 bytes at offset 0x80A0 in 1 byte, the first at image offset 0x80A5."}},
    {"Ppf30AnyImageTypeButZeroIsGi",
     [](const Bytes& image) { return ppf30For(image, 7, 1, 0); },
     nothing,
     {Size::NoField, Block::Same, Data::NotPatched, Undo::NoUndoData, true},
     {"at offset 0x80A0.\n"}},
    {"Ppf30BlockFlagOtherThanOneStillMeansABlock",
     [](const Bytes& image) { return ppf30For(image, 0, 2, 0); },
     nothing,
     {Size::NoField, Block::Same, Data::NotPatched, Undo::NoUndoData, true},
     {"at offset 0x9320.\n"}},
    {"Ppf30WithoutBlock",
     [](const Bytes& image) { return ppf30For(image, 1, 0, 0); },
     applied,
     {Size::NoField, Block::None, Data::Patched, Undo::NoUndoData, false},
     {"Check block: the patch carries none (its block check, header byte 57, is 0); not compared.\n"}},
    {"Ppf30ImageEndsBeforeTheBlock",
     [](const Bytes& image) { return ppf30For(image, 1, 1, 0); },
     [](Bytes& image, const Bytes&) { image.resize(0x1000); },
     {Size::NoField, Block::OutsideImage, Data::NotPatched, Undo::NoUndoData, true},
     {"Check block: this image ends before offset 0x80A0, so the block holds no image bytes; not compared."}},
    {"Ppf30UndoOnTheUnpatchedImage",
     [](const Bytes& image) { return ppf30For(image, 0, 0, 1); },
     nothing,
     {Size::NoField, Block::None, Data::NotPatched, Undo::Unpatched, true},
     {"Undo data: the image holds the patch's undo bytes (what the image held before patching) at all of its 3 "
      "records with data: it is in the unpatched state.\n"}},
    {"Ppf30UndoOnThePatchedImage",
     [](const Bytes& image) { return ppf30For(image, 0, 1, 1); },
     applied,
     {Size::NoField, Block::Same, Data::Patched, Undo::Patched, false},
     {"Undo data: the image holds the patch bytes instead of the patch's undo bytes (what the image held before "
      "patching): it is in the patched state.\n"}},
    {"Ppf30UndoOnAPartlyPatchedImage",
     [](const Bytes& image) { return ppf30For(image, 0, 0, 1); },
     [](Bytes& image, const Bytes& patch) {
         // A fully patched copy is made first, and only the second record's 255 bytes are taken
         // from it. The image then holds undo bytes at two records and patch bytes at one.
         const Bytes patched = testing::applyPatch(image, patch);
         std::copy_n(patched.begin() + 0x3000, 255, image.begin() + 0x3000);
     },
     {Size::NoField, Block::None, Data::PartlyPatched, Undo::Partly, false},
     {"Undo data: the image holds the patch's undo bytes (what the image held before patching) at 2 of its 3 "
      "records with data and the patch bytes at the others (the first at position 150 (byte offset 149)): it is "
      "partly patched."}},
    {"Ppf30UndoBytesCatchAnotherImageWithoutABlock",
     // Nothing else tells this image from the right one: there is no size field and no check block.
     [](const Bytes& image) { return ppf30For(image, 0, 0, 1); },
     [](Bytes& image, const Bytes&) { image[0xA000 + 3] ^= 0x40; },
     {Size::NoField, Block::None, Data::NotPatched, Undo::Neither, false},
     {"Undo data: the image holds neither the patch's undo bytes (what the image held before patching) nor its "
      "patch bytes at 1 of its 3 records with data (the first at position 669 (byte offset 668); the undo bytes are "
      "there at 2, the patch bytes at 0): it is not the image the patch was made for"}},
    // A reverse patch of a source whose records overlap: its patch bytes the original's, its undo bytes the
    // source's patch bytes, which the image the source patched holds only where the last record wins.
    {"Ppf30UndoOfOverlappingRecordsOnTheImageTheyLeave",
     overlappingUndo,
     [](Bytes& image, const Bytes& patch) { image = testing::applyPatch(image, patch, true); },
     {Size::NoField, Block::None, Data::NotPatched, Undo::Unpatched, true},
     {"Undo data: the image holds, at every byte its 3 records with data write, what the patch's undo bytes (what "
      "the image held before patching) leave there, the last of overlapping records winning: it is in the "
      "unpatched state.\n"}},
    {"Ppf30UndoOfOverlappingRecordsOnAnotherImage",
     overlappingUndo,
     [](Bytes& image, const Bytes& patch) {
         image = testing::applyPatch(image, patch, true);
         // Byte 0x130 belongs to the first record (0x100..0x13F) and to the second (0x120..0x15F),
         // so one changed byte makes two of the three records fail.
         image[0x130] ^= 0x01;  // in the later record, where it overlaps the first
     },
     {Size::NoField, Block::None, Data::NotPatched, Undo::Neither, false},
     {"Undo data: the image holds neither the patch's undo bytes (what the image held before patching) nor its "
      "patch bytes at 2 of its 3 records with data"}},
};

class VersionCheckCases : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionCheckCases, JudgesEachComparison) {
    const VersionCase& c = GetParam();
    testing::TempDir dir;
    Bytes image = testing::randomBytes(kImageSize, 7);
    const Bytes patch = c.patch(image).build();
    // Has to stand between building the patch and writing the image: earlier, the patch would be
    // made from the spoiled image; later, the file would hold the right one.
    c.spoil(image, patch);
    testing::writeBytes(dir / "game.bin", image);
    testing::writeBytes(dir / "fix.ppf", patch);

    expectJudged(dir, c.verdict, c.says);
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionCheckCases, ::testing::ValuesIn(kVersionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageCheck, RefusesARecordPastTheLargestOffset) {
    testing::TempDir dir;
    testing::writeBytes(dir / "game.bin", testing::randomBytes(4096, 7));
    const std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    // The last byte a file can have is fine; one more is not.
    testing::writeBytes(dir / "edge.ppf", PatchBuilder::ppf30().record(largest - 255, Bytes(255, 1)).build());
    // The target 2^63 - 255 plus 255 bytes comes to 2^63, one more than the sum in edge.ppf. The
    // good record in front takes bytes 60..69, so the message has to name byte 70.
    testing::writeBytes(dir / "past.ppf",
                        PatchBuilder::ppf30().record(0, {1}).record(largest - 254, Bytes(255, 1)).build());
    // The image has only 4096 bytes and nothing at the record's target, which has to count as not
    // patched and not as an error.
    EXPECT_EQ(checkImage(dir / "edge.ppf", dir / "game.bin").data, ImageFit::Data::NotPatched);
    try {
        checkImage(dir / "past.ppf", dir / "game.bin");
        FAIL() << "a record past the largest offset was accepted";
    } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find(quoted(dir / "past.ppf") +
                                             " has a record at position 71 (byte offset 70) whose 255 bytes"),
                  std::string::npos)
            << e.what();
    }
}

TEST(ImageCheck, UndoDataOfAnInterruptedApplyMakesAMisfit) {
    testing::TempDir dir;
    Pair pair;
    testing::writeBytes(dir / "game.bin", pair.image);
    testing::writeBytes(dir / "fix.ppf", pair.patch.build());
    // The pair is left as it fits, so the one problem expected below can come only from this file
    // beside the image.
    testing::writeBytes(journalPathFor(dir / "game.bin"), {1});

    const ImageFit fit = checkImage(dir / "fix.ppf", dir / "game.bin");
    EXPECT_FALSE(fit.fits());
    // An ASSERT, since the next line reads problems()[0] and must not be reached with an empty
    // list.
    ASSERT_EQ(fit.problems().size(), 1U);
    EXPECT_NE(fit.problems()[0].find("game.bin.tolvane-undo"), std::string::npos) << fit.problems()[0];
}

TEST(ImageCheck, RefusesWhatIsNoUsablePatch) {
    testing::TempDir dir;
    Pair pair;
    testing::writeBytes(dir / "game.bin", pair.image);
    testing::writeBytes(dir / "negative.ppf", PatchBuilder().record(-4, {1, 2}).build());
    Bytes other = pair.patch.build();
    // Copies five characters without the literal's closing zero, so the header behind the
    // signature stays as it was.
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
