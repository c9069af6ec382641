// The VCDIFF undo writer given the wrong image or a damaged patch, held to xdelta3: it writes an undo only where
// the patch, decoded on the image, gives every window's Adler-32, and any undo it writes is one xdelta3 applies to
// what xdelta3 makes with the patch, giving the image back.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/io/Error.h"
#include "engine/vcdiff/Vcdiff.h"
#include "support/SameBytes.h"
#include "support/TestFiles.h"
#include "support/VcdiffBuilder.h"
#include "support/VcdiffXdelta3.h"

namespace tolvane::testing {
namespace {

namespace vcdiff = engine::vcdiff;

// game.bin (200000 bytes), patched.bin (a byte changed every 49999, then 10000 bytes more), other.bin of the same
// size; plain.vcdiff, xdelta3's patch between the first two in windows of 64 KiB with no secondary compressor (154
// bytes, every field where a test can find it), and lzma.vcdiff, the same with xdelta3's default LZMA; moved.bin
// and moved.vcdiff, a patch that moves bytes; small.bin, grown.bin and grown.vcdiff, a patch whose windows lie
// past the original's end.
class VcdiffDamage : public ::testing::Test {
protected:
    void SetUp() override {
        TOLVANE_NEED_TOOL("xdelta3");
        image = randomBytes(200000, 51);
        Bytes target = image;
        for (std::size_t at = 100; at < image.size(); at += 49999) {
            target[at] ^= 0x0F;
        }
        target.resize(210000, 0x21);
        writeBytes(dir / "game.bin", image);
        writeBytes(dir / "patched.bin", target);
        writeBytes(dir / "other.bin", randomBytes(200000, 52));
        for (const auto& [name, flags] :
             {std::pair{"plain.vcdiff", std::vector<std::string>{"-S", "none", "-W", "65536"}},
              std::pair{"lzma.vcdiff", std::vector<std::string>{"-W", "65536"}}}) {
            const ProgramResult made = xdelta3Encode(flags, dir / "game.bin", dir / "patched.bin", dir / name);
            ASSERT_EQ(made.exitCode, 0) << made.err;
        }
        // moved.bin takes bytes 1000 to 3000 from 5000 to 7000 of the original, and changes 5000 to 5010.
        Bytes moved = image;
        std::copy(image.begin() + 5000, image.begin() + 7000, moved.begin() + 1000);
        for (std::size_t at = 5000; at < 5010; ++at) {
            moved[at] ^= 0x5A;
        }
        writeBytes(dir / "moved.bin", moved);
        const ProgramResult made =
            xdelta3Encode({"-S", "none", "-W", "65536"}, dir / "game.bin", dir / "moved.bin", dir / "moved.vcdiff");
        ASSERT_EQ(made.exitCode, 0) << made.err;
        // grown.bin: a small original with 140 KB more after it, runs, copies of it and new bytes, in windows wholly
        // past its end.
        const Bytes small = randomBytes(2000, 53);
        Bytes grown = small;
        grown.resize(80000, 0x00);
        grown.insert(grown.end(), small.begin(), small.end());
        const Bytes fresh = randomBytes(200, 54);
        grown.insert(grown.end(), fresh.begin(), fresh.end());
        grown.resize(grown.size() + 60000, 0x33);
        writeBytes(dir / "small.bin", small);
        writeBytes(dir / "grown.bin", grown);
        const ProgramResult grew =
            xdelta3Encode({"-S", "none", "-W", "65536"}, dir / "small.bin", dir / "grown.bin", dir / "grown.vcdiff");
        ASSERT_EQ(grew.exitCode, 0) << grew.err;
        plain = readBytes(dir / "plain.vcdiff");
        windows = vcdiffWindowBytes(plain);
        ASSERT_EQ(windows.size(), 4U);
    }

    TempDir dir;
    engine::NoProgress progress;
    Bytes image;
    Bytes plain;
    std::vector<VcdiffWindowBytes> windows;
};

struct Misfit {
    const char* name;
    const char* patch;
    const char* image;
    std::function<void(Bytes&, const std::vector<VcdiffWindowBytes>&)> spoil;  // of plain.vcdiff, if set
    std::int64_t window;                                                       // the first that fails
    const char* outputBytes;
};

void PrintTo(const Misfit& row, std::ostream* out) {
    *out << row.name;
}

using Windows = std::vector<VcdiffWindowBytes>;

const Misfit kMisfits[] = {
    {"AnotherImage", "plain.vcdiff", "other.bin", nullptr, 1, "output bytes 0 to 65536"},
    // Decoded on the file it makes, the patch copies back bytes it changed there.
    {"ThePatchedImage", "moved.vcdiff", "moved.bin", nullptr, 1, "output bytes 0 to 65536"},
    {"AChecksumChanged", "plain.vcdiff", "game.bin", [](Bytes& p, const Windows& w) { p[w[1].checksum + 3] ^= 0x01; },
     2, "output bytes 65536 to 131072"},
    {"AnAddedByteChanged", "plain.vcdiff", "game.bin", [](Bytes& p, const Windows& w) { p[w[2].data] ^= 0x40; }, 3,
     "output bytes 131072 to 196608"},
    {"TheSegmentMoved", "plain.vcdiff", "game.bin", [](Bytes& p, const Windows& w) { p[w[0].segmentPosition] = 1; }, 1,
     "output bytes 0 to 65536"},
    // Window 4's run of 10000 bytes lies past the image's end, where the undo compares nothing.
    {"TheGrownTailChanged", "plain.vcdiff", "game.bin", [](Bytes& p, const Windows& w) { p[w[3].data] ^= 0x21; }, 4,
     "output bytes 196608 to 210000"},
};

class VcdiffMisfit : public VcdiffDamage, public ::testing::WithParamInterface<Misfit> {};

// Refused with the window and its output bytes, nothing written; forced, written, with the window named.
TEST_P(VcdiffMisfit, IsRefusedNamingTheWindowAndWrittenOnlyWhenForced) {
    const Misfit& row = GetParam();
    Bytes patch = readBytes(dir / row.patch);
    if (row.spoil) {
        row.spoil(patch, windows);
    }
    writeBytes(dir / "spoiled.vcdiff", patch);
    const std::vector<std::string> before = dir.entries();
    try {
        vcdiff::writeUndo(dir / "spoiled.vcdiff", dir / row.image, dir / "undo.vcdiff", {}, progress);
        ADD_FAILURE() << "the undo was written";
    } catch (const vcdiff::ChecksumMismatch& e) {
        const std::string message = e.what();
        EXPECT_EQ(e.mismatch().window, row.window) << message;
        EXPECT_NE(message.find("window " + std::to_string(row.window) + " of"), std::string::npos) << message;
        EXPECT_NE(message.find(row.outputBytes), std::string::npos) << message;
        EXPECT_NE(message.find("No undo patch was written"), std::string::npos) << message;
    }
    EXPECT_EQ(dir.entries(), before);

    vcdiff::UndoOptions forced;
    forced.force = true;
    const vcdiff::UndoResult made =
        vcdiff::writeUndo(dir / "spoiled.vcdiff", dir / row.image, dir / "undo.vcdiff", forced, progress);
    ASSERT_FALSE(made.mismatches.empty());
    EXPECT_EQ(made.mismatches[0].window, row.window);
    EXPECT_TRUE(std::filesystem::exists(dir / "undo.vcdiff"));
}

INSTANTIATE_TEST_SUITE_P(Cases, VcdiffMisfit, ::testing::ValuesIn(kMisfits),
                         [](const ::testing::TestParamInfo<Misfit>& info) { return std::string(info.param.name); });

// The patched file given for the original, where the patch's copies all read bytes it leaves alone: it decodes to
// itself and every Adler-32 holds, but it already holds all the patch writes, so it is refused unless forced. A
// patch between two equal files, which writes nothing but each byte where it was, is reversed on its original.
TEST_F(VcdiffDamage, ThePatchedFileForTheOriginalIsRefusedUnlessForced) {
    try {
        vcdiff::writeUndo(dir / "plain.vcdiff", dir / "patched.bin", dir / "undo.vcdiff", {}, progress);
        ADD_FAILURE() << "the undo was written";
    } catch (const engine::EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("already holds everything the patch writes"), std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "undo.vcdiff"));
    vcdiff::UndoOptions forced;
    forced.force = true;
    EXPECT_TRUE(
        vcdiff::writeUndo(dir / "plain.vcdiff", dir / "patched.bin", dir / "undo.vcdiff", forced, progress).unchanged);
    EXPECT_FALSE(
        vcdiff::writeUndo(dir / "plain.vcdiff", dir / "game.bin", dir / "undo.vcdiff", {}, progress).unchanged);

    const ProgramResult same = xdelta3Encode({}, dir / "game.bin", dir / "game.bin", dir / "same.vcdiff");
    ASSERT_EQ(same.exitCode, 0) << same.err;
    EXPECT_FALSE(
        vcdiff::writeUndo(dir / "same.vcdiff", dir / "game.bin", dir / "same-undo.vcdiff", {}, progress).unchanged);
}

// Windows wholly past the original's end are checked too (their runs summed without being written out): the undo
// of the good patch is one xdelta3 applies; a spoiled byte in any of them is refused, naming it.
TEST_F(VcdiffDamage, WindowsPastTheOriginalsEndAreHeldToTheirAdler32s) {
    const vcdiff::UndoResult made =
        vcdiff::writeUndo(dir / "grown.vcdiff", dir / "small.bin", dir / "undo.vcdiff", {}, progress);
    EXPECT_TRUE(made.mismatches.empty());
    ASSERT_EQ(xdelta3Decode(dir / "grown.bin", dir / "undo.vcdiff", dir / "back").exitCode, 0);
    EXPECT_TRUE(sameBytes(readBytes(dir / "back"), readBytes(dir / "small.bin")));

    const Bytes good = readBytes(dir / "grown.vcdiff");
    const std::vector<VcdiffWindowBytes> windows = vcdiffWindowBytes(good);
    ASSERT_EQ(windows.size(), 3U);
    for (std::size_t i = 1; i < windows.size(); ++i) {
        for (const std::size_t at : {windows[i].data, windows[i].addr - 1, windows[i].checksum}) {
            Bytes patch = good;
            patch[at] ^= 0x01;
            writeBytes(dir / "spoiled.vcdiff", patch);
            SCOPED_TRACE("window " + std::to_string(i + 1) + ", byte " + std::to_string(at));
            try {
                vcdiff::writeUndo(dir / "spoiled.vcdiff", dir / "small.bin", dir / "spoiled-undo.vcdiff", {}, progress);
                ADD_FAILURE() << "the undo was written";
            } catch (const engine::EngineError& e) {
                EXPECT_NE(std::string(e.what()).find("window " + std::to_string(i + 1)), std::string::npos) << e.what();
            }
            EXPECT_FALSE(std::filesystem::exists(dir / "spoiled-undo.vcdiff"));
        }
    }
}

// Windows past the original's end, built to use each way of summing them: copies from the original, runs and adds
// (summed as they come), and a copy from the window's own output (decoded whole). xdelta3 makes the same file of
// the patch and applies the undo; a spoiled byte in either window is refused, naming it.
TEST_F(VcdiffDamage, EachKindOfWindowPastTheEndIsSummedAsXdeltaSumsIt) {
    const Bytes original = randomBytes(64, 55);
    Bytes target = original;
    VcdiffPatch patch;
    VcdiffWindow same;  // the original, copied
    same.segmentLength = 64;
    same.targetLength = 64;
    same.inst = {kCopySelf, 64};
    same.addr = {0};
    same.checksumOf(original);
    patch.windows.push_back(same);
    Bytes second(original.begin() + 10, original.begin() + 50);  // 40 copied, 300 of 'R', 8 added
    second.resize(340, 'R');
    const Bytes added = toBytes("PASTEND!");
    second.insert(second.end(), added.begin(), added.end());
    VcdiffWindow past;
    past.segmentLength = 40;
    past.segmentPosition = 10;
    past.targetLength = second.size();
    past.data = {'R'};
    past.data.insert(past.data.end(), added.begin(), added.end());
    past.inst = {kCopySelf, 40, kRunCode, 0x82, 0x2c, kAddSized, 8};  // 300 = 0x82 0x2c
    past.addr = {0};
    past.checksumOf(second);
    patch.windows.push_back(past);
    Bytes third = toBytes("ab");  // "ab", then 500 bytes copied from 2 back in its own output
    for (int i = 0; i < 500; ++i) {
        third.push_back(third[third.size() - 2]);
    }
    VcdiffWindow self;
    self.indicator = 0x04;
    self.targetLength = third.size();
    self.data = toBytes("ab");
    self.inst = {kAddSized, 2, kCopySelf, 0x83, 0x74};  // 500 = 0x83 0x74
    self.addr = {0};
    self.checksumOf(third);
    patch.windows.push_back(self);
    target.insert(target.end(), second.begin(), second.end());
    target.insert(target.end(), third.begin(), third.end());
    writeBytes(dir / "original.bin", original);
    writeBytes(dir / "built.vcdiff", patch.build());

    const ProgramResult made = xdelta3Decode(dir / "original.bin", dir / "built.vcdiff", dir / "target.bin");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ASSERT_TRUE(sameBytes(readBytes(dir / "target.bin"), target));
    vcdiff::writeUndo(dir / "built.vcdiff", dir / "original.bin", dir / "undo.vcdiff", {}, progress);
    ASSERT_EQ(xdelta3Decode(dir / "target.bin", dir / "undo.vcdiff", dir / "back").exitCode, 0);
    EXPECT_TRUE(sameBytes(readBytes(dir / "back"), original));

    for (const auto& [window, spoil] :
         {std::pair{2, std::function<void(VcdiffPatch&)>([](VcdiffPatch& p) { p.windows[1].segmentPosition = 11; })},
          std::pair{2, std::function<void(VcdiffPatch&)>([](VcdiffPatch& p) { p.windows[1].data[0] = 'S'; })},
          std::pair{3, std::function<void(VcdiffPatch&)>([](VcdiffPatch& p) { p.windows[2].data[1] = 'c'; })}}) {
        VcdiffPatch spoiled = patch;
        spoil(spoiled);
        writeBytes(dir / "spoiled.vcdiff", spoiled.build());
        try {
            vcdiff::writeUndo(dir / "spoiled.vcdiff", dir / "original.bin", dir / "spoiled-undo.vcdiff", {}, progress);
            ADD_FAILURE() << "the undo was written for a spoiled window " << window;
        } catch (const vcdiff::ChecksumMismatch& e) {
            EXPECT_EQ(e.mismatch().window, window) << e.what();
        }
    }
}

// Every byte of three real patches spoiled in turn (one, three ways): wherever the undo is written unforced, xdelta3
// applies the spoiled patch to the original, and the undo to what that makes, giving the original back.
TEST_F(VcdiffDamage, EveryUndoWrittenForASpoiledPatchIsOneXdeltaApplies) {
    struct Sweep {
        const char* patch;
        const char* original;
        std::vector<std::uint8_t> flips;
    };
    for (const Sweep& sweep :
         {Sweep{"plain.vcdiff", "game.bin", {0x01, 0x80, 0xFF}}, Sweep{"lzma.vcdiff", "game.bin", {0x01, 0x80, 0xFF}},
          Sweep{"grown.vcdiff", "small.bin", {0x01}}}) {
        const char* const name = sweep.patch;
        const char* const original = sweep.original;
        const Bytes good = readBytes(dir / name);
        int written = 0;
        int refused = 0;
        for (std::size_t at = 0; at < good.size(); ++at) {
            for (const std::uint8_t flip : sweep.flips) {
                Bytes patch = good;
                patch[at] ^= flip;
                writeBytes(dir / "spoiled.vcdiff", patch);
                std::filesystem::remove(dir / "undo.vcdiff");
                try {
                    vcdiff::writeUndo(dir / "spoiled.vcdiff", dir / original, dir / "undo.vcdiff", {}, progress);
                } catch (const engine::EngineError&) {
                    ++refused;
                    continue;
                }
                ++written;
                const std::string where =
                    std::string(name) + " byte " + std::to_string(at) + " ^ " + std::to_string(flip);
                const ProgramResult patched = xdelta3Decode(dir / original, dir / "spoiled.vcdiff", dir / "out");
                ASSERT_EQ(patched.exitCode, 0) << where << ": xdelta3 refuses the patch: " << patched.err;
                const ProgramResult undone = xdelta3Decode(dir / "out", dir / "undo.vcdiff", dir / "back");
                ASSERT_EQ(undone.exitCode, 0) << where << ": xdelta3 refuses the undo: " << undone.err;
                ASSERT_TRUE(sameBytes(readBytes(dir / "back"), readBytes(dir / original))) << where;
            }
        }
        // Spoiled names in the application header are all xdelta3 and the undo let by; nearly all else is refused.
        EXPECT_GT(refused, written) << name;
        std::cout << name << ": " << written << " undos written and applied, " << refused << " refused\n";
    }
}

}  // namespace
}  // namespace tolvane::testing
