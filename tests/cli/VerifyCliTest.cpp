// The contract of `verify`, run as the real program on the files of the patch folder.

#include "cli/CommandContract.h"

namespace tolvane::cli {
namespace {

using testing::containing;
using testing::exactly;
using testing::nothing;

// The exit code tells the outcomes apart: 0 for help and for a reverse that undoes the patch, 1
// when the check finds something that does not match, 2 when an argument is missing. A failed
// check is reported where a success would be, the usage line in the other place. The mismatch
// names one spot twice: 1085 counts from 1, 1084 from 0.
const testing::CliCase kVerifyCases[] = {
    {"VerifyHelp", {"verify", "--help"}, 0, containing({"REVERSE"}), nothing()},
    {"VerifyTheReverse",
     {"verify", "@/fix.ppf", "@/fix-rev.ppf", "@/game.bin"},
     0,
     containing({"The reverse patch undoes the source patch on this image: 3 records, 258 bytes of data checked.\n"}),
     nothing()},
    {"VerifyAgainstThePatchedImage",
     {"verify", "@/fix.ppf", "@/fix-rev.ppf", "@/patched.bin"},
     1,
     containing({"Record 1 at position 1085 (byte offset 1084), byte 1 of 3"}),
     nothing()},
    {"VerifyTheSourceAsItsOwnReverse",
     {"verify", "@/fix.ppf", "@/fix.ppf", "@/game.bin"},
     1,
     containing({"does not carry the stamp \"*UNDO*\""}),
     nothing()},
    {"VerifyTwoArguments",
     {"verify", "@/fix.ppf", "@/fix-rev.ppf"},
     2,
     nothing(),
     containing({"usage: tolvane-cli verify SOURCE REVERSE IMAGE"})},
};

INSTANTIATE_TEST_SUITE_P(Verify, CommandContract, ::testing::ValuesIn(kVerifyCases), testing::cliCaseName);

}  // namespace
}  // namespace tolvane::cli
