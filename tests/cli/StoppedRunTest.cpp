// tolvane-cli stopped by Ctrl+C, SIGTERM or SIGHUP in the middle of a writing command, or while it saves its
// files at the end: it says so in one line, exits with 128 plus the signal, removes its temporary files and leaves
// every destination as it was. Runs are held at the chosen point by the test build (tests/cli/stalling).

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "support/StoppedRun.h"

namespace tolvane::cli {
namespace {

using testing::Bytes;

const testing::StopCase kCases[] = {
    {"ReverseMidWalk", {"reverse", "@/fix.ppf", "@/game.bin", "@/fix-rev.ppf"}, {"TOLVANE_TEST_STALL_PERCENT", "50"}},
    {"ReverseWithLogMidWalk",
     {"reverse", "@/fix.ppf", "@/game.bin", "@/fix-rev.ppf", "--debug"},
     {"TOLVANE_TEST_STALL_PERCENT", "50"}},
    {"ReverseWithLogSavingTheLog",
     {"reverse", "@/fix.ppf", "@/game.bin", "@/fix-rev.ppf", "--debug"},
     {"TOLVANE_TEST_STALL_CALL", "fsync:0"}},
    {"ReverseWithLogSavingThePatch",
     {"reverse", "@/fix.ppf", "@/game.bin", "@/fix-rev.ppf", "--debug"},
     {"TOLVANE_TEST_STALL_CALL", "fsync:1"}},
    {"ApplyToACopyMidCopy",
     {"apply", "@/game.bin", "@/fix.ppf", "-o", "@/out.bin"},
     {"TOLVANE_TEST_STALL_PERCENT", "30"}},
    {"ApplyToACopyMidPatch",
     {"apply", "@/game.bin", "@/fix.ppf", "-o", "@/out.bin"},
     {"TOLVANE_TEST_STALL_PERCENT", "90"}},
    {"ApplyToACopySavingIt",
     {"apply", "@/game.bin", "@/fix.ppf", "-o", "@/out.bin"},
     {"TOLVANE_TEST_STALL_CALL", "fsync:0"}},
    {"AddUndoMidWalk", {"add-undo", "@/fix.ppf", "@/game.bin", "@/out.ppf"}, {"TOLVANE_TEST_STALL_PERCENT", "50"}},
    {"AddUndoSavingIt", {"add-undo", "@/fix.ppf", "@/game.bin", "@/out.ppf"}, {"TOLVANE_TEST_STALL_CALL", "fsync:0"}},
};

class StoppedRun : public testing::StoppedRunTest {
protected:
    void SetUp() override {
        testing::PatchBuilder patch;
        patch.imageSize(4 << 20);
        // Puts 200 changed bytes at every 1000th offset of the 4 MiB image, from 0 to 4194000.
        // These 4195 records spread the work over the whole image, which gives the percentage
        // holds a middle to stop in.
        for (std::int32_t at = 0; at + 200 < (4 << 20); at += 1000) {
            patch.record(at, testing::randomBytes(200, static_cast<std::uint32_t>(at)));
        }
        put("fix.ppf", patch.build());
        put("game.bin", testing::randomBytes(4 << 20, 3));
        put("fix-rev.ppf", testing::toBytes("old reverse patch"));
        put("fix-rev-debug.txt", testing::toBytes("old log"));
        put("out.bin", testing::toBytes("old copy"));
        put("out.ppf", testing::toBytes("old patch with undo data"));
    }
};

TEST_P(StoppedRun, SaysSoExitsWithTheSignalAndLeavesEverythingAsItWas) {
    expectStopLeavesEverythingAsItWas();
}

INSTANTIATE_TEST_SUITE_P(Stops, StoppedRun,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(SIGINT, SIGTERM, SIGHUP)),
                         testing::stopTestName);

}  // namespace
}  // namespace tolvane::cli
