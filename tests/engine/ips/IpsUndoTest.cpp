// IPS: the undo keeps the source's records in order with the original's bytes; the reference applier turns the
// patched file back into the original for growth, truncation, overlaps and runs, and the refusals write nothing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <ostream>

#include "engine/io/Error.h"
#include "engine/io/ReplacingFile.h"
#include "engine/ips/IpsOps.h"
#include "support/ReferencePatches.h"
#include "support/SameBytes.h"
#include "support/TestFiles.h"
#include "support/UndoRun.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;
using testing::IpsBuilder;
NoProgress quiet;

// The name becomes the test's name; the patch is stored as built bytes, so each case fixes both
// inputs of a round trip.
struct IpsCase {
    const char* name;
    Bytes original;
    Bytes patch;
};

void PrintTo(const IpsCase& c, std::ostream* os) {
    *os << c.name;
}

// Works on its own copy of b. fill_n checks no bounds, so from + count must not exceed b.size();
// the call below clears bytes 100 to 249 of 300.
Bytes withZeros(Bytes b, std::size_t from, std::size_t count) {
    std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(from), count, 0);
    return b;
}

// The ASCII bytes of "EOF", the mark that ends an IPS patch. A record at this offset (4542278)
// would have its offset read as the end of the patch, so no undo piece may start here.
const std::size_t kEof = 0x454F46;

// build(n) adds a truncation size, build() none. In OverlappingRecords the writes cover 10 to 29,
// 15 to 17 and 5 to 16, and the later one wins. ALostTailLongerThanARecord drops 199990 bytes,
// more than three records of 65535 can carry, so its undo needs several tail pieces.
const IpsCase kCases[] = {
    {"OneByte", testing::randomBytes(64, 1), IpsBuilder().record(9, {0xAA}).build()},
    {"NoRecords", testing::randomBytes(64, 1), IpsBuilder().build()},
    {"OverlappingRecords", testing::randomBytes(64, 1),
     IpsBuilder().record(10, testing::randomBytes(20, 2)).record(15, {1, 2, 3}).run(5, 12, 0x77).build()},
    {"ARunOverZeros", withZeros(testing::randomBytes(300, 1), 100, 150), IpsBuilder().run(100, 150, 0xFF).build()},
    {"GrowthAtTheEnd", testing::randomBytes(64, 1), IpsBuilder().record(60, testing::randomBytes(10, 3)).build()},
    {"GrowthPastAGap", testing::randomBytes(64, 1), IpsBuilder().record(100, {5, 6}).build()},
    {"TruncatedByThePatch", testing::randomBytes(200, 1), IpsBuilder().record(3, {9}).build(120)},
    {"TruncatedInsideARecord", testing::randomBytes(200, 1),
     IpsBuilder().record(100, testing::randomBytes(50, 4)).build(110)},
    {"ATruncationSizePastTheEnd", testing::randomBytes(64, 1), IpsBuilder().record(3, {9}).build(80)},
    {"ALostTailLongerThanARecord", testing::randomBytes(200000, 1), IpsBuilder().record(0, {1}).build(10)},
    {"ALostTailStartingAtEofOffset", testing::randomBytes(kEof + 40, 1),
     IpsBuilder().record(kEof - 1, {1}).build(kEof)},
    {"ARecordCoveringEofOffset", testing::randomBytes(kEof + 40, 1),
     IpsBuilder().record(kEof - 2, testing::randomBytes(8, 5)).build()},
    {"EmptyOriginal", Bytes{}, IpsBuilder().record(0, {1, 2, 3}).build()},
    // A file past 16 MiB, as a CD image is: records below it, one reaching across it, no change of size.
    {"AFileLargerThan16MiB", testing::randomBytes((std::size_t{1} << 24) + 5000, 1),
     IpsBuilder().record(7, {1}).record(0xFFFFF0, testing::randomBytes(100, 6)).build()},
};

class IpsRoundTrip : public ::testing::TestWithParam<IpsCase> {};

TEST_P(IpsRoundTrip, TheUndoGivesTheOriginalBack) {
    testing::TempDir dir;
    const Bytes& original = GetParam().original;
    const Bytes& patch = GetParam().patch;
    testing::writeBytes(dir / "game.nes", original);
    testing::writeBytes(dir / "hack.ips", patch);
    const Bytes patched = testing::applyIpsReference(patch, original);

    testing::PieceRecorder log;
    testing::runUndo(writeIpsUndo, dir / "hack.ips", dir / "game.nes", dir / "undo.ips", &log);
    const Bytes undo = testing::readBytes(dir / "undo.ips");
    EXPECT_EQ(testing::applyIpsReference(undo, patched), original);
    for (const UndoPiece& piece : log.pieces) {
        EXPECT_NE(piece.offset, static_cast<std::int64_t>(kEof));
        EXPECT_LE(piece.length, 65535);
        EXPECT_GT(piece.length, 0);
    }

    NoProgress progress;
    applyIps({dir / "game.nes", dir / "hack.ips", dir / "patched.nes", false}, progress);
    EXPECT_EQ(testing::readBytes(dir / "patched.nes"), patched);
    const VerifyResult verified = verifyIps(dir / "hack.ips", dir / "undo.ips", dir / "game.nes", quiet);
    EXPECT_TRUE(verified.undoes) << verified.difference;
}

// GoogleTest needs these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, IpsRoundTrip, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The offsets 40, 30, 2 are deliberately unsorted: an undo that sorted its records would restore
// the same bytes yet fail the comparison.
TEST(IpsUndo, RecordsInTheSourcesOrderWithTheOriginalBytes) {
    testing::TempDir dir;
    Bytes original = testing::randomBytes(64, 7);
    // Gives bytes 30 to 39 one value, so that the undo of the run can itself be a run.
    std::fill_n(original.begin() + 30, 10, 0x11);
    testing::writeBytes(dir / "game.nes", original);
    testing::writeBytes(dir / "hack.ips", IpsBuilder().record(40, {1, 2}).run(30, 10, 0).record(2, {3}).build());
    testing::runUndo(writeIpsUndo, dir / "hack.ips", dir / "game.nes", dir / "undo.ips");
    const Bytes expected =
        IpsBuilder().record(40, {original[40], original[41]}).run(30, 10, 0x11).record(2, {original[2]}).build();
    EXPECT_EQ(testing::readBytes(dir / "undo.ips"), expected);
}

TEST(IpsUndo, GrowthIsCutBackByTheTruncationSize) {
    testing::TempDir dir;
    const Bytes original = testing::randomBytes(64, 7);
    testing::writeBytes(dir / "game.nes", original);
    testing::writeBytes(dir / "hack.ips", IpsBuilder().record(62, {1, 2, 3, 4}).build());
    const UndoResult result = testing::runUndo(writeIpsUndo, dir / "hack.ips", dir / "game.nes", dir / "undo.ips");
    EXPECT_EQ(testing::readBytes(dir / "undo.ips"), IpsBuilder().record(62, {original[62], original[63]}).build(64));
    EXPECT_TRUE(result.notes.empty());
}

// Only a truncation size of 0 can empty the file, and some appliers read that as no truncation at all.
TEST(IpsUndo, AnEmptyOriginalIsCutBackToNothingWithANote) {
    testing::TempDir dir;
    testing::writeBytes(dir / "game.nes", {});
    testing::writeBytes(dir / "hack.ips", IpsBuilder().record(4, {1, 2, 3}).build());
    const UndoResult result = testing::runUndo(writeIpsUndo, dir / "hack.ips", dir / "game.nes", dir / "undo.ips");
    EXPECT_EQ(testing::readBytes(dir / "undo.ips"), IpsBuilder().build(0));
    ASSERT_EQ(result.notes.size(), 1U);
    EXPECT_NE(result.notes[0].find("truncation size is 0"), std::string::npos) << result.notes[0];
    EXPECT_NE(result.notes[0].find("leave the patched file at 7 bytes"), std::string::npos) << result.notes[0];
}

// A source that cuts a file of 16 MiB or more short: the undo puts the lost tail back with records that all start
// below 16 MiB, the last at 0xFFFFFF at the latest, which reaches 0x100FFFE. The original is a sparse file: random
// bytes from a little below the truncation up to `zerosFrom`, zeros elsewhere (where the undo's records are runs).
struct IpsTailCase {
    const char* name;
    std::uint32_t truncation;
    std::int64_t originalSize;
    std::int64_t zerosFrom;
};

void PrintTo(const IpsTailCase& c, std::ostream* os) {
    *os << c.name;
}

const std::uint32_t k16MiB = std::uint32_t{1} << 24;
const std::int64_t kReach = 0xFFFFFF + 65535;

const IpsTailCase kTails[] = {
    {"FromJustBelow16MiBToTheFurthestReach", 0xFFFFF6, kReach, kReach},
    {"FromJustBelow16MiBOneBytePastARecord", 0xFFFFF6, 0xFFFFF6 + 65536, 0xFFFFF6 + 65536},
    {"FromJustBelow16MiBTo16MiB", 0xFFFFF6, 0x1000000, 0x1000000},
    {"FromTheHighestOffset", 0xFFFFFF, kReach, kReach},
    // The second record of the tail would start at 16 MiB exactly.
    {"ACutLandingOn16MiB", 0xFF0001, 0x1000000 + 100, 0x1000000 + 100},
    {"ACutLandingOnTheHighestOffset", 0xFF0000, 0x1000000 + 100, 0x1000000 + 100},
    {"ManyRecordsAcross16MiB", 0xFC0000, kReach, kReach},
    {"ZerosFromTheHighestOffsetOn", 0xFFFFF6, kReach, 0xFFFFFF},
    {"AllZeros", 0xFFFFF6, kReach, 0},
};

class IpsLostTail : public ::testing::TestWithParam<IpsTailCase> {};

TEST_P(IpsLostTail, GoesBackWithRecordsBelow16MiB) {
    const IpsTailCase& c = GetParam();
    testing::TempDir dir;
    {
        const std::int64_t from = std::min<std::int64_t>(c.truncation - 0x100, c.zerosFrom);
        const Bytes written = testing::randomBytes(static_cast<std::size_t>(c.zerosFrom - from), 9);
        const int fd = ::open((dir / "game.bin").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, c.originalSize), 0);
        ASSERT_EQ(::pwrite(fd, written.data(), written.size(), from), static_cast<ssize_t>(written.size()));
        ::close(fd);
    }
    const Bytes original = testing::readBytes(dir / "game.bin");
    const Bytes patch = IpsBuilder().record(0x100, {1, 2}).build(c.truncation);
    testing::writeBytes(dir / "hack.ips", patch);
    const Bytes patched = testing::applyIpsReference(patch, original);
    ASSERT_EQ(patched.size(), c.truncation);

    testing::PieceRecorder log;
    testing::runUndo(writeIpsUndo, dir / "hack.ips", dir / "game.bin", dir / "undo.ips", &log);
    EXPECT_TRUE(
        testing::sameBytes(testing::applyIpsReference(testing::readBytes(dir / "undo.ips"), patched), original));
    for (const UndoPiece& piece : log.pieces) {
        EXPECT_LT(piece.offset, k16MiB);
        EXPECT_LE(piece.length, 65535);
        EXPECT_GT(piece.length, 0);
    }
    const VerifyResult verified = verifyIps(dir / "hack.ips", dir / "undo.ips", dir / "game.bin", quiet);
    EXPECT_TRUE(verified.undoes) << verified.difference;
}

INSTANTIATE_TEST_SUITE_P(Cases, IpsLostTail, ::testing::ValuesIn(kTails),
                         [](const auto& info) { return std::string(info.param.name); });

struct IpsRefusal {
    const char* name;
    std::size_t originalSize;
    Bytes patch;
    std::vector<ByteRange> carried = {};  // the codes reverse --with-edc asks the undo to write back
    const char* says = "16 MiB";          // in the refusal
};

void PrintTo(const IpsRefusal& c, std::ostream* os) {
    *os << c.name;
}

const IpsRefusal kRefusals[] = {
    // The undo would need a tail record at 16 MiB or more.
    {"ALostTailPast16MiB", k16MiB + 70000, IpsBuilder().record(0, {1}).build(k16MiB - 1)},
    // One byte past what a record at the highest offset reaches.
    {"ALostTailOneBytePastTheReach", kReach + 1, IpsBuilder().record(0, {1}).build(0xFFFFF6)},
    // Growth of a file of 16 MiB or more: no truncation size can say it.
    {"GrowthOfAFileOf16MiB", k16MiB + 5, IpsBuilder().record(k16MiB - 1, testing::randomBytes(10, 1)).build()},
    // The codes of a sector the patch writes into run past what a record at the highest offset reaches.
    {"CodesToCarryPastTheReach",
     kReach + 300,
     IpsBuilder().record(k16MiB - 1, testing::randomBytes(10, 1)).build(),
     {{kReach - 100, kReach + 200}},
     "EDC/ECC bytes from offset 16842650 (0x100FF9A) to offset 16842950 (0x10100C6), but IPS offsets stop below 16 "
     "MiB"},
};

class IpsUndoRefusal : public ::testing::TestWithParam<IpsRefusal> {};

TEST_P(IpsUndoRefusal, WritesNothing) {
    testing::TempDir dir;
    testing::writeBytes(dir / "game.bin", testing::randomBytes(GetParam().originalSize, 2));
    testing::writeBytes(dir / "hack.ips", GetParam().patch);
    testing::expectUndoRefused(
        [&] {
            ReplacingFile undo(dir / "undo.ips");
            writeIpsUndo({.patch = dir / "hack.ips", .image = dir / "game.bin", .carried = GetParam().carried}, undo,
                         quiet);
            undo.commit();
        },
        GetParam().says, dir, {"game.bin", "hack.ips"});
}

INSTANTIATE_TEST_SUITE_P(Cases, IpsUndoRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::engine
