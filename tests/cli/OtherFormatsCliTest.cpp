// The command line for IPS, UPS and BPS patches, told apart by their first bytes: each command's exit code,
// messages and files, as tables of cases.

#include <gtest/gtest.h>

#include "engine/bps/BpsOps.h"
#include "engine/ips/IpsOps.h"
#include "engine/ups/UpsOps.h"
#include "support/CliContract.h"
#include "support/ReferencePatches.h"
#include "support/RunProgram.h"
#include "support/TestFiles.h"
#include "support/UndoRun.h"

namespace tolvane::cli {
namespace {

using testing::Bytes;
using testing::CliCase;
using testing::containing;
using testing::exactly;
using testing::nothing;

// game.sfc and a patch of each format for it (hack.ips, hack.ups, hack.bps), the files each makes
// (patched-ips.sfc, ...), their undo patches as the engine writes them (undo.ips, ...), another file of the same
// size (other.sfc), a longer one (longer.sfc), an empty one (empty.sfc) and an IPS patch cut short (cut.ips).
class OtherFormatsCli : public testing::CliCaseTest {
protected:
    // Runs before each test, so a case that patches game.sfc in place cannot disturb the next one.
    // The order matters at the end: the undo patches are made from hack.* and game.sfc as they lie
    // in m_dir, so those must be written first.
    void SetUp() override {
        const Bytes image = testing::randomBytes(4096, 41);
        Bytes target = image;
        // Changes five bytes, at 100, 1097, 2094, 3091 and 4088; the next step, 5085, is past the
        // end. XOR with a nonzero mask changes a byte whatever it held, so each of the five is
        // sure to differ from the image.
        for (std::size_t at = 100; at < 4096; at += 997) {
            target[at] ^= 0x0F;
        }
        // Grows the target by 104 bytes, so the UPS patch changes the size as well as the bytes.
        // The apply case expects "from 4096 bytes to 4200 bytes", and info expects the two sizes
        // in its JSON.
        target.resize(4200, 0x21);
        // One plain record of 3 bytes at 100 and one run of 300 zero bytes at 2000. That gives
        // info its 2 records, 1 of them a run, and 3 + 300 = 303 data bytes. The run ends at 2300,
        // which is therefore the size an empty file grows to when patched.
        const Bytes ips = testing::IpsBuilder().record(100, {1, 2, 3}).run(2000, 300, 0).build();
        // UPS stores the size and CRC-32 of both files, so the commands can tell the unpatched
        // image, the patched file and an unrelated one apart. IPS stores no checksum, which is why
        // its cases on a patched image expect a warning where UPS expects a refusal.
        const Bytes ups = testing::makeUps(image, target);
        // The three actions cover 100 + 2 + 3994 = 4096 bytes, so the target keeps the image's
        // size and only bytes 100 and 101 are replaced. The info case counts on these 3 actions,
        // on the single TargetRead of 2 bytes and on the metadata's 17 characters; changing the
        // builder calls means changing that case and the debug log test.
        const Bytes bps = testing::BpsBuilder(image, "made in the tests")
                              .sourceRead(100)
                              .targetRead({7, 7})
                              .sourceCopy(102, 3994)
                              .build();
        put("game.sfc", image);
        // The same size as game.sfc, so a size check passes and it takes the CRC-32 to reject it.
        put("other.sfc", testing::randomBytes(4096, 42));
        // 4100 bytes is neither the UPS patch's source size, 4096, nor its target size, 4200, so
        // the case that uses it gets the size message and not the CRC-32 one.
        put("longer.sfc", testing::randomBytes(4100, 43));
        // An undo for an empty image has nothing to put back and only cuts the file to 0 bytes. As
        // IPS that is the 5-byte header, the 3-byte end mark and a 3-byte truncation size: the 11
        // bytes the reverse case expects.
        put("empty.sfc", {});
        put("hack.ips", ips);
        put("hack.ups", ups);
        put("hack.bps", bps);
        // Cuts inside the first record: 5 bytes of header, 3 of offset and 2 of size make 10, so
        // one of the record's 3 data bytes is left. The info case expects these numbers, with the
        // record starting at offset 5.
        put("cut.ips", Bytes(ips.begin(), ips.begin() + 11));
        // The patch's own CRC-32 (its last four bytes) no longer its bytes'.
        for (const auto& [name, whole] : {std::pair{"spoiled.ups", ups}, std::pair{"spoiled.bps", bps}}) {
            // The list's elements are const, so the damage goes into a copy; hack.ups and hack.bps
            // stay whole.
            Bytes spoiled = whole;
            // Flipping all eight bits makes the stored CRC-32 differ for certain. The source and
            // target checksums before it are untouched and still fit game.sfc, so a failed check
            // can only come from the patch's own CRC-32.
            spoiled.back() ^= 0xFF;
            put(name, spoiled);
        }
        // The expected results come from the test support's reference appliers and not from the
        // engine, so the apply cases do not compare the engine with itself.
        put("patched-ips.sfc", testing::applyIpsReference(ips, image));
        put("patched-ups.sfc", testing::applyUpsReference(ups, image));
        // As long as game.sfc, so only its contents, not its size, can show that it is patched
        // already.
        put("patched-bps.sfc", testing::applyBpsReference(bps, image));
        // These are the engine's own undo patches, so the reverse cases that compare with them
        // show that the command writes the same bytes as a direct call. That an undo really
        // restores the image is tested separately, by applying undo.bps to the patched file and by
        // the verify cases.
        testing::runUndo(engine::writeIpsUndo, m_dir / "hack.ips", m_dir / "game.sfc", m_dir / "undo.ips");
        testing::runUndo(engine::writeUpsUndo, m_dir / "hack.ups", m_dir / "game.sfc", m_dir / "undo.ups");
        testing::runUndo(engine::writeBpsUndo, m_dir / "hack.bps", m_dir / "game.sfc", m_dir / "undo.bps");
    }
};

// One body serves all five tables below; each INSTANTIATE_TEST_SUITE_P runs it once for every row
// of its table.
TEST_P(OtherFormatsCli, ExitCodeOutputsAndFiles) {
    testing::checkCliCase(GetParam(), m_dir.path());
}

// Reuses the files set up above for a test that is no table row. TEST_F supplies no parameter, so
// SetUp must not call GetParam(), or this suite would fail.
class OtherFormatsDebugLog : public OtherFormatsCli {};

// In the log the offsets are hexadecimal and the lengths decimal. Each piece starts where the one
// before ends: 0 + 100 = 0x64, 100 + 2 = 0x66, and 102 + 3994 = 4096, the whole image.
TEST_F(OtherFormatsDebugLog, ListsTheUndosPiecesBesideIt) {
    const std::string log = testing::reverseLog(m_dir.path(), "hack.bps", "game.sfc");
    // The undo written along with a log must be byte for byte the one written without it. No
    // output name was given, so it is named after the patch.
    EXPECT_EQ(testing::readBytes(m_dir / "hack-rev.bps"), testing::readBytes(m_dir / "undo.bps"));
    // The patch changed bytes 100 and 101: the undo copies around them and carries the original's two bytes.
    EXPECT_EQ(log,
              "piece offset length kind\n"
              "1 0x0 100 copied\n"
              "2 0x64 2 literal\n"
              "3 0x66 3994 copied\n");
}

// A row holds a name, the arguments, the exit code, what the output and the error output must
// hold, then a file the run leaves and the set-up file it must equal. The "@" stands for the
// test's directory. Rows such as IpsOnThePatchedImageWarns name no file to compare with, because
// undo.ips was made from the unpatched image and would not match. --strict turns that same warning
// into a failure with exit code 1.
const CliCase kReverse[] = {
    {"BpsNamedAfterThePatch",
     {"reverse", "@/hack.bps", "@/game.sfc"},
     0,
     containing({"Wrote the BPS undo patch \"@/hack-rev.bps\"", "gives back \"@/game.sfc\" (4096 bytes)"}),
     nothing(),
     "hack-rev.bps",
     "undo.bps"},
    {"UpsNamedAfterThePatch",
     {"reverse", "@/hack.ups", "@/game.sfc"},
     0,
     containing({"Wrote the UPS undo patch \"@/hack-rev.ups\""}),
     nothing(),
     "hack-rev.ups",
     "undo.ups"},
    {"IpsToAChosenName",
     {"reverse", "@/hack.ips", "@/game.sfc", "@/mine.ips"},
     0,
     containing({"Wrote the IPS undo patch \"@/mine.ips\""}),
     nothing(),
     "mine.ips",
     "undo.ips"},
    {"BpsOnAnotherImage",
     {"reverse", "@/hack.bps", "@/other.sfc"},
     1,
     nothing(),
     containing({"tolvane-cli: \"@/other.sfc\" is not the file the patch was made for", "no undo patch was written"})},
    {"UpsOnThePatchedImage",
     {"reverse", "@/hack.ups", "@/patched-ups.sfc"},
     1,
     nothing(),
     exactly("tolvane-cli: \"@/patched-ups.sfc\" is the file the patch makes, not the one it was made for; the undo "
             "patch is made from the unpatched file. No undo patch was written.\n")},
    {"IpsOnThePatchedImageWarns",
     {"reverse", "@/hack.ips", "@/patched-ips.sfc", "@/mine.ips"},
     0,
     containing({"Wrote the IPS undo patch"}),
     containing({"tolvane-cli: warning: \"@/patched-ips.sfc\" already holds what the patch writes"}),
     "mine.ips"},
    {"IpsForAnEmptyImageWarns",
     {"reverse", "@/hack.ips", "@/empty.sfc", "@/mine.ips"},
     0,
     containing({"Wrote the IPS undo patch \"@/mine.ips\" (11 bytes)"}),
     exactly("tolvane-cli: warning: the undo patch's truncation size is 0, as \"@/empty.sfc\" is empty; some "
             "appliers read 0 as no truncation and leave the patched file at 2300 bytes, Tolvane empties it\n"),
     "mine.ips"},
    {"IpsOnThePatchedImageStrict",
     {"reverse", "@/hack.ips", "@/patched-ips.sfc", "@/mine.ips", "--strict"},
     1,
     nothing(),
     containing({"tolvane-cli: warning: \"@/patched-ips.sfc\" already holds",
                 "tolvane-cli: the image does not look unpatched, so no undo patch was written"})},
    {"OverThePatch",
     {"reverse", "@/hack.bps", "@/game.sfc", "@/hack.bps"},
     1,
     nothing(),
     exactly("tolvane-cli: Refusing to write the undo patch to \"@/hack.bps\": that is the source patch itself. "
             "Choose another name.\n")},
    {"OverTheImage",
     {"reverse", "@/hack.ips", "@/game.sfc", "@/game.sfc"},
     1,
     nothing(),
     containing({"Refusing to write the undo patch to \"@/game.sfc\": that is the disc image."})},
    // On a file that is no raw CD image the EDC/ECC options change nothing, and say so.
    {"IpsWithEdcOnAFileThatIsNoCdImage",
     {"reverse", "@/hack.ips", "@/game.sfc", "@/mine.ips", "--with-edc"},
     0,
     containing({"Wrote the IPS undo patch \"@/mine.ips\"",
                 "EDC/ECC: the image is not a raw CD image (2352-byte sectors with the sync pattern), so the undo "
                 "patch carries no codes.\n"}),
     nothing(),
     "mine.ips",
     "undo.ips"},
    {"BpsWithEdcOnAFileThatIsNoCdImage",
     {"reverse", "@/hack.bps", "@/game.sfc", "@/mine.bps", "--with-edc"},
     0,
     containing({"Wrote the BPS undo patch \"@/mine.bps\"", "so the undo patch carries no codes.\n"}),
     nothing(),
     "mine.bps",
     "undo.bps"},
    {"ACutPatch",
     {"reverse", "@/cut.ips", "@/game.sfc"},
     1,
     nothing(),
     containing({"tolvane-cli: The IPS patch \"@/cut.ips\" has a record cut short"})},
};
// The prefix becomes part of the test name, so tables may share row names, as Reverse and Apply do
// with OverThePatch; within one table they must be unique.
INSTANTIATE_TEST_SUITE_P(Reverse, OtherFormatsCli, ::testing::ValuesIn(kReverse), testing::cliCaseName);

// Without -o the image itself is replaced, so those rows compare game.sfc with the patched file.
// BpsForced expects two warnings: other.sfc fails the source CRC-32, and as the patch copies all
// but two bytes from it, the result fails the target CRC-32 too.
const CliCase kApply[] = {
    {"BpsToACopy",
     {"apply", "@/game.sfc", "@/hack.bps", "-o", "@/out.sfc"},
     0,
     containing({"Wrote the patched copy \"@/out.sfc\"", "source CRC-32 0x"}),
     nothing(),
     "out.sfc",
     "patched-bps.sfc"},
    {"UpsInPlace",
     {"apply", "@/game.sfc", "@/hack.ups"},
     0,
     containing({"Patched \"@/game.sfc\" (a new file in its place)", "from 4096 bytes to 4200 bytes"}),
     nothing(),
     "game.sfc",
     "patched-ups.sfc"},
    {"IpsInPlace",
     {"apply", "@/game.sfc", "@/hack.ips"},
     0,
     containing({"Patched \"@/game.sfc\""}),
     nothing(),
     "game.sfc",
     "patched-ips.sfc"},
    {"UpsFixEdcOnAFileThatIsNoCdImage",
     {"apply", "@/game.sfc", "@/hack.ups", "-o", "@/out.sfc", "--fix-edc"},
     0,
     containing({"Wrote the patched copy \"@/out.sfc\"",
                 "EDC/ECC: the image is not a raw CD image (2352-byte sectors with the sync pattern), so no codes were "
                 "recomputed.\n"}),
     nothing(),
     "out.sfc",
     "patched-ups.sfc"},
    {"IpsFixEdcInPlaceOnAFileThatIsNoCdImage",
     {"apply", "@/game.sfc", "@/hack.ips", "--fix-edc"},
     0,
     containing({"Patched \"@/game.sfc\" (a new file in its place)", "so no codes were recomputed.\n"}),
     nothing(),
     "game.sfc",
     "patched-ips.sfc"},
    {"TheUndoOnThePatchedFile",
     {"apply", "@/patched-bps.sfc", "@/undo.bps", "-o", "@/out.sfc"},
     0,
     containing({"Wrote the patched copy"}),
     nothing(),
     "out.sfc",
     "game.sfc"},
    {"BpsOnAnotherImage",
     {"apply", "@/other.sfc", "@/hack.bps"},
     1,
     nothing(),
     containing({"tolvane-cli: The source CRC-32 check failed: the source CRC-32 is 0x", "but the patch expects 0x",
                 "nothing was written (--force writes all the same)"})},
    {"UpsOnALongerImageToACopy",
     {"apply", "@/longer.sfc", "@/hack.ups", "-o", "@/out.sfc"},
     1,
     nothing(),
     containing({"The source size check failed: the source size is 4100 bytes, but the patch expects 4096 bytes"})},
    {"BpsForced",
     {"apply", "@/other.sfc", "@/hack.bps", "-o", "@/out.sfc", "--force"},
     0,
     containing({"Wrote the patched copy \"@/out.sfc\""}),
     containing({"tolvane-cli: warning: written all the same (--force): the source CRC-32 is",
                 "tolvane-cli: warning: written all the same (--force): the target CRC-32 is"}),
     "out.sfc"},
    {"BpsOnThePatchedFile",
     {"apply", "@/patched-bps.sfc", "@/hack.bps"},
     1,
     nothing(),
     exactly("tolvane-cli: \"@/patched-bps.sfc\" is the file the patch makes: it is patched already. Nothing was "
             "written (--force writes all the same).\n")},
    {"UndoOfABpsPatch",
     {"apply", "@/game.sfc", "@/hack.bps", "--undo"},
     1,
     nothing(),
     exactly("tolvane-cli: --undo applies a PPF 3.0 patch's undo data, and BPS patches have none. Write an undo "
             "patch with \"tolvane-cli reverse\" and apply that instead.\n")},
    {"OverThePatch",
     {"apply", "@/game.sfc", "@/hack.ups", "-o", "@/hack.ups"},
     1,
     nothing(),
     containing({"Refusing to write the patched copy to \"@/hack.ups\": that is the source patch itself."})},
};
INSTANTIATE_TEST_SUITE_P(Apply, OtherFormatsCli, ::testing::ValuesIn(kApply), testing::cliCaseName);

// These commands only read, so the rows here and in the check and verify tables leave out the two
// file fields.
const CliCase kInfo[] = {
    {"Bps",
     {"info", "@/hack.bps"},
     0,
     containing({"Format:          BPS\n", "Source:          4096 bytes, CRC-32 0x", "(matches its bytes)",
                 "Metadata:        17 bytes\n    made in the tests\n", "Actions:         3\n",
                 "  TargetRead:   1 (2 bytes)\n"}),
     nothing()},
    {"UpsAsJson",
     {"info", "@/hack.ups", "--json"},
     0,
     containing({"\"format\": \"UPS\"", "\"sourceSize\": 4096", "\"targetSize\": 4200", "\"patchCrc32Matches\": true"}),
     nothing()},
    {"Ips",
     {"info", "@/hack.ips"},
     0,
     containing({"Format:          IPS\n", "Records:         2 (1 of them runs of one byte)\n",
                 "Data bytes:      303\n", "Truncation:      none\n"}),
     nothing()},
    {"IpsCutShort",
     {"info", "@/cut.ips"},
     1,
     nothing(),
     exactly("tolvane-cli: The IPS patch \"@/cut.ips\" has a record cut short: it says 3 bytes, 1 are left at "
             "offset 5 (0x5).\n")},
};
INSTANTIATE_TEST_SUITE_P(Info, OtherFormatsCli, ::testing::ValuesIn(kInfo), testing::cliCaseName);

// Exit code 0 means the image is unpatched; patched, neither and damaged all give 1. A verdict on
// the image goes to the output even when the code is 1, while a damaged patch is reported on the
// error output with no verdict.
const CliCase kCheck[] = {
    {"BpsUnpatched", {"check", "@/hack.bps", "@/game.sfc"}, 0, containing({"(unpatched)"}), nothing()},
    {"BpsPatched", {"check", "@/hack.bps", "@/patched-bps.sfc"}, 1, containing({"(already patched)"}), nothing()},
    {"UpsNeither",
     {"check", "@/hack.ups", "@/other.sfc"},
     1,
     containing({"it is neither the file the patch was made for nor the one it makes"}),
     nothing()},
    {"IpsPatched", {"check", "@/hack.ips", "@/patched-ips.sfc"}, 1, containing({"it is patched"}), nothing()},
    {"IpsUnpatched", {"check", "@/hack.ips", "@/game.sfc"}, 0, containing({"it is not patched yet"}), nothing()},
    // A patch whose own CRC-32 fails fits no file, the one it was made for included.
    {"UpsDamaged",
     {"check", "@/spoiled.ups", "@/game.sfc"},
     1,
     nothing(),
     containing({"tolvane-cli: The UPS patch \"@/spoiled.ups\" is damaged: its bytes give the CRC-32 0x",
                 ", but it says 0x"})},
    {"BpsDamaged",
     {"check", "@/spoiled.bps", "@/game.sfc"},
     1,
     nothing(),
     containing({"tolvane-cli: The BPS patch \"@/spoiled.bps\" is damaged: its bytes give the CRC-32 0x",
                 ", but it says 0x"})},
};
INSTANTIATE_TEST_SUITE_P(Check, OtherFormatsCli, ::testing::ValuesIn(kCheck), testing::cliCaseName);

// The files are the patch, its undo and the unpatched image, in that order. IpsWrongUndo gives the
// patch as its own undo: the second pass writes 1, 2, 3 at 100 again, so the result is still the
// patched file and first differs from the image at offset 100. A failed comparison is reported on
// the output, a mismatch of formats on the error output.
const CliCase kVerify[] = {
    {"Bps",
     {"verify", "@/hack.bps", "@/undo.bps", "@/game.sfc"},
     0,
     exactly("The reverse patch undoes the source patch on this image: 4096 bytes checked.\n"),
     nothing()},
    {"Ips",
     {"verify", "@/hack.ips", "@/undo.ips", "@/game.sfc"},
     0,
     containing({"undoes the source patch"}),
     nothing()},
    {"IpsWrongUndo",
     {"verify", "@/hack.ips", "@/hack.ips", "@/game.sfc"},
     1,
     containing({"The undone file first differs from \"@/game.sfc\" at offset 100 (0x64).\n",
                 "does not undo the source patch"}),
     nothing()},
    {"AnotherFormat",
     {"verify", "@/hack.ups", "@/undo.bps", "@/game.sfc"},
     1,
     nothing(),
     exactly("tolvane-cli: The reverse patch \"@/undo.bps\" is not a UPS patch, as the source patch is.\n")},
};
INSTANTIATE_TEST_SUITE_P(Verify, OtherFormatsCli, ::testing::ValuesIn(kVerify), testing::cliCaseName);

}  // namespace
}  // namespace tolvane::cli
