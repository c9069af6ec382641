// The contract of `check`, run as the real program on the files of the patch folder.

#include "cli/CommandContract.h"

namespace tolvane::cli {
namespace {

using testing::containing;
using testing::exactly;
using testing::nothing;

// Lists runs of `check` with the exit code and the text expected on standard output and standard
// error. Code 0 means the image fits. Code 1 covers two outcomes told apart by the stream: a
// finished check whose verdict is no has its report on standard output and nothing on standard
// error, while a file that cannot be opened or used gives only an error message. Code 2 goes with
// the usage line for a wrong number of arguments. Paths under @/ name files written by
// CommandContract::SetUp, except none.bin, which must stay absent; expected messages spell them
// the same way.
const testing::CliCase kCheckCases[] = {
    {"CheckHelp", {"check", "--help"}, 0, containing({"IMAGE"}), nothing()},
    {"CheckTheRightImage",
     {"check", "@/fix.ppf", "@/game.bin"},
     0,
     containing({"has not been applied to it.\nThe image fits the patch.\n"}),
     nothing()},
    {"CheckAPatchedImage",
     {"check", "@/fix.ppf", "@/patched.bin"},
     1,
     containing({"applied to it already.\nThe image does not fit the patch.\n"}),
     nothing()},
    {"CheckAnotherImage",
     {"check", "@/fix.ppf", "@/other.bin"},
     1,
     containing({"Check block: the patch's copy (header bytes 60..1083) differs"}),
     nothing()},
    {"CheckAShortImage",
     {"check", "@/fix.ppf", "@/short.bin"},
     1,
     containing({"but this image has 40000 bytes (25536 fewer)"}),
     nothing()},
    {"CheckTheReverseOnThePatchedImage",
     {"check", "@/fix-rev.ppf", "@/patched.bin"},
     0,
     containing({"The image fits the patch."}),
     nothing()},
    {"CheckNoImage", {"check", "@/fix.ppf", "@/none.bin"}, 1, nothing(), containing({"Cannot open \"@/none.bin\""})},
    {"CheckNoArgument", {"check"}, 2, nothing(), containing({"usage: tolvane-cli check [PATCH] IMAGE\n"})},
    {"CheckThreeArguments",
     {"check", "@/fix.ppf", "@/game.bin", "@/other.bin"},
     2,
     nothing(),
     containing({"usage: tolvane-cli check [PATCH] IMAGE\n"})},
    // One file is an image whose sectors' codes to check; these test images are not raw CD images.
    {"CheckOneImageThatIsNoCdImage",
     {"check", "@/game.bin"},
     1,
     nothing(),
     containing({"\"@/game.bin\" is not a raw CD image"})},
    {"CheckPpf10OnTheRightImage",
     {"check", "@/one.ppf", "@/game.bin"},
     0,
     containing({"Image size: a PPF 1.0 patch has no size field, so it names none; not compared.\n"
                 "Check block: a PPF 1.0 patch has none; not compared.\n"}),
     nothing()},
    {"CheckPpf30OnTheRightImage",
     {"check", "@/three.ppf", "@/game.bin"},
     0,
     containing(
         {"Check block: the patch's copy (header bytes 60..1083) matches the image's 1024 bytes at offset 0x80A0.\n"
          "Patch data: the image holds the patch's data at none of its 2 records with data: the patch has not been "
          "applied to it.\nUndo data: the image holds the patch's undo bytes (what the image held before patching) at "
          "all "
          "of its 2 records with data: it is in the unpatched state.\nThe image fits the patch.\n"}),
     nothing()},
    {"CheckPpf30OnThePatchedImage",
     {"check", "@/three.ppf", "@/three-patched.bin"},
     1,
     containing({"it is in the patched state.\nThe image does not fit the patch.\n"}),
     nothing()},
    {"CheckPpf30OnAnotherImage",
     {"check", "@/three.ppf", "@/other.bin"},
     1,
     containing({"Undo data: the image holds neither the patch's undo bytes"}),
     nothing()},
    {"CheckACutPpf10Patch",
     {"check", "@/one-cut.ppf", "@/game.bin"},
     1,
     nothing(),
     containing({"tolvane-cli: The patch \"@/one-cut.ppf\" is damaged: it is only 30 bytes long, shorter than the PPF "
                 "1.0 header "
                 "of 56 bytes.\n"})},
};

// Each row becomes one test of the shared fixture, whose SetUp writes the whole folder again, so
// no row depends on what another did to the files. The prefix Check keeps these tests apart from
// other tables' instantiations. Row names become part of the test names, so they must be unique
// and hold only letters, digits and underscores. Expected numbers follow SetUp's sizes: 65536 -
// 40000 gives the 25536 missing bytes.
INSTANTIATE_TEST_SUITE_P(Check, CommandContract, ::testing::ValuesIn(kCheckCases), testing::cliCaseName);

}  // namespace
}  // namespace tolvane::cli
