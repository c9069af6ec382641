// The command line for VCDIFF patches (xdelta3's), routed by their first bytes: each command's exit code,
// messages and files, as tables of cases; xdelta3 makes the patch and applies the undo the command writes.

#include <gtest/gtest.h>

#include "engine/vcdiff/Vcdiff.h"
#include "support/CliContract.h"
#include "support/RunProgram.h"
#include "support/SameBytes.h"
#include "support/TestFiles.h"
#include "support/VcdiffBuilder.h"
#include "support/VcdiffXdelta3.h"

namespace tolvane::cli {
namespace {

using testing::Bytes;
using testing::CliCase;
using testing::containing;
using testing::exactly;
using testing::nothing;

// game.bin, patched.bin (a few changes, then grown), hack.vcdiff made by xdelta3 in windows of 64 KiB, its undo
// as the engine writes it (undo.vcdiff), another file of the same size (other.bin), the patch cut short
// (cut.vcdiff), spoiled (bad-sum.vcdiff, bad-add.vcdiff), a patch that moves bytes (moved.vcdiff, making
// moved.bin) and an IPS patch (hack.ips).
class VcdiffCli : public testing::CliCaseTest {
protected:
    // Runs again before each test, so a row may overwrite its files without spoiling another row.
    // Order matters: xdelta3 and the engine read game.bin, patched.bin and hack.vcdiff from the
    // folder, so each has to be written before the step that uses it. A failed ASSERT here ends
    // the set-up and gtest then skips the test's body.
    void SetUp() override {
        TOLVANE_NEED_TOOL("xdelta3");
        const Bytes image = testing::randomBytes(200000, 51);
        Bytes target = image;
        // Changes bytes 100, 50099, 100098 and 150097; the next step, 200096, is past the end. XOR
        // with a nonzero value is sure to change each byte, which writing a fixed value would not
        // be. The log expected further down is worked out from these four offsets.
        for (std::size_t at = 100; at < image.size(); at += 49999) {
            target[at] ^= 0x0F;
        }
        // Growing the file makes the patch change the size too, so its undo has to shrink 210000
        // bytes back to 200000.
        target.resize(210000, 0x21);
        put("game.bin", image);
        put("patched.bin", target);
        put("other.bin", testing::randomBytes(200000, 52));
        // The literal is in two pieces because a hex escape takes every hex digit that follows it:
        // joined up, the E of EOF would become part of \x41.
        put("hack.ips", testing::toBytes("PATCH\x00\x00\x10\x00\x01\x41"
                                         "EOF"));
        // Windows of 65536 bytes cut the 210000 byte target into four: three full ones up to
        // 196608 and a last one of 13392. The window numbers and output ranges in the tables below
        // all rest on this split.
        const testing::ProgramResult made =
            testing::xdelta3Encode({"-W", "65536"}, m_dir / "game.bin", m_dir / "patched.bin", m_dir / "hack.vcdiff");
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const Bytes patch = testing::readBytes(m_dir / "hack.vcdiff");
        // Five bytes off the end leave window 4 shorter than its header says while windows 1 to 3
        // stay whole, which is why the CutShort row expects window 4 to be named.
        put("cut.vcdiff", Bytes(patch.begin(), patch.end() - 5));
        engine::NoProgress quiet;
        // Written by calling the engine directly with default options, so that the rows for the
        // command have a reference that did not come from the command line. A change to those
        // defaults shows up as a difference there.
        engine::vcdiff::writeUndo(m_dir / "hack.vcdiff", m_dir / "game.bin", m_dir / "undo.vcdiff", {}, quiet);

        // The same patch without secondary compression, spoiled: window 2's Adler-32, window 3's added byte.
        const testing::ProgramResult plain = testing::xdelta3Encode({"-S", "none", "-W", "65536"}, m_dir / "game.bin",
                                                                    m_dir / "patched.bin", m_dir / "plain.vcdiff");
        ASSERT_EQ(plain.exitCode, 0) << plain.err;
        const Bytes good = testing::readBytes(m_dir / "plain.vcdiff");
        const std::vector<testing::VcdiffWindowBytes> windows = testing::vcdiffWindowBytes(good);
        // Guards the indexing below, which counts from 0: windows[1] is window 2 and windows[2] is
        // window 3.
        ASSERT_EQ(windows.size(), 4U);
        Bytes spoiled = good;
        // Only the stored sum is damaged; the window still decodes to the right bytes, so nothing
        // but the Adler-32 comparison can notice.
        spoiled[windows[1].checksum] ^= 0x10;
        put("bad-sum.vcdiff", spoiled);
        // Starts again from the good patch, so that each spoiled file has a single fault and its
        // row can expect one particular window.
        spoiled = good;
        // Window 3 makes bytes 131072 to 196608, which include the change at 150097, so its data
        // section holds at least one added byte to flip. Without secondary compression that
        // section is plain, and the flip alters one output byte instead of breaking a compressed
        // stream.
        spoiled[windows[2].data] ^= 0x10;
        put("bad-add.vcdiff", spoiled);

        // moved.bin takes bytes 1000 to 3000 from 5000 to 7000 and changes 5000 to 5010: decoded on moved.bin,
        // moved.vcdiff copies back bytes it changed.
        Bytes moved = image;
        // Reads from image and not from moved, so the copied bytes are the original ones. Both
        // ranges lie in the first 65536 bytes, and so it is window 1 that fails when the patch is
        // decoded on moved.bin.
        std::copy(image.begin() + 5000, image.begin() + 7000, moved.begin() + 1000);
        for (std::size_t at = 5000; at < 5010; ++at) {
            moved[at] ^= 0x5A;
        }
        put("moved.bin", moved);
        const testing::ProgramResult movedMade =
            testing::xdelta3Encode({"-W", "65536"}, m_dir / "game.bin", m_dir / "moved.bin", m_dir / "moved.vcdiff");
        ASSERT_EQ(movedMade.exitCode, 0) << movedMade.err;
    }
};

// One body serves the Reverse, Apply, Info, Check and Verify tables below; a new case is a new
// row, not a new test.
TEST_P(VcdiffCli, ExitCodeOutputsAndFiles) {
    testing::checkCliCase(GetParam(), m_dir.path());
}

// A separate fixture for tests that take no row but need the same files. They have no parameter,
// so SetUp above must not call GetParam(), or these tests would fail.
class VcdiffCliUndo : public VcdiffCli {};

// The undo the command writes, with --lzma and --debug, is one xdelta3 applies; the log lists its pieces.
TEST_F(VcdiffCliUndo, XdeltaAppliesItAndTheLogListsItsPieces) {
    // The pieces describe the 200000 bytes the undo makes, not the 210000 it reads: piece 12
    // starts at 0x30000, which is 196608, and its 3392 bytes end at 200000. The tail added to
    // patched.bin therefore appears in no piece.
    const std::string log = testing::reverseLog(m_dir.path(), "hack.vcdiff", "game.bin", {"--lzma"});
    // Decoding with xdelta3 instead of the tool itself shows that the undo is readable by another
    // program, its LZMA sections included.
    const testing::ProgramResult undone =
        testing::xdelta3Decode(m_dir / "patched.bin", m_dir / "hack-rev.vcdiff", m_dir / "restored.bin");
    ASSERT_EQ(undone.exitCode, 0) << undone.err;
    EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "restored.bin"), testing::readBytes(m_dir / "game.bin")));
    // One literal byte at each change (100, 50099, 100098, 150097), copies between them, cut where the patch's
    // windows of 64 KiB end.
    EXPECT_EQ(log,
              "piece offset length kind\n"
              "1 0x0 100 copied\n"
              "2 0x64 1 literal\n"
              "3 0x65 49998 copied\n"
              "4 0xC3B3 1 literal\n"
              "5 0xC3B4 15436 copied\n"
              "6 0x10000 34562 copied\n"
              "7 0x18702 1 literal\n"
              "8 0x18703 30973 copied\n"
              "9 0x20000 19025 copied\n"
              "10 0x24A51 1 literal\n"
              "11 0x24A52 46510 copied\n"
              "12 0x30000 3392 copied\n");
}

// A patch of many windows lists the first twenty in the text and all in --json.
TEST_F(VcdiffCliUndo, InfoListsTheFirstWindowsAndJsonAll) {
    // 30 * 16384 bytes encoded in windows of 16384 give exactly 30 windows, ten more than the text
    // lists.
    put("big.bin", testing::randomBytes(30 * 16384, 53));
    const testing::ProgramResult made = testing::xdelta3Encode({"-W", "16384", "-S", "none"}, m_dir / "game.bin",
                                                               m_dir / "big.bin", m_dir / "many.vcdiff");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string patch = (m_dir / "many.vcdiff").string();
    const testing::ProgramResult text = testing::runProgram(testing::binDir() / "tolvane-cli", {"info", patch});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    // Window 20 follows 19 full windows, so its output starts at 19 * 16384 = 311296. It has to be
    // the last one shown, hence the check that window 21 is absent.
    EXPECT_NE(text.out.find("  window 20: output 311296 +16384"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("  window 21:"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  ... and 10 more windows (--json lists them)\n"), std::string::npos) << text.out;
    const testing::ProgramResult json =
        testing::runProgram(testing::binDir() / "tolvane-cli", {"info", patch, "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    // Finding the last window's number shows that the JSON list does not stop at twenty.
    EXPECT_NE(json.out.find("\"number\": 30"), std::string::npos) << json.out;
}

// After the name, arguments and exit code come standard output, standard error, the file the
// command should leave and the file it should equal. Rows forced past a failed check name no file
// to compare with, since undo.vcdiff is the undo for game.bin and the unspoiled patch only. A
// refusal exits with 1 and prints nothing on standard output.
const CliCase kReverse[] = {
    {"NamedAfterThePatch",
     {"reverse", "@/hack.vcdiff", "@/game.bin"},
     0,
     containing({"Wrote the VCDIFF undo patch \"@/hack-rev.vcdiff\"", "gives back \"@/game.bin\" (200000 bytes)"}),
     nothing(),
     "hack-rev.vcdiff",
     "undo.vcdiff"},
    {"ToAChosenName",
     {"reverse", "@/hack.vcdiff", "@/game.bin", "@/mine.vcdiff"},
     0,
     containing({"Wrote the VCDIFF undo patch \"@/mine.vcdiff\""}),
     nothing(),
     "mine.vcdiff",
     "undo.vcdiff"},
    {"StrictOnTheOriginal",
     {"reverse", "@/hack.vcdiff", "@/game.bin", "--strict"},
     0,
     containing({"Wrote the VCDIFF undo patch \"@/hack-rev.vcdiff\""}),
     nothing(),
     "hack-rev.vcdiff",
     "undo.vcdiff"},
    {"StrictOnAnotherImage",
     {"reverse", "@/hack.vcdiff", "@/other.bin", "--strict"},
     1,
     nothing(),
     containing({"tolvane-cli: warning: The image has 200000 bytes; the patch makes 210000.",
                 "tolvane-cli: the image is not the file the patch applies to, so no undo patch was written"})},
    {"OverThePatch",
     {"reverse", "@/hack.vcdiff", "@/game.bin", "@/hack.vcdiff"},
     1,
     nothing(),
     containing({"Refusing to write the undo patch to \"@/hack.vcdiff\""})},
    {"CutShort",
     {"reverse", "@/cut.vcdiff", "@/game.bin"},
     1,
     nothing(),
     containing({"The VCDIFF patch \"@/cut.vcdiff\" cannot be used: window 4", "runs past the patch's end"})},
    // Decoded on the image, a window of the patch does not give its Adler-32: refused, unless forced.
    {"OnAnotherImage",
     {"reverse", "@/hack.vcdiff", "@/other.bin"},
     1,
     nothing(),
     containing({"tolvane-cli: Decoded on \"@/other.bin\", window 1 of \"@/hack.vcdiff\" (output bytes 0 to 65536, "
                 "made from bytes 0 to 65536 of the image) does not match its Adler-32",
                 "No undo patch was written (--force writes it all the same)."})},
    {"OnAnotherImageForced",
     {"reverse", "@/hack.vcdiff", "@/other.bin", "--force"},
     0,
     containing({"Wrote the VCDIFF undo patch \"@/hack-rev.vcdiff\""}),
     containing({"tolvane-cli: warning: decoded on the image, window 1 (output bytes 0 to 65536) has the Adler-32",
                 "written anyway (--force)."}),
     "hack-rev.vcdiff"},
    {"OnThePatchedImage",
     {"reverse", "@/moved.vcdiff", "@/moved.bin"},
     1,
     nothing(),
     containing({"window 1 of \"@/moved.vcdiff\" (output bytes 0 to ", "does not match its Adler-32"})},
    // Its copies read only bytes the patch leaves alone: the patched file decodes to itself, all it writes there.
    {"OnAPatchedImageThatHoldsAllItWrites",
     {"reverse", "@/hack.vcdiff", "@/patched.bin"},
     1,
     nothing(),
     containing({"tolvane-cli: Decoded on \"@/patched.bin\", \"@/hack.vcdiff\" changes none of its 210000 bytes: the "
                 "image already holds everything the patch writes",
                 "No undo patch was written (--force writes it all the same)."})},
    {"OnAPatchedImageThatHoldsAllItWritesForced",
     {"reverse", "@/hack.vcdiff", "@/patched.bin", "--force"},
     0,
     containing({"Wrote the VCDIFF undo patch \"@/hack-rev.vcdiff\""}),
     exactly("tolvane-cli: warning: the image already holds everything the patch writes, its size included: it is "
             "most likely the patched file, and the undo changes nothing; written anyway (--force).\n"),
     "hack-rev.vcdiff"},
    {"ASpoiledChecksum",
     {"reverse", "@/bad-sum.vcdiff", "@/game.bin"},
     1,
     nothing(),
     containing({"window 2 of \"@/bad-sum.vcdiff\" (output bytes 65536 to 131072", "does not match its Adler-32"})},
    {"ASpoiledAdd",
     {"reverse", "@/bad-add.vcdiff", "@/game.bin"},
     1,
     nothing(),
     containing({"window 3 of \"@/bad-add.vcdiff\" (output bytes 131072 to 196608", "does not match its Adler-32"})},
    {"ASpoiledAddForced",
     {"reverse", "@/bad-add.vcdiff", "@/game.bin", "@/forced.vcdiff", "--force"},
     0,
     containing({"Wrote the VCDIFF undo patch \"@/forced.vcdiff\""}),
     containing({"tolvane-cli: warning: decoded on the image, window 3 (output bytes 131072 to 196608)"}),
     "forced.vcdiff"},
    {"ForceForAnotherFormat",
     {"reverse", "@/hack.ips", "@/game.bin", "--force"},
     1,
     nothing(),
     exactly("tolvane-cli: --force writes a VCDIFF undo patch despite failed window checksums; @/hack.ips is not a "
             "VCDIFF patch.\n")},
    {"LzmaForAnotherFormat",
     {"reverse", "@/hack.ips", "@/game.bin", "--lzma"},
     1,
     nothing(),
     exactly("tolvane-cli: --lzma packs VCDIFF undo patches; @/hack.ips is not a VCDIFF patch.\n")},
};
// gtest needs test names to be unique within one instantiation only, so OnAnotherImage can stand
// both here and in the Verify table.
INSTANTIATE_TEST_SUITE_P(Reverse, VcdiffCli, ::testing::ValuesIn(kReverse), testing::cliCaseName);

// The files form a circle: hack.vcdiff takes game.bin to patched.bin, and undo.vcdiff takes
// patched.bin back to game.bin. With -o the result goes to out.bin; without it the image itself is
// expected to hold the patched bytes. The forced row compares no contents, because other.bin gives
// neither of the two known files.
const CliCase kApply[] = {
    {"ToACopy",
     {"apply", "@/game.bin", "@/hack.vcdiff", "-o", "@/out.bin"},
     0,
     containing({"Wrote the patched copy \"@/out.bin\"", "from 200000 bytes to 210000 bytes",
                 "windows' Adler-32s 4 of 4 matching"}),
     nothing(),
     "out.bin",
     "patched.bin"},
    {"InPlace",
     {"apply", "@/game.bin", "@/hack.vcdiff"},
     0,
     containing({"Patched \"@/game.bin\" (a new file in its place)"}),
     nothing(),
     "game.bin",
     "patched.bin"},
    {"TheUndoOnThePatchedFile",
     {"apply", "@/patched.bin", "@/undo.vcdiff", "-o", "@/out.bin"},
     0,
     containing({"from 210000 bytes to 200000 bytes"}),
     nothing(),
     "out.bin",
     "game.bin"},
    {"OnAnotherFile",
     {"apply", "@/other.bin", "@/hack.vcdiff", "-o", "@/out.bin"},
     1,
     nothing(),
     containing({"tolvane-cli: Window 1 of \"@/hack.vcdiff\" (output bytes 0 to 65536) does not match its Adler-32",
                 "Nothing was written."})},
    {"OnAnotherFileForced",
     {"apply", "@/other.bin", "@/hack.vcdiff", "-o", "@/out.bin", "--force"},
     0,
     containing({"Wrote the patched copy \"@/out.bin\""}),
     containing({"tolvane-cli: warning: window 1's output has the Adler-32", "written anyway (--force)"}),
     "out.bin"},
};
INSTANTIATE_TEST_SUITE_P(Apply, VcdiffCli, ::testing::ValuesIn(kApply), testing::cliCaseName);

// The last window starts at 3 * 65536 = 196608 and has 210000 - 196608 = 13392 bytes. The app
// header holds the names of the files given to xdelta3 in SetUp, and the LZMA line depends on
// hack.vcdiff being made there without -S, so changing either call changes this row.
const CliCase kInfo[] = {
    {"Text",
     {"info", "@/hack.vcdiff"},
     0,
     containing({"Format:          VCDIFF (xdelta3)\n", "Secondary:       LZMA\n",
                 "App header:      \"patched.bin//game.bin/\"\n", "Target:          210000 bytes\n",
                 "Windows:         4 (4 with an Adler-32, 4 copying from the source)\n",
                 "  window 4: output 196608 +13392"}),
     nothing()},
    {"Json",
     {"info", "@/hack.vcdiff", "--json"},
     0,
     containing(
         {"\"format\": \"VCDIFF\"", "\"secondaryCompressor\": \"LZMA\"", "\"targetSize\": 210000", "\"windows\": 4"}),
     nothing()},
};
INSTANTIATE_TEST_SUITE_P(Info, VcdiffCli, ::testing::ValuesIn(kInfo), testing::cliCaseName);

// Only the unpatched image gives exit code 0; an image already patched and an unrelated one both
// give 1. The findings are on standard output in all three rows, as they are the answer and not an
// error. hack.vcdiff also decodes cleanly on patched.bin, so matching windows alone cannot tell
// the first two rows apart.
const CliCase kCheck[] = {
    {"Unpatched",
     {"check", "@/hack.vcdiff", "@/game.bin"},
     0,
     containing({"the image is the file the patch applies to"}),
     nothing()},
    {"Patched",
     {"check", "@/hack.vcdiff", "@/patched.bin"},
     1,
     exactly("The image has the 210000 bytes the patch makes, and every window's Adler-32 matches.\n"),
     nothing()},
    {"Neither",
     {"check", "@/hack.vcdiff", "@/other.bin"},
     1,
     containing({"The image has 200000 bytes; the patch makes 210000.",
                 "decoded on the image, window 1's output differs from its Adler-32"}),
     nothing()},
};
INSTANTIATE_TEST_SUITE_P(Check, VcdiffCli, ::testing::ValuesIn(kCheck), testing::cliCaseName);

// The arguments are the source patch, its undo and the original image, and the count is that
// image's 200000 bytes. An undo that fails the test is a result, reported on standard output; a
// patch of the wrong format means that no comparison can be made, which is an error on standard
// error. Both exit with 1.
const CliCase kVerify[] = {
    {"Undoes",
     {"verify", "@/hack.vcdiff", "@/undo.vcdiff", "@/game.bin"},
     0,
     exactly("The reverse patch undoes the source patch on this image: 200000 bytes checked.\n"),
     nothing()},
    {"OnAnotherImage",
     {"verify", "@/hack.vcdiff", "@/undo.vcdiff", "@/other.bin"},
     1,
     containing({"does not give its Adler-32", "does not undo the source patch"}),
     nothing()},
    {"AnotherFormat",
     {"verify", "@/hack.vcdiff", "@/hack.ips", "@/game.bin"},
     1,
     nothing(),
     exactly("tolvane-cli: The reverse patch \"@/hack.ips\" is not a VCDIFF patch, as the source patch is.\n")},
};
INSTANTIATE_TEST_SUITE_P(Verify, VcdiffCli, ::testing::ValuesIn(kVerify), testing::cliCaseName);

}  // namespace
}  // namespace tolvane::cli
