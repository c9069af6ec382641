// UPS: the undo is the same hunks with the sizes and file CRCs swapped, which the reference applier turns back
// into the original; the refusals write nothing.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "engine/io/Error.h"
#include "engine/ups/UpsOps.h"
#include "support/ReferencePatches.h"
#include "support/TestFiles.h"
#include "support/UndoRun.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;

// Checks the UPS undo writer by working on small files in a temporary directory and judging the
// results with separate reference code. Each round-trip case turns an original into a target,
// makes a patch between them, has the engine write an undo, and expects the reference applier to
// get the original back from it. A hand-built patch covers a shrink whose lost tail was left out.
// The refusal cases spoil the image or the patch before either reaches the disk, then expect an
// error and no undo.
struct UpsCase {
    const char* name;
    Bytes original;
    std::function<Bytes(Bytes)> change;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as a dump of the struct's raw bytes.
void PrintTo(const UpsCase& c, std::ostream* os) {
    *os << c.name;
}

// Overwrites in place, or grows the bytes first, with zeros in any gap: 50 bytes put at 60 into 64
// replace the last 4 and give 110.
Bytes setAt(Bytes b, std::size_t at, const Bytes& put) {
    if (b.size() < at + put.size()) {
        b.resize(at + put.size(), 0);
    }
    std::copy(put.begin(), put.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
}

const UpsCase kCases[] = {
    {"OneByteChanged", testing::randomBytes(64, 1),
     [](Bytes b) { return setAt(b, 17, {static_cast<std::uint8_t>(~b[17])}); }},
    {"NothingChanged", testing::randomBytes(64, 1), [](Bytes b) { return b; }},
    {"Growth", testing::randomBytes(64, 1), [](Bytes b) { return setAt(b, 60, testing::randomBytes(50, 2)); }},
    {"GrowthByZeros", testing::randomBytes(64, 1),
     [](Bytes b) {
         b.resize(90, 0);
         return b;
     }},
    // Past the original's end: a long stretch of zeros, then a change.
    {"GrowthWithAChangeFarPastTheEnd", testing::randomBytes(64, 1),
     [](Bytes b) { return setAt(b, (std::size_t{5} << 20) / 2, testing::randomBytes(5, 6)); }},
    {"Shrinking", testing::randomBytes(64, 1),
     [](Bytes b) {
         b.resize(30);
         return setAt(b, 3, {0, 0});
     }},
    {"ToNothing", testing::randomBytes(64, 1), [](Bytes /*b*/) { return Bytes{}; }},
    {"FromNothing", Bytes{}, [](Bytes /*b*/) { return testing::randomBytes(40, 3); }},
    {"ChangesSideBySide", testing::randomBytes(64, 1),
     [](Bytes b) {
         // Changed, one kept, changed: two hunks, the second with a skip of 0.
         b[10] ^= 1;
         b[12] ^= 1;
         // The last byte of the file: the zero that ends this hunk stands for position 64, one
         // past the end.
         b[63] ^= 0x80;
         return b;
     }},
    {"ScatteredOverSeveralBlocks", testing::randomBytes((std::size_t{5} << 20) / 2, 4),
     [](Bytes b) {
         for (std::size_t at = 7; at < b.size(); at += 99991) {
             b[at] ^= 0x5A;
         }
         // Bytes 1048574 to 1048577, so that one change straddles the 1 MiB mark.
         return setAt(b, (std::size_t{1} << 20) - 2, testing::randomBytes(4, 8));
     }},
};

class UpsRoundTrip : public ::testing::TestWithParam<UpsCase> {};

TEST_P(UpsRoundTrip, TheUndoIsTheSameHunksSwapped) {
    testing::TempDir dir;
    const Bytes& original = GetParam().original;
    const Bytes target = GetParam().change(original);
    const Bytes patch = testing::makeUps(original, target);
    testing::writeBytes(dir / "game.gba", original);
    testing::writeBytes(dir / "hack.ups", patch);
    const Bytes patched = testing::applyUpsReference(patch, original);
    // Settles that the two reference helpers agree before the engine is judged by them.
    ASSERT_EQ(patched, target);

    testing::runUndo(writeUpsUndo, dir / "hack.ups", dir / "game.gba", dir / "undo.ups");
    const Bytes undo = testing::readBytes(dir / "undo.ups");
    EXPECT_EQ(testing::applyUpsReference(undo, patched), original);
    // Stricter than the round trip: the undo must match, byte for byte, a patch made directly from
    // the patched file to the original.
    EXPECT_EQ(undo, testing::makeUps(patched, original));

    NoProgress progress;
    applyUps({dir / "game.gba", dir / "hack.ups", dir / "patched.gba", false}, progress);
    EXPECT_EQ(testing::readBytes(dir / "patched.gba"), patched);
    // Reads the undo from the disk, so it has to come after runUndo.
    const VerifyResult verified = verifyUps(dir / "hack.ups", dir / "undo.ups", dir / "game.gba", progress);
    EXPECT_TRUE(verified.undoes) << verified.difference;
}

// The case name becomes part of the test's name, so it must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, UpsRoundTrip, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UpsUndo, AShrinkingPatchWithoutTheLostTailStillGetsItBack) {
    // A maker may leave out the XOR of the bytes past the new end; the undo carries the original's there.
    testing::TempDir dir;
    const Bytes original = testing::randomBytes(40, 6);
    Bytes target(original.begin(), original.begin() + 20);
    target[5] ^= 0xFF;
    const Bytes full = testing::makeUps(original, target);
    Bytes clipped = testing::toBytes("UPS1");
    testing::putNumber(clipped, 40);
    testing::putNumber(clipped, 20);
    // The only hunk: skip 5 bytes, XOR the next with 0xFF, then a zero to end it. Nothing is said
    // of bytes 20 to 39.
    testing::putNumber(clipped, 5);
    clipped.insert(clipped.end(), {0xFF, 0});
    // The original's CRC goes first, then the target's, each with its low byte first.
    for (const std::uint32_t crc : {testing::referenceCrc32(original), testing::referenceCrc32(target)}) {
        for (int i = 0; i < 4; ++i) {
            clipped.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
        }
    }
    // Covers all that comes before it, so it can be taken only once both file CRCs are in place.
    const std::uint32_t own = testing::referenceCrc32(clipped);
    for (int i = 0; i < 4; ++i) {
        clipped.push_back(static_cast<std::uint8_t>(own >> (8 * i)));
    }
    // Proves that the full patch does carry the tail, without which this case would test nothing
    // new.
    ASSERT_NE(clipped, full);
    ASSERT_EQ(testing::applyUpsReference(clipped, original), target);
    testing::writeBytes(dir / "game.gba", original);
    testing::writeBytes(dir / "hack.ups", clipped);
    testing::runUndo(writeUpsUndo, dir / "hack.ups", dir / "game.gba", dir / "undo.ups");
    // Bytes 20 to 39 are in neither the target nor the clipped patch, so the undo can have them
    // only from game.gba.
    EXPECT_EQ(testing::applyUpsReference(testing::readBytes(dir / "undo.ups"), target), original);
}

struct UpsRefusal {
    const char* name;
    std::function<void(Bytes& patch, Bytes& image)> spoil;
    const char* message;
};

void PrintTo(const UpsRefusal& c, std::ostream* os) {
    *os << c.name;
}

// Byte 7 of the patch lies past the four letters and the two one-byte sizes, so the header stays
// whole and the patch's own CRC no longer fits.
const UpsRefusal kRefusals[] = {
    {"AnotherImage", [](Bytes& /*patch*/, Bytes& image) { image[3] ^= 1; }, "is not the file the patch was made for"},
    {"ADamagedPatch", [](Bytes& patch, Bytes& /*image*/) { patch[7] ^= 0x40; }, "is damaged"},
};

class UpsUndoRefusal : public ::testing::TestWithParam<UpsRefusal> {};

TEST_P(UpsUndoRefusal, WritesNothing) {
    testing::TempDir dir;
    Bytes image = testing::randomBytes(64, 5);
    Bytes patch = testing::makeUps(image, setAt(image, 2, {0, 1, 2, 3}));
    // Must follow makeUps: an image changed before it would simply get a patch that fits.
    GetParam().spoil(patch, image);
    testing::writeBytes(dir / "game.gba", image);
    testing::writeBytes(dir / "hack.ups", patch);
    testing::expectUndoRefused(
        [&] { testing::runUndo(writeUpsUndo, dir / "hack.ups", dir / "game.gba", dir / "undo.ups"); },
        GetParam().message, dir, {"game.gba", "hack.ups"});
}

INSTANTIATE_TEST_SUITE_P(Cases, UpsUndoRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::engine
