// `verify`: a reverse patch made by the engine passes; any single byte that keeps it from restoring the image,
// or from being the source's reverse, is caught and named.

#include <gtest/gtest.h>

#include <functional>

#include "engine/ppfops/Reverse.h"
#include "engine/ppfops/Verify.h"
#include "support/ReverseJob.h"
#include "support/TestFiles.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;
using testing::PatchBuilder;

constexpr std::size_t kImageSize = std::size_t{64} * 1024;
// Records begin at byte 1084, after 56 bytes of header, the four-byte image size and the 1024-byte
// check block. Each record opens with a four-byte offset and a length byte, so the first data byte
// is at 1089.
constexpr std::size_t kFirstData = 1084 + 5;  // the first record's data in the patch

class VerifyTest : public ::testing::Test {
public:
    void SetUp() override {
        m_image = testing::randomBytes(kImageSize, 11);
        // The second record is empty, the third runs from 0x9300 into the range the check block is
        // taken from (0x9320 on), and the fourth starts two bytes before the image's end, so
        // applying it grows the image to 65538 bytes.
        m_builder.imageSize(kImageSize).record(0x100, testing::randomBytes(30, 1)).record(0x200, {});
        m_builder.record(0x9300, testing::randomBytes(100, 2)).record(kImageSize - 2, {1, 2, 3, 4});
        m_builder.trailer("about this patch");
        testing::writeBytes(m_dir / "game.bin", m_image);
        testing::writeBytes(m_dir / "fix.ppf", m_builder.build());
        NoProgress progress;
        testing::reverseAsPpf20({m_dir / "fix.ppf", m_dir / "game.bin", m_dir / "fix-rev.ppf", std::nullopt}, progress);
        m_reverse = testing::readBytes(m_dir / "fix-rev.ppf");
    }

    // Writes the bytes under a name of their own, so fix-rev.ppf stays as the engine made it, and
    // checks them against the unpatched image.
    PpfVerifyResult verify(const Bytes& reverse) {
        testing::writeBytes(m_dir / "changed-rev.ppf", reverse);
        return verifyReverse(m_dir / "fix.ppf", m_dir / "changed-rev.ppf", m_dir / "game.bin");
    }

    testing::TempDir m_dir;
    Bytes m_image;
    PatchBuilder m_builder;
    Bytes m_reverse;
};

TEST_F(VerifyTest, TheEnginesReversePatchPasses) {
    const PpfVerifyResult result = verify(m_reverse);
    EXPECT_TRUE(result.undoes) << result.difference;
    EXPECT_TRUE(result.notes.empty());
    // The empty record is counted too, though it adds nothing to the 134 data bytes.
    EXPECT_EQ(result.records, 4);
    EXPECT_EQ(result.dataBytes, 30 + 100 + 4);
}

TEST_F(VerifyTest, AHeaderLeftDescribingTheUnpatchedImagePassesWithANote) {
    // Another tool may copy the size and check block unchanged; the records still restore the image.
    Bytes reverse = m_reverse;
    const Bytes source = m_builder.build();
    std::copy(source.begin() + 56, source.begin() + 1084, reverse.begin() + 56);
    // Guards the test itself: had the copied header been the same as the reverse's own, the note
    // below would prove nothing.
    ASSERT_NE(reverse, m_reverse);
    const PpfVerifyResult result = verify(reverse);
    EXPECT_TRUE(result.undoes) << result.difference;
    ASSERT_EQ(result.notes.size(), 1U);
}

TEST_F(VerifyTest, TheSourcePatchedImageIsNotTheOneToVerifyAgainst) {
    testing::writeBytes(m_dir / "patched.bin", testing::applyPatch(m_image, m_builder.build()));
    // The reverse holds the bytes from before the patch, but this image already holds the patch's
    // own 30 bytes at 0x100, so the very first record disagrees.
    const PpfVerifyResult result = verifyReverse(m_dir / "fix.ppf", m_dir / "fix-rev.ppf", m_dir / "patched.bin");
    EXPECT_FALSE(result.undoes);
    EXPECT_NE(result.difference.find("Record 1 at position 1085"), std::string::npos) << result.difference;
}

struct Spoil {
    const char* name;
    std::function<void(Bytes&)> change;
    const char* says;
};

void PrintTo(const Spoil& s, std::ostream* os) {
    *os << s.name;
}

// Offsets into the reverse follow the records built in SetUp: the third record's data starts at
// 1089 + 30 + 5 + 5 = 1129, the fourth's at 1129 + 100 + 5 = 1234. Messages give a record's
// position counted from 1 and its byte offset from 0. A change to SetUp's records moves these
// numbers.
const Spoil kSpoils[] = {
    {"DataByteOfTheFirstRecord", [](Bytes& r) { r[kFirstData + 7] ^= 0x01; },
     "Record 1 at position 1085 (byte offset 1084), byte 8 of 30"},
    {"DataByteOfTheThirdRecord", [](Bytes& r) { r[kFirstData + 30 + 5 + 5 + 99] ^= 0x80; },
     "Record 3 at position 1125 (byte offset 1124), byte 100 of 100"},
    {"ZeroPastTheImagesEnd", [](Bytes& r) { r[kFirstData + 30 + 5 + 5 + 100 + 5 + 3] = 9; },
     "Record 4 at position 1230 (byte offset 1229), byte 4 of 4: the reverse patch writes 0x09 at image offset 65537, "
     "but the image holds 0x00 there"},
    {"TargetOffset", [](Bytes& r) { r[1084] ^= 0x01; }, "Record 1 at position 1085 (byte offset 1084): the source"},
    {"Stamp", [](Bytes& r) { r[49] = 'x'; }, "does not carry the stamp \"*UNDO*\""},
    {"EncodingByte", [](Bytes& r) { r[5] = 2; }, "at byte offset 5 (the encoding byte)"},
    {"ByteFiftyFiveAfterTheStamp", [](Bytes& r) { r[55] ^= 1; }, "at byte offset 55 (the description)"},
    {"ImageSizeField", [](Bytes& r) { r[57] ^= 1; }, "names an image of"},
    {"CheckBlockByte", [](Bytes& r) { r[60 + 1000] ^= 1; }, "check block differs at byte offset 1060"},
    {"TrailingBlock", [](Bytes& r) { r[r.size() - 10] ^= 1; }, "The trailing description blocks differ"},
    {"OneByteLonger", [](Bytes& r) { r.insert(r.begin() + 1084, 0); }, "bytes long and the source patch"},
};

class VerifySpoils : public VerifyTest, public ::testing::WithParamInterface<Spoil> {};

TEST_P(VerifySpoils, FirstDifferenceIsNamed) {
    Bytes reverse = m_reverse;
    // The change is made to a copy of a reverse that passes, so the one spoiled place is all that
    // can make verify fail.
    GetParam().change(reverse);
    const PpfVerifyResult result = verify(reverse);
    EXPECT_FALSE(result.undoes);
    EXPECT_NE(result.difference.find(GetParam().says), std::string::npos) << result.difference;
}

// GoogleTest builds test names from these, so a row's name must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, VerifySpoils, ::testing::ValuesIn(kSpoils),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::engine
