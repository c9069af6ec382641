// BPS: undo patches that the reference applier turns back into the original, for every kind of action, and the
// refusals that write nothing.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "engine/bps/BpsOps.h"
#include "engine/io/Error.h"
#include "support/ReferencePatches.h"
#include "support/TestFiles.h"
#include "support/UndoRun.h"

namespace tolvane::engine {
namespace {

using testing::BpsBuilder;
using testing::Bytes;

// The patch is built from the original by a function because its copies, sizes and checksums
// depend on the original's bytes, which are only generated when the test runs.
struct BpsCase {
    const char* name;
    std::size_t originalSize;
    std::function<Bytes(const Bytes& original)> patch;
};

// GoogleTest finds this by argument type and prints the name; without it a failure would show the
// struct's raw bytes.
void PrintTo(const BpsCase& c, std::ostream* os) {
    *os << c.name;
}

// Overwrites bytes from the given position in a copy, leaving the caller's bytes alone. It never
// lengthens them, so the position plus the size of what is put must not pass the end.
Bytes with(Bytes bytes, std::size_t at, const Bytes& put) {
    std::copy(put.begin(), put.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
}

// SourceRead copies from the source at the current output offset; SourceCopy and TargetCopy each
// keep a position of their own, which the signed first argument moves before the copy and the
// length advances after it. In the first row the output is 10 + 1 + 53 = 64 bytes, the copy
// starting at source byte 11.
const BpsCase kCases[] = {
    {"OneByteChanged", 64,
     [](const Bytes& o) { return BpsBuilder(o).sourceRead(10).targetRead({0xEE}).sourceCopy(11, 53).build(); }},
    {"NothingChanged", 64, [](const Bytes& o) { return BpsBuilder(o).sourceRead(64).build(); }},
    {"Growth", 64,
     [](const Bytes& o) { return BpsBuilder(o).sourceRead(64).targetRead(testing::randomBytes(100, 3)).build(); }},
    {"GrowthByATargetReadAcrossTheSourcesEnd", 64,
     [](const Bytes& o) { return BpsBuilder(o).sourceRead(50).targetRead(testing::randomBytes(40, 4)).build(); }},
    {"Shrinking", 64,
     [](const Bytes& o) {
         // The output is 22 bytes long, so the original's bytes 22 to 63 lie past the patched
         // file's end and the undo has to bring them back.
         return BpsBuilder(o).sourceRead(20).targetRead({1, 2}).build();
     }},
    {"ToNothing", 64, [](const Bytes& o) { return BpsBuilder(o).build(); }},
    {"FromNothing", 0,
     [](const Bytes& o) {
         // The undo here has to make an empty file from three bytes, so its copied and literal
         // bytes must add up to zero.
         return BpsBuilder(o).targetRead({7, 8, 9}).build();
     }},
    {"SourceCopiesBothWays", 200,
     [](const Bytes& o) {
         // The first copy takes source bytes 150 to 189 and leaves the position at 190; moving by
         // -190 returns it to 0 for bytes 0 to 59, and moving by 10 from 60 takes 70 to 166. The
         // output is 40 + 60 + 3 + 97 = 200 bytes, the original's size.
         return BpsBuilder(o).sourceCopy(150, 40).sourceCopy(-190, 60).targetRead({0, 0, 0}).sourceCopy(10, 97).build();
     }},
    {"TargetCopyOverlappingItself", 100,
     [](const Bytes& o) { return BpsBuilder(o).targetRead({0xAB}).targetCopy(0, 99).targetCopy(-50, 30).build(); }},
    {"TargetCopyWithAPeriodOfThree", 4000,
     [](const Bytes& o) {
         // The copy reads from output byte 0 while writing at byte 3, so it reads bytes it has
         // just written and repeats 1, 2, 3 up to byte 3000. An applier must therefore copy
         // forwards, byte by byte or in effect so. SourceRead then takes source bytes 3000 to
         // 3999.
         return BpsBuilder(o).targetRead({1, 2, 3}).targetCopy(0, 2997).sourceRead(1000).build();
     }},
    {"ShortEqualStretchesInsideAChange", 64,
     [](const Bytes& o) {
         Bytes mixed(20, 0);
         for (std::size_t i = 0; i < mixed.size(); ++i) {
             // Every third byte stays equal to the original, at 10, 13 and so on to 28; the others
             // are inverted, so they are sure to differ. Equal stretches are thus one byte long,
             // with changes on both sides.
             mixed[i] = i % 3 == 0 ? o[10 + i] : static_cast<std::uint8_t>(~o[10 + i]);
         }
         return BpsBuilder(o).sourceRead(10).targetRead(mixed).sourceCopy(30, 34).build();
     }},
    // Several blocks of the engine's buffers: copies that reach back across them, changes at their edges.
    {"LargerThanTheBuffers", std::size_t{3} << 20,
     [](const Bytes& o) {
         const std::size_t mib = std::size_t{1} << 20;
         // The five literal bytes straddle the 1 MiB mark, from two bytes before it to three
         // after. The output comes to 3 MiB and 7 bytes, so this case also grows. Sizes are cast
         // to a signed type before negation, since negating an unsigned one would give a huge
         // positive move.
         return BpsBuilder(o, "<meta>x</meta>")
             .sourceRead(mib - 2)
             .targetRead(testing::randomBytes(5, 9))
             .sourceCopy(static_cast<std::int64_t>(mib + 3), mib)
             .targetCopy(100, mib / 2)
             .sourceCopy(-static_cast<std::int64_t>(mib), (mib / 2) + 4)
             .build();
     }},
};

class BpsRoundTrip : public ::testing::TestWithParam<BpsCase> {};

TEST_P(BpsRoundTrip, TheUndoGivesTheOriginalBack) {
    testing::TempDir dir;
    const Bytes original = testing::randomBytes(GetParam().originalSize, 21);
    const Bytes patch = GetParam().patch(original);
    // The expected file comes from the reference applier, so an error shared by the engine's own
    // apply and undo cannot hide.
    const Bytes patched = testing::applyBpsReference(patch, original);
    testing::writeBytes(dir / "game.sfc", original);
    testing::writeBytes(dir / "hack.bps", patch);

    testing::PieceRecorder log;
    const UndoResult result =
        testing::runUndo(writeBpsUndo, dir / "hack.bps", dir / "game.sfc", dir / "undo.bps", &log);
    const Bytes undo = testing::readBytes(dir / "undo.bps");
    EXPECT_EQ(testing::applyBpsReference(undo, patched), original);
    EXPECT_EQ(result.undoSize, static_cast<std::int64_t>(undo.size()));
    EXPECT_EQ(result.copiedBytes + result.literalBytes, static_cast<std::int64_t>(original.size()));
    // The pieces tile the original front to back, and a copied piece is where the two files agree.
    std::int64_t at = 0;
    for (const UndoPiece& piece : log.pieces) {
        // Each piece must start where the last one ended, which rules out gaps and overlaps.
        EXPECT_EQ(piece.offset, at);
        if (piece.kind == UndoPiece::Kind::Copied) {
            EXPECT_TRUE(std::equal(original.begin() + piece.offset, original.begin() + piece.offset + piece.length,
                                   patched.begin() + piece.offset));
        }
        at += piece.length;
    }
    // Without this a log that stopped short of the original's end would pass; for an empty
    // original it holds with no pieces.
    EXPECT_EQ(at, static_cast<std::int64_t>(original.size()));

    // The engine's own apply makes what the reference makes.
    NoProgress progress;
    // Here the image comes before the patch, the other way round from the undo and verify calls.
    // The second apply reads the patched.sfc that the first one writes, so their order matters.
    applyBps({dir / "game.sfc", dir / "hack.bps", dir / "patched.sfc", false}, progress);
    EXPECT_EQ(testing::readBytes(dir / "patched.sfc"), patched);
    applyBps({dir / "patched.sfc", dir / "undo.bps", dir / "restored.sfc", false}, progress);
    EXPECT_EQ(testing::readBytes(dir / "restored.sfc"), original);
    const VerifyResult verified = verifyBps(dir / "hack.bps", dir / "undo.bps", dir / "game.sfc", progress);
    EXPECT_TRUE(verified.undoes) << verified.difference;
}

INSTANTIATE_TEST_SUITE_P(Cases, BpsRoundTrip, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BpsUndo, AOneByteChangeIsCopyLiteralCopy) {
    testing::TempDir dir;
    const Bytes original = testing::randomBytes(64, 5);
    testing::writeBytes(dir / "game.sfc", original);
    testing::writeBytes(dir / "hack.bps",
                        BpsBuilder(original).sourceRead(10).targetRead({0xEE}).sourceCopy(11, 53).build());
    // If the original already held 0xEE at offset 10, the patch would change nothing and there
    // would be no literal piece to look for.
    if (original[10] == 0xEE) {
        GTEST_SKIP() << "the seed put the patched byte there already";
    }
    testing::PieceRecorder log;
    testing::runUndo(writeBpsUndo, dir / "hack.bps", dir / "game.sfc", dir / "undo.bps", &log);
    // An assertion that stops the test, because the lines below index three pieces.
    ASSERT_EQ(log.pieces.size(), 3U);
    EXPECT_EQ(log.pieces[0].kind, UndoPiece::Kind::Copied);
    EXPECT_EQ(log.pieces[1].kind, UndoPiece::Kind::Literal);
    EXPECT_EQ(log.pieces[1].offset, 10);
    EXPECT_EQ(log.pieces[1].length, 1);
    EXPECT_EQ(log.pieces[2].kind, UndoPiece::Kind::Copied);
    // Metadata is kept, and the undo's source is the patched file.
    const Bytes undo = testing::readBytes(dir / "undo.bps");
    // Comparing whole files also fixes the choice of actions: the undo reads 10 and 53 bytes at
    // their own offsets with SourceRead, although the patch used a SourceCopy for its tail.
    EXPECT_EQ(undo,
              BpsBuilder(with(original, 10, {0xEE})).sourceRead(10).targetRead({original[10]}).sourceRead(53).build());
}

// The change may touch the patch, the image or both, and the message is the part of the refusal to
// look for.
struct BpsRefusal {
    const char* name;
    std::function<void(Bytes& patch, Bytes& image)> spoil;
    const char* message;
};

void PrintTo(const BpsRefusal& c, std::ostream* os) {
    *os << c.name;
}

// One flipped bit leaves the image's size right, so only its checksum tells; the longer image has
// 65 bytes where the patch names 64. A BPS file ends in three four-byte checksums, so the 13th
// byte from the end is the last of the actions: the literal 3, which becomes 0x43 and breaks the
// patch's own checksum.
const BpsRefusal kRefusals[] = {
    {"AnotherImage", [](Bytes& /*patch*/, Bytes& image) { image[3] ^= 1; }, "is not the file the patch was made for"},
    {"ALongerImage", [](Bytes& /*patch*/, Bytes& image) { image.push_back(0); },
     "is not the file the patch was made for"},
    {"ADamagedPatch", [](Bytes& patch, Bytes& /*image*/) { patch[patch.size() - 13] ^= 0x40; }, "is damaged"},
};

class BpsUndoRefusal : public ::testing::TestWithParam<BpsRefusal> {};

TEST_P(BpsUndoRefusal, WritesNothing) {
    testing::TempDir dir;
    Bytes image = testing::randomBytes(64, 5);
    Bytes patch = BpsBuilder(image).sourceRead(10).targetRead({1, 2, 3}).build();
    // Spoiling comes after the patch is built, so the patch still carries the size and checksum of
    // the image as it was.
    GetParam().spoil(patch, image);
    testing::writeBytes(dir / "game.sfc", image);
    testing::writeBytes(dir / "hack.bps", patch);
    // The names listed are the two inputs alone: a refusal must leave no undo.bps, whole or
    // partial.
    testing::expectUndoRefused(
        [&] { testing::runUndo(writeBpsUndo, dir / "hack.bps", dir / "game.sfc", dir / "undo.bps"); },
        GetParam().message, dir, {"game.sfc", "hack.bps"});
}

INSTANTIATE_TEST_SUITE_P(Cases, BpsUndoRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::engine
