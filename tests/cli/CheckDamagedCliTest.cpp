// check of a damaged patch of every format, run as the real program: one line on standard error saying what is
// wrong and where, in the words reverse refuses the patch with, nothing on standard output, exit status 1.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/DamagedPatches.h"
#include "support/OutsideTools.h"
#include "support/RunProgram.h"

namespace tolvane::cli {
namespace {

TEST(CheckDamagedCli, WordsEveryFindingOnStandardErrorAsReverseRefusesThePatch) {
    TOLVANE_NEED_TOOL("xdelta3");
    const testing::TempDir dir;
    testing::writeBytes(dir / "game.bin", testing::damagedPatchesImage());
    const std::string folder = dir.path().string();
    const std::filesystem::path cli = testing::binDir() / "tolvane-cli";
    const std::string dat = folder + "/known.dat";
    testing::writeBytes(dat, testing::toBytes("<?xml version=\"1.0\"?>\n<datafile><header><name>Known</name></header>"
                                              "<game name=\"Game\"><rom name=\"game.bin\" size=\"4\" "
                                              "crc=\"12345678\"/></game></datafile>\n"));
    for (const testing::DamagedPatch& row : testing::damagedPatches(dir.path())) {
        SCOPED_TRACE(row.name);
        const std::filesystem::path patch = dir / row.file;
        testing::writeBytes(patch, row.bytes);
        const std::string line = "tolvane-cli: " + testing::expand(row.words, folder) + "\n";
        const testing::ProgramResult checked =
            testing::runProgram(cli, {"check", patch.string(), folder + "/game.bin"});
        EXPECT_EQ(checked.exitCode, 1);
        EXPECT_EQ(checked.out, "");
        EXPECT_EQ(checked.err, line);
        // With DAT files known, check words it the same.
        const testing::ProgramResult named =
            testing::runProgram(cli, {"check", "--dat", dat, patch.string(), folder + "/game.bin"});
        EXPECT_EQ(named.exitCode, 1);
        EXPECT_EQ(named.out, "");
        EXPECT_EQ(named.err, line);
        // reverse refuses it in the same words, --strict too (whose check runs first).
        for (const bool strict : {false, true}) {
            std::vector<std::string> arguments{"reverse", patch.string(), folder + "/game.bin", folder + "/undo"};
            if (strict) {
                arguments.insert(arguments.begin() + 1, "--strict");
            }
            const testing::ProgramResult reversed = testing::runProgram(cli, arguments);
            EXPECT_EQ(reversed.exitCode, 1) << strict;
            EXPECT_EQ(reversed.err, line) << strict;
            EXPECT_FALSE(std::filesystem::exists(dir / "undo")) << strict;
        }
    }
}

}  // namespace
}  // namespace tolvane::cli
