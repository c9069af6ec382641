// IPS: the undo keeps the source's records in order with the original's bytes; the reference applier turns the
// patched file back into the original for growth, truncation, overlaps and runs, and the refusals write nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>

#include "engine/io/Error.h"
#include "engine/ips/IpsOps.h"
#include "support/ReferencePatches.h"
#include "support/TestFiles.h"
#include "support/UndoRun.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;
using testing::IpsBuilder;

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

// The reference applier's result is the yardstick for both the undo and the engine's own apply, so
// an error in one engine part cannot hide an error in another.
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
    // The undo is applied to the reference's patched file rather than the engine's, and must
    // restore the length as well as the bytes.
    EXPECT_EQ(testing::applyIpsReference(undo, patched), original);
    for (const UndoPiece& piece : log.pieces) {
        EXPECT_NE(piece.offset, static_cast<std::int64_t>(kEof));
        // An IPS record has a 16-bit length, and length 0 marks a run, so a piece must hold 1 to
        // 65535 bytes.
        EXPECT_LE(piece.length, 65535);
        EXPECT_GT(piece.length, 0);
    }

    NoProgress progress;
    applyIps({dir / "game.nes", dir / "hack.ips", dir / "patched.nes", false}, progress);
    EXPECT_EQ(testing::readBytes(dir / "patched.nes"), patched);
    const VerifyResult verified = verifyIps(dir / "hack.ips", dir / "undo.ips", dir / "game.nes");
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

// The record writes 62 to 65 of a 64-byte file. Only 62 and 63 have original bytes to put back;
// the truncation size 64 removes the other two.
TEST(IpsUndo, GrowthIsCutBackByTheTruncationSize) {
    testing::TempDir dir;
    const Bytes original = testing::randomBytes(64, 7);
    testing::writeBytes(dir / "game.nes", original);
    testing::writeBytes(dir / "hack.ips", IpsBuilder().record(62, {1, 2, 3, 4}).build());
    testing::runUndo(writeIpsUndo, dir / "hack.ips", dir / "game.nes", dir / "undo.ips");
    EXPECT_EQ(testing::readBytes(dir / "undo.ips"), IpsBuilder().record(62, {original[62], original[63]}).build(64));
}

// Holds only the size of the original; the test makes the bytes when it runs.
struct IpsRefusal {
    const char* name;
    std::size_t originalSize;
    Bytes patch;
};

void PrintTo(const IpsRefusal& c, std::ostream* os) {
    *os << c.name;
}

const std::uint32_t k16MiB = std::uint32_t{1} << 24;

// IPS offsets and truncation sizes have 24 bits. The first case loses 70001 bytes from 16 MiB - 1
// on; one record takes 65535, and the other 4466 start past the last offset. The second grows the
// file by 4 bytes, and its old size, 16 MiB + 5, does not fit.
const IpsRefusal kRefusals[] = {
    // The undo would need a tail record at 16 MiB or more.
    {"ALostTailPast16MiB", k16MiB + 70000, IpsBuilder().record(0, {1}).build(k16MiB - 1)},
    // Growth of a file of 16 MiB or more: no truncation size can say it.
    {"GrowthOfAFileOf16MiB", k16MiB + 5, IpsBuilder().record(k16MiB - 1, testing::randomBytes(10, 1)).build()},
};

class IpsUndoRefusal : public ::testing::TestWithParam<IpsRefusal> {};

TEST_P(IpsUndoRefusal, WritesNothing) {
    testing::TempDir dir;
    testing::writeBytes(dir / "game.bin", testing::randomBytes(GetParam().originalSize, 2));
    testing::writeBytes(dir / "hack.ips", GetParam().patch);
    try {
        testing::runUndo(writeIpsUndo, dir / "hack.ips", dir / "game.bin", dir / "undo.ips");
        FAIL() << "no refusal";
    } catch (const EngineError& e) {
        // The message must name the limit, so that a refusal for some other reason does not pass.
        EXPECT_NE(std::string(e.what()).find("16 MiB"), std::string::npos) << e.what();
    }
    // Neither an undo file nor a temporary one may remain beside the two inputs.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"game.bin", "hack.ips"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, IpsUndoRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::engine
