// Reversing PPF 1.0 and 3.0 patches: each layout's records, header and trailing block, held to the byte-by-byte
// reference; the reverse patch undoes the source with the model applier and passes verify; damaged patches of
// the new layouts are refused with a message naming the patch and leave nothing behind.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/io/Error.h"
#include "engine/ppfops/Reverse.h"
#include "engine/ppfops/Verify.h"
#include "support/ReferenceReverse.h"
#include "support/ReverseJob.h"
#include "support/SameBytes.h"
#include "support/TestFiles.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;
using testing::PatchBuilder;

constexpr std::int64_t kImageSize = 0xA000;  // reaches past both check-block offsets

struct VersionCase {
    const char* name;
    std::function<PatchBuilder()> make;
    PpfVersion version;
};

void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.name;
}

Bytes bytes(std::size_t count, std::uint32_t seed) {
    return testing::randomBytes(count, seed);
}

// Records that cover the interesting places: both check-block offsets, a record of 255 bytes, an empty one,
// one that reaches past the image's end, and two that overlap.
PatchBuilder& typicalRecords(PatchBuilder& b) {
    return b.record(0x10, bytes(16, 1))
        .record(0x9300, bytes(100, 2))        // over the BIN check block's start
        .record(0x80A0 + 1000, bytes(40, 3))  // over the GI check block's end
        .record(0x200, {})
        .record(0x400, bytes(255, 4))
        .record(0x410, bytes(8, 5))             // overlaps the one before
        .record(kImageSize - 4, bytes(12, 6));  // past the image's end
}

const VersionCase kVersions[] = {
    {"Ppf10",
     [] {
         PatchBuilder b = PatchBuilder::ppf10();
         return typicalRecords(b);
     },
     PpfVersion::Ppf10},
    {"Ppf10OneRecord", [] { return PatchBuilder::ppf10().record(5, {9}); }, PpfVersion::Ppf10},
    {"Ppf20",
     [] {
         PatchBuilder b;
         b.imageSize(kImageSize);
         return typicalRecords(b).trailer("t");
     },
     PpfVersion::Ppf20},
    {"Ppf30Plain",
     [] {
         PatchBuilder b = PatchBuilder::ppf30();
         return typicalRecords(b);
     },
     PpfVersion::Ppf30},
    {"Ppf30BinBlock",
     [] {
         PatchBuilder b = PatchBuilder::ppf30(0, 1);
         b.checkBlock(bytes(1024, 7));
         return typicalRecords(b);
     },
     PpfVersion::Ppf30},
    {"Ppf30GiBlock",
     [] {
         PatchBuilder b = PatchBuilder::ppf30(1, 1);
         b.checkBlock(bytes(1024, 8));
         return typicalRecords(b);
     },
     PpfVersion::Ppf30},
    {"Ppf30Undo",
     [] {
         PatchBuilder b = PatchBuilder::ppf30(0, 0, 1);
         return b.record(0x20, bytes(10, 9), bytes(10, 10)).record(0x9320, bytes(255, 11), bytes(255, 12));
     },
     PpfVersion::Ppf30},
    {"Ppf30UndoBlockTrailer",
     [] {
         PatchBuilder b = PatchBuilder::ppf30(0, 1, 1);
         b.checkBlock(bytes(1024, 13));
         return b.record(0x9330, bytes(20, 14), bytes(20, 15)).record(0x40, {}).trailer("made for a test\r\n");
     },
     PpfVersion::Ppf30},
    {"Ppf30Trailer",
     [] {
         PatchBuilder b = PatchBuilder::ppf30();
         return typicalRecords(b).trailer("about it");
     },
     PpfVersion::Ppf30},
    // Flag bytes other than 0 and 1 count as set, as most appliers read them.
    {"Ppf30FlagsOfTwo",
     [] {
         PatchBuilder b = PatchBuilder::ppf30(2, 2, 2);
         return b.record(0x80A0, bytes(30, 16), bytes(30, 17));
     },
     PpfVersion::Ppf30},
};

class ReverseVersions : public ::testing::TestWithParam<VersionCase> {
protected:
    ReverseJob job(bool debug = false) const { return testing::reverseJob(m_dir, debug); }

    testing::TempDir m_dir;
    Bytes m_image = bytes(static_cast<std::size_t>(kImageSize), 99);
};

TEST_P(ReverseVersions, ReversesLikeTheReferenceAndUndoesTheSource) {
    const Bytes patch = GetParam().make().build();
    testing::writeBytes(m_dir / "fix.ppf", patch);
    testing::writeBytes(m_dir / "game.bin", m_image);
    NoProgress progress;
    const ReverseSummary summary = reversePatch(job(true), progress).summary;
    EXPECT_EQ(summary.version, GetParam().version);
    const Bytes reverse = testing::readBytes(m_dir / "fix-rev.ppf");

    const std::optional<Bytes> expected = testing::referenceReverseAny(patch, m_image);
    ASSERT_TRUE(expected);
    EXPECT_TRUE(testing::sameBytes(reverse, *expected));
    EXPECT_EQ(std::string(reverse.begin() + 49, reverse.begin() + 55), "*UNDO*");
    EXPECT_EQ(reverse[55], patch[55]);

    // The round trip with the model applier: original -> patched -> reverse -> original (grown bytes as zeros).
    const Bytes patched = testing::applyPatch(m_image, patch);
    Bytes original = m_image;
    original.resize(patched.size(), 0);
    EXPECT_TRUE(testing::sameBytes(testing::applyPatch(patched, reverse), original));
    if (GetParam().make().hasUndo()) {
        // Undoing the reverse patch applies the source again.
        EXPECT_TRUE(testing::sameBytes(testing::applyPatch(original, reverse, true), patched));
    }

    const PpfVerifyResult verdict = verifyReverse(m_dir / "fix.ppf", m_dir / "fix-rev.ppf", m_dir / "game.bin");
    EXPECT_TRUE(verdict.undoes) << verdict.difference;
    EXPECT_TRUE(verdict.notes.empty());

    const std::string log = testing::readText(m_dir / "fix-rev-debug.txt");
    EXPECT_EQ(log.rfind(std::string(kDebugLogHeader) + "\r\n", 0), 0U);
    EXPECT_EQ(static_cast<std::int64_t>(std::count(log.begin(), log.end(), '\n')), summary.records + 1);
}

TEST_P(ReverseVersions, VerifyCatchesAChangedByteInEveryPartOfTheRecords) {
    const Bytes patch = GetParam().make().build();
    testing::writeBytes(m_dir / "fix.ppf", patch);
    testing::writeBytes(m_dir / "game.bin", m_image);
    NoProgress progress;
    reversePatch(job(), progress);
    const Bytes reverse = testing::readBytes(m_dir / "fix-rev.ppf");
    // Every byte from the header's end on, except the trailing block's text which only has to match itself:
    // a change anywhere must be caught.
    const std::int64_t start = patch[4] == '1' ? 56 : patch[4] == '3' && patch[57] == 0 ? 60 : 1084;
    for (std::int64_t at = start; at < static_cast<std::int64_t>(reverse.size()); at += 7) {
        Bytes changed = reverse;
        changed[static_cast<std::size_t>(at)] ^= 0x5A;
        testing::writeBytes(m_dir / "changed.ppf", changed);
        const PpfVerifyResult verdict = verifyReverse(m_dir / "fix.ppf", m_dir / "changed.ppf", m_dir / "game.bin");
        EXPECT_FALSE(verdict.undoes && verdict.notes.empty()) << "a change at offset " << at << " went unseen";
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, ReverseVersions, ::testing::ValuesIn(kVersions),
                         [](const auto& info) { return std::string(info.param.name); });

// Offsets of 2^32 and more reach past what 4-byte offsets can name; they read as zeros past a small image, and
// the reverse patch carries them unchanged.
TEST(ReverseVersionsLarge, EightByteOffsetsBeyondFourGibibytes) {
    testing::TempDir dir;
    const Bytes patch = PatchBuilder::ppf30().record(0x100000000LL, {1, 2, 3}).record(7, {4}).build();
    const Bytes image = bytes(64, 5);
    testing::writeBytes(dir / "fix.ppf", patch);
    testing::writeBytes(dir / "game.bin", image);
    NoProgress progress;
    reversePatch({dir / "fix.ppf", dir / "game.bin", dir / "fix-rev.ppf", std::nullopt}, progress);
    const Bytes reverse = testing::readBytes(dir / "fix-rev.ppf");
    EXPECT_TRUE(testing::sameBytes(reverse, *testing::referenceReverseAny(patch, image)));
    EXPECT_EQ(Bytes(reverse.begin() + 60 + 9, reverse.begin() + 60 + 12), (Bytes{0, 0, 0}));
    EXPECT_EQ(reverse[60 + 12 + 9], image[7]);
}

}  // namespace
}  // namespace tolvane::engine
