// The contract of `info`, `check`, `verify`, `apply` and the check before `reverse`, run as the real program.

#include <gtest/gtest.h>

#include <map>

#include "engine/Ppf20.h"
#include "support/RunProgram.h"
#include "support/SameBytes.h"

namespace tolvane::cli {
namespace {

using testing::expand;

using testing::Bytes;
using testing::PatchBuilder;

// Runs tolvane-cli as a child process on a folder of small images and patches and checks its exit
// code, its output and the bytes it leaves on disk. SetUp makes the folder anew for each case and
// keeps a copy of its files in m_before; the table kCases holds arguments and expectations, and
// one test body serves its rows. A row may name one file that the run has to produce or change,
// while the other files must keep their bytes. The expected texts quote sizes and offsets, so they
// depend on this size and on the records in SetUp.
constexpr std::size_t kImageSize = std::size_t{64} * 1024;

// One row of the table. The texts are looked for anywhere in the output, so a row can quote just
// the part it is about, and "@" is replaced in them as well as in the arguments because messages
// name files with their full path.
struct CliCase {
    const char* name;
    std::vector<std::string> arguments;  // "@" stands for the test's folder
    int exitCode;
    const char* out;  // contained
    const char* err;  // contained; nullptr: stderr stays empty
    // After a successful run, this file holds what the second one held before it.
    std::pair<const char*, const char*> result{nullptr, nullptr};
};

// Lets GoogleTest show the row's name when a test fails; without it the struct would be printed as
// bytes.
void PrintTo(const CliCase& c, std::ostream* os) {
    *os << c.name;
}

// The numbers follow from SetUp. fix.ppf has records of 3, 0 and 255 bytes: 3 records, 1 without
// data, 258 bytes. Its first record comes after 56 bytes, a 4-byte size and a 1024-byte check
// block, so at byte offset 1084, which is position 1085 counted from 1. In one.ppf the first
// record takes 4 + 1 + 3 bytes after a 56-byte header, so the record with count 0 starts at 64.
// The short image lacks 65536 - 40000 = 25536 bytes.
const CliCase kCases[] = {
    {"InfoText", {"info", "@/fix.ppf"}, 0, "Records:         3 (1 without data)\nData bytes:      258\n", nullptr},
    {"InfoJson", {"info", "--json", "@/fix.ppf"}, 0, "  \"records\": 3,\n", nullptr},
    {"InfoOfAReversePatch", {"info", "@/fix-rev.ppf"}, 0, "Undo stamp:      yes", nullptr},
    {"InfoOfAnImage", {"info", "@/game.bin"}, 1, "", "tolvane-cli: \"@/game.bin\" is not a PPF patch"},
    {"InfoOfNothing", {"info", "@/none.ppf"}, 1, "", "Cannot open \"@/none.ppf\""},
    {"InfoWithoutPatch", {"info"}, 2, "", "usage: tolvane-cli info PATCH [--json]\n(see tolvane-cli --help)"},

    {"CheckTheRightImage",
     {"check", "@/fix.ppf", "@/game.bin"},
     0,
     "has not been applied to it.\nThe image fits the patch.\n",
     nullptr},
    {"CheckAPatchedImage",
     {"check", "@/fix.ppf", "@/patched.bin"},
     1,
     "applied to it already.\nThe image does not fit the patch.\n",
     nullptr},
    {"CheckAnotherImage",
     {"check", "@/fix.ppf", "@/other.bin"},
     1,
     "Check block: the patch's copy (header bytes 60..1083) differs",
     nullptr},
    {"CheckAShortImage",
     {"check", "@/fix.ppf", "@/short.bin"},
     1,
     "but this image has 40000 bytes (25536 fewer)",
     nullptr},
    {"CheckTheReverseOnThePatchedImage",
     {"check", "@/fix-rev.ppf", "@/patched.bin"},
     0,
     "The image fits the patch.",
     nullptr},
    {"CheckNoImage", {"check", "@/fix.ppf", "@/none.bin"}, 1, "", "Cannot open \"@/none.bin\""},
    {"CheckOneArgument", {"check", "@/fix.ppf"}, 2, "", "usage: tolvane-cli check PATCH IMAGE\n"},

    {"VerifyTheReverse",
     {"verify", "@/fix.ppf", "@/fix-rev.ppf", "@/game.bin"},
     0,
     "The reverse patch undoes the source patch on this image: 3 records, 258 bytes of data checked.\n",
     nullptr},
    {"VerifyAgainstThePatchedImage",
     {"verify", "@/fix.ppf", "@/fix-rev.ppf", "@/patched.bin"},
     1,
     "Record 1 at position 1085 (byte offset 1084), byte 1 of 3",
     nullptr},
    {"VerifyTheSourceAsItsOwnReverse",
     {"verify", "@/fix.ppf", "@/fix.ppf", "@/game.bin"},
     1,
     "does not carry the stamp \"*UNDO*\"",
     nullptr},
    {"VerifyTwoArguments",
     {"verify", "@/fix.ppf", "@/fix-rev.ppf"},
     2,
     "",
     "usage: tolvane-cli verify SOURCE REVERSE IMAGE"},

    {"ApplyToACopy",
     {"apply", "@/game.bin", "@/fix.ppf", "-o", "@/out.bin"},
     0,
     "Wrote the patched copy \"@/out.bin\": 3 records, 258 bytes of data.\n",
     nullptr,
     {"out.bin", "patched.bin"}},
    {"ApplyToACopyOfAPatchedImageWarns",
     {"apply", "@/patched.bin", "@/fix.ppf", "--output", "@/out.bin"},
     0,
     "Wrote the patched copy",
     "tolvane-cli: warning: Patch data:",
     {"out.bin", "patched.bin"}},
    {"ApplyInPlace",
     {"apply", "@/game.bin", "@/fix.ppf"},
     0,
     "Keeping undo data in",
     nullptr,
     {"game.bin", "patched.bin"}},
    {"ApplyTheReverseInPlace",
     {"apply", "@/patched.bin", "@/fix-rev.ppf"},
     0,
     "Patched \"@/patched.bin\" in place: 3 records",
     nullptr,
     {"patched.bin", "game.bin"}},
    {"ApplyInPlaceOnAPatchedImage",
     {"apply", "@/patched.bin", "@/fix.ppf"},
     1,
     "",
     "tolvane-cli: the image does not fit the patch, so it was not changed; use --force"},
    {"ApplyInPlaceOnAnotherImage", {"apply", "@/other.bin", "@/fix.ppf"}, 1, "", "warning: Check block:"},
    {"ApplyInPlaceForced",
     {"apply", "@/other.bin", "@/fix.ppf", "--force"},
     0,
     "Patched \"@/other.bin\" in place",
     "warning: Check block:",
     {"other.bin", "other-patched.bin"}},
    {"ApplyOntoTheImageItself",
     {"apply", "@/game.bin", "@/fix.ppf", "-o", "@/game.bin"},
     1,
     "",
     "that is the image itself"},
    {"ApplyToNoImage", {"apply", "@/none.bin", "@/fix.ppf"}, 1, "", "Cannot open \"@/none.bin\" to patch it"},
    {"ApplyToACopyOfNoImage",
     {"apply", "@/none.bin", "@/fix.ppf", "-o", "@/out.bin"},
     1,
     "",
     "Cannot open \"@/none.bin\""},
    {"ApplyAnImageAsPatch", {"apply", "@/game.bin", "@/other.bin"}, 1, "", "is not a PPF patch"},
    // What -o "$OUT" gives when OUT is unset: never a reason to patch the image in place.
    {"ApplyToAnEmptyOutputName",
     {"apply", "@/game.bin", "@/fix.ppf", "-o", "", "--force"},
     2,
     "",
     "usage: tolvane-cli apply IMAGE PATCH [-o OUTPUT] [--force] [--undo]\n"},
    {"ApplyUnknownOption",
     {"apply", "@/game.bin", "@/fix.ppf", "--fast"},
     2,
     "",
     "usage: tolvane-cli apply IMAGE PATCH [-o OUTPUT] [--force] [--undo]\n"},

    {"ReverseWarnsOnAPatchedImage",
     {"reverse", "@/fix.ppf", "@/patched.bin", "@/x-rev.ppf"},
     0,
     "Reversed Ok\n",
     "tolvane-cli: warning: Patch data: the image already holds the patch's data"},
    {"ReverseStrictRefusesAPatchedImage",
     {"reverse", "@/fix.ppf", "@/patched.bin", "@/x-rev.ppf", "--strict"},
     1,
     "",
     "so no reverse patch was written"},
    {"ReverseStrictOnTheRightImage",
     {"reverse", "@/fix.ppf", "@/game.bin", "@/x-rev.ppf", "--strict"},
     0,
     "Reversed Ok\n",
     nullptr,
     {"x-rev.ppf", "fix-rev.ppf"}},

    {"UnknownCommand", {"bogus", "@/fix.ppf"}, 2, "", "tolvane-cli: unknown command \"bogus\"\n"},
    {"NoCommand",
     {},
     2,
     "",
     "usage: tolvane-cli reverse SOURCE IMAGE [REVERSE] [--debug] [--strict]\n"
     "       tolvane-cli info PATCH [--json]\n"
     "       tolvane-cli check PATCH IMAGE\n"
     "       tolvane-cli verify SOURCE REVERSE IMAGE\n"
     "       tolvane-cli apply IMAGE PATCH [-o OUTPUT] [--force] [--undo]\n"
     "       tolvane-cli add-undo SOURCE IMAGE [OUTPUT]\n"
     "(see tolvane-cli --help)\n"},

    {"InfoOfAPpf10Patch",
     {"info", "@/one.ppf"},
     0,
     "Signature:       PPF10\nVersion:         PPF 1.0\nEncoding byte:   0\n",
     nullptr},
    {"InfoOfAPpf10PatchHasNoSizeBlockOrTrailer",
     {"info", "@/one.ppf"},
     0,
     "Image size:      none (a PPF 1.0 patch has no size field)\nCheck block:     none\n",
     nullptr},
    {"InfoWarnsAboutPpf10CountZero",
     {"info", "@/one.ppf"},
     0,
     "Warning:         1 record has a count of 0 (the first at position 65 (byte offset 64)).",
     nullptr},
    {"InfoOfAPpf30Patch",
     {"info", "@/three.ppf"},
     0,
     "Image type:      1 (GI, check block from image offset 0x80A0)\nBlock check:     1 (a check block follows)\n"
     "Undo data:       1 (each record carries undo bytes)\nImage size:      none (a PPF 3.0 patch has no size "
     "field)\nCheck block:     present (a copy of image offset 0x80A0)\n",
     nullptr},
    {"InfoJsonOfAPpf30Patch", {"info", "--json", "@/three.ppf"}, 0, "  \"version\": \"3.0\",\n", nullptr},
    {"InfoJsonOfAPpf30PatchFlags",
     {"info", "--json", "@/three.ppf"},
     0,
     "  \"imageSize\": null,\n  \"checkBlockBlank\": false,\n  \"checkBlockImageOffset\": 32928,\n"
     "  \"imageType\": 1,\n  \"blockCheck\": 1,\n  \"undoData\": 1,\n  \"unusedByte\": 0,\n",
     nullptr},
    {"InfoJsonOfAPpf10Patch",
     {"info", "--json", "@/one.ppf"},
     0,
     "  \"trailer\": null,\n  \"warnings\": [\n    \"1 record has a count of 0",
     nullptr},
    {"InfoOfACutPpf30Patch",
     {"info", "@/three-cut.ppf"},
     1,
     "",
     "tolvane-cli: The patch \"@/three-cut.ppf\" is damaged: it is only 700 bytes long, shorter than the PPF 3.0 "
     "header of 1084 bytes.\n"},
    {"CheckPpf10OnTheRightImage",
     {"check", "@/one.ppf", "@/game.bin"},
     0,
     "Image size: a PPF 1.0 patch has no size field, so it names none; not compared.\n"
     "Check block: a PPF 1.0 patch has none; not compared.\n",
     nullptr},
    {"CheckPpf30OnTheRightImage",
     {"check", "@/three.ppf", "@/game.bin"},
     0,
     "Check block: the patch's copy (header bytes 60..1083) matches the image's 1024 bytes at offset 0x80A0.\n"
     "Patch data: the image holds the patch's data at none of its 2 records with data: the patch has not been "
     "applied to it.\nUndo data: the image holds the patch's undo bytes (what the image held before patching) at all "
     "of its 2 records with data: it is in the unpatched state.\nThe image fits the patch.\n",
     nullptr},
    {"CheckPpf30OnThePatchedImage",
     {"check", "@/three.ppf", "@/three-patched.bin"},
     1,
     "it is in the patched state.\nThe image does not fit the patch.\n",
     nullptr},
    {"CheckPpf30OnAnotherImage",
     {"check", "@/three.ppf", "@/other.bin"},
     1,
     "Undo data: the image holds neither the patch's undo bytes",
     nullptr},
    {"CheckACutPpf10Patch",
     {"check", "@/one-cut.ppf", "@/game.bin"},
     1,
     "",
     "tolvane-cli: The patch \"@/one-cut.ppf\" is damaged: it is only 30 bytes long, shorter than the PPF 1.0 header "
     "of 56 bytes.\n"},

    {"ApplyPpf30ToACopy",
     {"apply", "@/game.bin", "@/undo.ppf", "-o", "@/out.bin"},
     0,
     "Wrote the patched copy \"@/out.bin\": 3 records, 258 bytes of data.\n",
     nullptr,
     {"out.bin", "undo-patched.bin"}},
    {"ApplyUndoInPlace",
     {"apply", "@/undo-patched.bin", "@/undo.ppf", "--undo"},
     0,
     "Undid the patch on \"@/undo-patched.bin\" in place: 3 records, 258 bytes of undo data.\n",
     nullptr,
     {"undo-patched.bin", "game.bin"}},
    {"ApplyUndoToACopy",
     {"apply", "@/undo-patched.bin", "@/undo.ppf", "--undo", "-o", "@/out.bin"},
     0,
     "Wrote the undone copy \"@/out.bin\": 3 records, 258 bytes of undo data.\n",
     nullptr,
     {"out.bin", "game.bin"}},
    {"ApplyUndoOnTheUnpatchedImage",
     {"apply", "@/game.bin", "@/undo.ppf", "--undo"},
     1,
     "",
     "warning: Patch data: the image holds the patch's data at none of its 2 records with data, so it is not the "
     "image this patch made"},
    {"ApplyUndoToACopyOfTheUnpatchedImageWarns",
     {"apply", "@/game.bin", "@/undo.ppf", "--undo", "-o", "@/out.bin"},
     0,
     "Wrote the undone copy",
     "warning: Patch data: the image holds the patch's data at none of its 2 records",
     {"out.bin", "game.bin"}},
    {"ApplyUndoWithAPpf20Patch",
     {"apply", "@/patched.bin", "@/fix.ppf", "--undo"},
     1,
     "",
     "it is a PPF 2.0 patch, and only PPF 3.0 patches carry undo bytes. Nothing was changed.\n"},
    {"ApplyUndoWithoutUndoData",
     {"apply", "@/undo-patched.bin", "@/no-undo.ppf", "--undo", "-o", "@/out.bin"},
     1,
     "",
     "its undo flag (header byte 58) is 0, so its records carry no undo bytes. Nothing was changed.\n"},
    {"ApplyUndoAfterGrowthSaysTheImageStaysLonger",
     {"apply", "@/grow-patched.bin", "@/grow.ppf", "--undo"},
     0,
     "bytes of undo data.\nNote: the patch writes up to the image's last byte. If applying it made the image longer, "
     "the undo could not take that back: PPF cannot shrink an image, so it keeps its 65538 bytes.\n",
     nullptr,
     {"grow-patched.bin", "grown-original.bin"}},
};

// GoogleTest makes a new object for each row, so each gets its own folder and map, and a run that
// patches an image in place cannot disturb the next row.
class PatchToolsCli : public ::testing::TestWithParam<CliCase> {
public:
    void SetUp() override {
        const Bytes image = testing::randomBytes(kImageSize, 31);
        // The check block copies 1024 bytes from 0x9320, where a PPF 2.0 patch takes it. The
        // records end at 0x40FE, well below, so the patched image still matches the block, and
        // `check` must tell from the patch data that the patch has been applied.
        Bytes block(image.begin() + 0x9320, image.begin() + 0x9320 + 1024);
        PatchBuilder patch;
        // The record at 0x200 has no data. It counts as a record but changes nothing, which is why
        // the texts speak of 3 records and yet of 2 with data.
        patch.imageSize(kImageSize).checkBlock(block).record(0x100, {1, 2, 3}).record(0x200, {});
        patch.record(0x4000, testing::randomBytes(255, 5)).trailer("test patch");
        put("game.bin", image);
        put("fix.ppf", patch.build());
        // The expected image comes from the test support's own applyPatch and not from the program
        // under test, so an error in `apply` cannot hide in its own reference.
        put("patched.bin", testing::applyPatch(image, patch.build()));
        // Same size but another seed, so the size fits and the check block does not.
        put("other.bin", testing::randomBytes(kImageSize, 32));
        // Seed 32 again gives the bytes of other.bin; this is what a forced apply on that image
        // has to leave.
        put("other-patched.bin", testing::applyPatch(testing::randomBytes(kImageSize, 32), patch.build()));
        // 40000 bytes still reach past the check block, which ends at 38688, so this image differs
        // from game.bin in its length and not in the block.
        put("short.bin", Bytes(image.begin(), image.begin() + 40000));
        // PPF 1.0 and 3.0 patches for the same image.
        PatchBuilder one = PatchBuilder::ppf10();
        // The records are those of fix.ppf, but no size, check block or trailer is set: PPF 1.0
        // has no place for them, and the info and check cases expect to be told so.
        one.record(0x100, {1, 2, 3}).record(0x200, {}).record(0x4000, testing::randomBytes(255, 5));
        const Bytes oneBytes = one.build();
        put("one.ppf", oneBytes);
        // 30 bytes end inside the 56-byte header, so the patch can be named damaged before a
        // record is read.
        put("one-cut.ppf", Bytes(oneBytes.begin(), oneBytes.begin() + 30));
        // The three values are the image type, the block check and the undo data. All are 1 here,
        // as the info cases expect to see them.
        PatchBuilder three = PatchBuilder::ppf30(1, 1, 1);
        // Image type 1 moves the check block to 0x80A0, which is the 32928 of the JSON case. It
        // too lies above the last record, so patching leaves it alone.
        three.checkBlock(Bytes(image.begin() + 0x80A0, image.begin() + 0x80A0 + 1024));
        three.record(0x100, {1, 2, 3}, Bytes(image.begin() + 0x100, image.begin() + 0x103));
        // Undo bytes must be as many as the data bytes: from 0x4000 up to but not including 0x40FF
        // makes 255.
        three.record(0x4000, testing::randomBytes(255, 5), Bytes(image.begin() + 0x4000, image.begin() + 0x40FF));
        three.trailer("test patch");
        const Bytes threeBytes = three.build();
        put("three.ppf", threeBytes);
        // 700 bytes get past the first 56 but end inside the check block, which runs from 60 to
        // 1083. The message has to name the full header of 1084 bytes, so the block counts as part
        // of it.
        put("three-cut.ppf", Bytes(threeBytes.begin(), threeBytes.begin() + 700));
        put("three-patched.bin", testing::applyPatch(image, threeBytes));
        // PPF 3.0 with undo data as a patch maker writes it: the image's bytes before patching, zeros past its end.
        const auto undoAt = [&](std::size_t at, std::size_t count) {
            // Starting from zeros, the loop copies as long as both the count and the image last.
            // For 4 bytes at 65534 it takes two from the image and leaves two zeros.
            Bytes undo(count, 0);
            for (std::size_t i = 0; i < count && at + i < image.size(); ++i) {
                undo[i] = image[at + i];
            }
            return undo;
        };
        PatchBuilder undo = PatchBuilder::ppf30(0, 1, 1);
        // Image type 0 takes the same check block as fix.ppf. The empty record has no undo bytes
        // to carry, so the undo total is 3 + 255 = 258, equal to the data total.
        undo.checkBlock(block).record(0x100, {1, 2, 3}, undoAt(0x100, 3)).record(0x200, {});
        undo.record(0x4000, testing::randomBytes(255, 5), undoAt(0x4000, 255)).trailer("test patch");
        put("undo.ppf", undo.build());
        put("undo-patched.bin", testing::applyPatch(image, undo.build()));
        // Without arguments the undo flag stays 0. The patch is valid otherwise, so the flag is
        // the reason for which --undo must refuse it.
        put("no-undo.ppf", PatchBuilder::ppf30().record(0x100, {1, 2, 3}).build());
        PatchBuilder grow = PatchBuilder::ppf30(0, 0, 1);
        // Four bytes from 65534 reach two past the end, so applying this makes the image 65538
        // bytes long. The block check is 0, so no check block is given.
        grow.record(kImageSize - 2, {9, 9, 9, 9}, undoAt(kImageSize - 2, 4));
        put("grow.ppf", grow.build());
        put("grow-patched.bin", testing::applyPatch(image, grow.build()));
        Bytes grownOriginal = image;
        // Undoing puts the old values back but cannot shorten the file, so the expected result is
        // the original with two zeros behind it, not game.bin.
        grownOriginal.resize(kImageSize + 2, 0);
        put("grown-original.bin", grownOriginal);
        engine::NoProgress progress;
        // Has to follow the writing of fix.ppf and game.bin, which it reads from disk. It calls
        // the engine directly, so the strict reverse case compares the program's file with one
        // made without the command line.
        engine::ppf20({m_dir / "fix.ppf", m_dir / "game.bin", m_dir / "fix-rev.ppf", std::nullopt}, progress);
        // This file did not go through put(), so it is entered by hand. Left out, it would make
        // the file count after a failed run wrong by one, and cases that expect it as a result
        // would find no entry.
        m_before["fix-rev.ppf"] = testing::readBytes(m_dir / "fix-rev.ppf");
    }

    // Disk and map must agree: the test takes the map both as the expected contents and as the
    // full list of files.
    void put(const std::string& name, const Bytes& bytes) {
        testing::writeBytes(m_dir / name, bytes);
        m_before[name] = bytes;
    }

    testing::TempDir m_dir;
    // Holds the bytes and not just the names, because a run in place overwrites the file that a
    // later comparison would need.
    std::map<std::string, Bytes> m_before;
};

TEST_P(PatchToolsCli, ExitCodeOutputsAndFiles) {
    const CliCase& c = GetParam();
    const std::string dir = m_dir.path().string();
    std::vector<std::string> arguments;
    for (const auto& a : c.arguments) {
        arguments.push_back(expand(a, dir));
    }
    const auto result = testing::runProgram(testing::binDir() / "tolvane-cli", arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    // The program's output goes along with the failure, since the row's name alone does not show
    // what it printed instead.
    EXPECT_NE(result.out.find(expand(c.out, dir)), std::string::npos) << result.out;
    if (c.err == nullptr) {
        EXPECT_EQ(result.err, "");
    } else {
        EXPECT_NE(result.err.find(expand(c.err, dir)), std::string::npos) << result.err;
    }
    if (c.result.first != nullptr) {
        // The expected bytes come from the map, not from the disk. In ApplyInPlace, game.bin must
        // now equal the patched.bin that SetUp made. at() throws for a name that SetUp did not
        // write, so a misspelt row fails.
        EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / c.result.first), m_before.at(c.result.second)));
    }
    // Names are gathered first so that one failure lists every changed file instead of the first
    // alone.
    std::vector<std::string> changed;
    for (const auto& [name, bytes] : m_before) {
        // Just the row's result file may differ. A refused run names none, so the image it was
        // asked to patch is compared as well.
        if (name != (c.result.first ? c.result.first : "") && testing::readBytes(m_dir / name) != bytes) {
            changed.push_back(name);
        }
    }
    EXPECT_EQ(changed, std::vector<std::string>{}) << "files changed that should not have";
    // Counted for failed runs alone, because a successful one may add a file such as out.bin or
    // x-rev.ppf that the map does not know.
    if (c.exitCode != 0) {
        EXPECT_EQ(m_dir.entries().size(), m_before.size()) << "a failed run left a file behind";
    }
}

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, PatchToolsCli, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs without a folder or files: with --help a command has to succeed although its operands are
// missing.
TEST(PatchToolsHelp, EachCommandDescribesItsOptions) {
    const std::pair<const char*, const char*> commands[] = {
        {"info", "--json"}, {"check", "IMAGE"}, {"verify", "REVERSE"}, {"apply", "--force"}, {"reverse", "--strict"}};
    // The second word is an option for some commands and an operand for others, picked as a word
    // that the command's help must contain.
    for (const auto& [command, option] : commands) {
        const auto result = testing::runProgram(testing::binDir() / "tolvane-cli", {command, "--help"});
        EXPECT_EQ(result.exitCode, 0) << command;
        // The help belongs on the standard output; text sent to the error stream would not be
        // found here.
        EXPECT_NE(result.out.find(option), std::string::npos) << command << ": " << result.out;
    }
}

}  // namespace
}  // namespace tolvane::cli
