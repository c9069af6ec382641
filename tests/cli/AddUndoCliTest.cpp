// The contract of `add-undo`, run as the real program on real files.

#include <gtest/gtest.h>

#include "support/CliContract.h"
#include "support/ReferencePatches.h"
#include "support/SameBytes.h"

namespace tolvane::cli {
namespace {

using testing::Bytes;
using testing::containing;
using testing::nothing;
using testing::PatchBuilder;

// Each row is one run of the program: its arguments, exit code, expected output and error text,
// and the file it should write, left out where it should write none. The test below builds the
// same folder for every row, runs the row in it, then compares the folder's listing and tries out
// any patch written. "@/" in a row stands for that folder.
const testing::CliCase kCases[] = {
    {"DefaultName",
     {"add-undo", "@/fix.ppf", "@/game.bin"},
     0,
     containing({"Wrote \"@/fix-undo.ppf\", a PPF 3.0 patch with undo data: 2 records, 258 bytes changed, 1664 bytes "
                 "in all.\nNote: Some emulators that apply PPF patches as they load a disc misread undo data and "
                 "corrupt the game as it runs: give them the source patch, not this one.\n"}),
     nothing(),
     "fix-undo.ppf"},
    // Four characters, not four bytes, come off the source's name.
    {"DefaultNameDropsCharacters",
     {"add-undo", "@/fix.пфф", "@/game.bin"},
     0,
     containing({"Wrote \"@/fix-undo.ppf\""}),
     nothing(),
     "fix-undo.ppf"},
    {"NamedOutput",
     {"add-undo", "@/fix.ppf", "@/game.bin", "@/out.ppf"},
     0,
     containing({"Wrote \"@/out.ppf\""}),
     nothing(),
     "out.ppf"},
    {"TrailerCutWithAWarning",
     {"add-undo", "@/long.ppf", "@/game.bin", "@/out.ppf"},
     0,
     containing({"Wrote"}),
     containing({"tolvane-cli: warning: the trailing text of \"@/long.ppf\" is 5000 bytes long"}),
     "out.ppf"},
    {"OnThePatchedImage",
     {"add-undo", "@/fix.ppf", "@/patched.bin"},
     1,
     nothing(),
     containing({"tolvane-cli: The patch \"@/fix.ppf\" changes nothing on the image \"@/patched.bin\""})},
    {"OntoTheImage",
     {"add-undo", "@/fix.ppf", "@/game.bin", "@/game.bin"},
     1,
     nothing(),
     containing({"that is the disc image. Choose another name."})},
    {"ImageAsSource",
     {"add-undo", "@/game.bin", "@/game.bin", "@/out.ppf"},
     1,
     nothing(),
     containing({"is not a PPF patch"})},
    // A patch of a format that carries no undo data is refused by what its descriptor can do, naming the formats that
    // can by their magics.
    {"SourceOfAFormatWithoutUndoData",
     {"add-undo", "@/fix.ips", "@/game.bin", "@/out.ppf"},
     1,
     nothing(),
     containing({"tolvane-cli: \"@/fix.ips\" is not a PPF patch: it begins with \"PATCH\", not \"PPF10\", "
                 "\"PPF20\" or \"PPF30\".\n"})},
    {"NoImage", {"add-undo", "@/fix.ppf", "@/none.bin"}, 1, nothing(), containing({"Cannot open \"@/none.bin\""})},
    {"Help", {"add-undo", "--help"}, 0, containing({"OUTPUT"}), nothing()},
    {"NoImageGiven",
     {"add-undo", "@/fix.ppf"},
     2,
     nothing(),
     containing({"usage: tolvane-cli add-undo SOURCE IMAGE [OUTPUT] [--with-edc]\n(see tolvane-cli --help)"})},
};

class AddUndoCli : public ::testing::TestWithParam<testing::CliCase> {};

TEST_P(AddUndoCli, ExitCodeOutputsAndFiles) {
    const testing::CliCase& c = GetParam();
    testing::TempDir dir;
    const Bytes image = testing::randomBytes(1 << 16, 7);
    // Every byte differs from the image's, so that the new patch's records are the source's.
    const auto flipped = [&](std::size_t from, std::size_t length) {
        // Copies the image's own bytes at the place the record will write to, so offset and length
        // must lie within the 65536 bytes of the image.
        Bytes data(image.begin() + static_cast<std::ptrdiff_t>(from),
                   image.begin() + static_cast<std::ptrdiff_t>(from + length));
        for (auto& b : data) {
            // XOR with a value other than zero changes every byte: 0x00 becomes 0x5A, and 0x5A
            // becomes 0x00.
            b ^= 0x5A;
        }
        return data;
    };
    // The expected text of DefaultName depends on these lengths: 3 + 255 = 258 bytes changed. The
    // empty record at 0x200 changes nothing, which is why that text counts 2 records and not 3.
    const Bytes patch = PatchBuilder()
                            .imageSize(1 << 16)
                            .record(0x100, flipped(0x100, 3))
                            .record(0x200, {})
                            .record(0x4000, flipped(0x4000, 255))
                            .trailer("test patch")
                            .build();
    const Bytes longTrailer = PatchBuilder().record(0x100, flipped(0x100, 3)).trailer(std::string(5000, 'x')).build();
    testing::writeBytes(dir / "game.bin", image);
    testing::writeBytes(dir / "fix.ppf", patch);
    // Each Cyrillic letter takes two bytes in UTF-8, so the ending is 4 characters but 7 bytes.
    // Cutting 4 bytes would leave "fix.п" and a wrong default name.
    testing::writeBytes(dir / "fix.пфф", patch);
    testing::writeBytes(dir / "long.ppf", longTrailer);
    // A well-formed patch with a real change, so that its format is the reason for the refusal.
    testing::writeBytes(dir / "fix.ips", testing::IpsBuilder().record(0x100, flipped(0x100, 3)).build());
    // Already holds what fix.ppf writes, so that applying the patch to it changes nothing.
    testing::writeBytes(dir / "patched.bin", testing::applyPatch(image, patch));
    // Taken after the last input is written and before the run, so that any difference later comes
    // from the program.
    const std::vector<std::string> before = dir.entries();

    testing::checkCliCase(c, dir.path());
    std::vector<std::string> expected = before;
    // Without a written file the expected listing stays as it was, so a refused run that leaves a
    // partial output behind fails the test.
    if (c.written != nullptr) {
        expected.push_back(c.written);
        // The listings are compared in order, and the new name was added at the end:
        // "fix-undo.ppf" belongs before "fix.ips".
        std::sort(expected.begin(), expected.end());
        // Reads the source this row names, without its "@/": "@/long.ppf" becomes "long.ppf".
        const Bytes source = testing::readBytes(dir / c.arguments[1].substr(2));
        const Bytes out = testing::readBytes(dir / c.written);
        EXPECT_TRUE(testing::sameBytes(testing::applyPatch(image, out), testing::applyPatch(image, source)));
        // Applies the new patch and then undoes it with its own undo data. The check above would
        // still pass if that data were wrong.
        EXPECT_TRUE(testing::sameBytes(testing::applyPatch(testing::applyPatch(image, out), out, true), image));
    }
    // The new patch and nothing else.
    EXPECT_EQ(dir.entries(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, AddUndoCli, ::testing::ValuesIn(kCases), testing::cliCaseName);

}  // namespace
}  // namespace tolvane::cli
