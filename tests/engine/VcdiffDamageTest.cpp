// The VCDIFF undo writer given the wrong image or a damaged patch, held to xdelta3: it writes an undo only where
// the patch, decoded on the image, gives every window's Adler-32, and any undo it writes is one xdelta3 applies to
// what xdelta3 makes with the patch, giving the image back.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/VcdiffBuilder.h"
#include "engine/VcdiffXdelta3.h"
#include "engine/io/Error.h"
#include "engine/vcdiff/Vcdiff.h"
#include "support/SameBytes.h"
#include "support/TestFiles.h"

namespace tolvane::testing {
namespace {

namespace vcdiff = engine::vcdiff;

// game.bin (200000 bytes), patched.bin (a byte changed every 49999, then 10000 bytes more), other.bin of the same
// size; plain.vcdiff, xdelta3's patch between the first two in windows of 64 KiB with no secondary compressor (154
// bytes, every field where a test can find it), and lzma.vcdiff, the same with xdelta3's default LZMA; moved.bin
// and moved.vcdiff, a patch that moves bytes.
class VcdiffDamage : public ::testing::Test {
protected:
    void SetUp() override {
        TOLVANE_NEED_XDELTA3();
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

// The patched file given for the original: the patch, whose copies all read bytes it leaves alone, decodes on it
// to itself, and every Adler-32 holds; the undo changes nothing, and says so.
TEST_F(VcdiffDamage, ThePatchedFileForTheOriginalIsSaidToBeUnchanged) {
    const vcdiff::UndoResult made =
        vcdiff::writeUndo(dir / "plain.vcdiff", dir / "patched.bin", dir / "undo.vcdiff", {}, progress);
    EXPECT_TRUE(made.unchanged);
    EXPECT_FALSE(
        vcdiff::writeUndo(dir / "plain.vcdiff", dir / "game.bin", dir / "undo.vcdiff", {}, progress).unchanged);
}

// Every byte of a real patch spoiled in turn, three ways: wherever the undo is written unforced, xdelta3 applies
// the spoiled patch to the original, and the undo to what that makes, giving the original back.
TEST_F(VcdiffDamage, EveryUndoWrittenForASpoiledPatchIsOneXdeltaApplies) {
    for (const char* name : {"plain.vcdiff", "lzma.vcdiff"}) {
        const Bytes good = readBytes(dir / name);
        int written = 0;
        int refused = 0;
        for (std::size_t at = 0; at < good.size(); ++at) {
            for (const std::uint8_t flip : {0x01, 0x80, 0xFF}) {
                Bytes patch = good;
                patch[at] ^= flip;
                writeBytes(dir / "spoiled.vcdiff", patch);
                std::filesystem::remove(dir / "undo.vcdiff");
                try {
                    vcdiff::writeUndo(dir / "spoiled.vcdiff", dir / "game.bin", dir / "undo.vcdiff", {}, progress);
                } catch (const engine::EngineError&) {
                    ++refused;
                    continue;
                }
                ++written;
                const std::string where =
                    std::string(name) + " byte " + std::to_string(at) + " ^ " + std::to_string(flip);
                const ProgramResult patched = xdelta3Decode(dir / "game.bin", dir / "spoiled.vcdiff", dir / "out");
                ASSERT_EQ(patched.exitCode, 0) << where << ": xdelta3 refuses the patch: " << patched.err;
                const ProgramResult undone = xdelta3Decode(dir / "out", dir / "undo.vcdiff", dir / "back");
                ASSERT_EQ(undone.exitCode, 0) << where << ": xdelta3 refuses the undo: " << undone.err;
                ASSERT_TRUE(sameBytes(readBytes(dir / "back"), image)) << where;
            }
        }
        // Spoiled names in the application header are all xdelta3 and the undo let by; nearly all else is refused.
        EXPECT_GT(refused, written) << name;
        std::cout << name << ": " << written << " undos written and applied, " << refused << " refused\n";
    }
}

}  // namespace
}  // namespace tolvane::testing
