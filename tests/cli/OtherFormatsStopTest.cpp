// tolvane-cli stopped by a signal while it writes for an IPS, UPS or BPS patch (and finds or fixes the EDC/ECC of the
// sectors an IPS patch changes): the one line about the stop, 128
// plus the signal, and every file as it was. Runs are held at the chosen point by the test build
// (tests/cli/stalling).

#include <gtest/gtest.h>

#include <csignal>

#include "support/ReferencePatches.h"
#include "support/StoppedRun.h"

namespace tolvane::cli {
namespace {

using testing::Bytes;

const testing::StopCase kCases[] = {
    {"BpsReverseMidWalk", {"reverse", "@/hack.bps", "@/game.bin", "@/undo.bps"}, {"TOLVANE_TEST_STALL_PERCENT", "50"}},
    {"BpsReverseSavingTheLog",
     {"reverse", "@/hack.bps", "@/game.bin", "@/undo.bps", "--debug"},
     {"TOLVANE_TEST_STALL_CALL", "fsync:0"}},
    {"BpsReverseSavingTheUndo",
     {"reverse", "@/hack.bps", "@/game.bin", "@/undo.bps", "--debug"},
     {"TOLVANE_TEST_STALL_CALL", "fsync:1"}},
    {"BpsApplyInPlaceMidWalk", {"apply", "@/game.bin", "@/hack.bps"}, {"TOLVANE_TEST_STALL_PERCENT", "50"}},
    {"UpsReverseMidWalk", {"reverse", "@/hack.ups", "@/game.bin", "@/undo.ups"}, {"TOLVANE_TEST_STALL_PERCENT", "50"}},
    {"UpsApplyToACopyMidWalk",
     {"apply", "@/game.bin", "@/hack.ups", "-o", "@/out.bin"},
     {"TOLVANE_TEST_STALL_PERCENT", "50"}},
    {"IpsReverseMidWalk", {"reverse", "@/hack.ips", "@/game.bin", "@/undo.ips"}, {"TOLVANE_TEST_STALL_PERCENT", "50"}},
    {"IpsApplyInPlaceSavingIt", {"apply", "@/game.bin", "@/hack.ips"}, {"TOLVANE_TEST_STALL_CALL", "fsync:0"}},
    // On a raw CD image --with-edc first makes the patched disc in an unnamed file, to find the sectors it changes.
    {"IpsReverseWithEdcFindingTheSectors",
     {"reverse", "@/hack.ips", "@/cd.bin", "@/undo.ips", "--with-edc"},
     {"TOLVANE_TEST_STALL_PERCENT", "50"}},
    {"UpsReverseWithEdcFindingTheSectors",
     {"reverse", "@/cd.ups", "@/cd.bin", "@/undo.ups", "--with-edc"},
     {"TOLVANE_TEST_STALL_PERCENT", "50"}},
    {"IpsApplyFixEdcToACopyMidWalk",
     {"apply", "@/cd.bin", "@/hack.ips", "-o", "@/out.bin", "--fix-edc"},
     {"TOLVANE_TEST_STALL_PERCENT", "50"}},
};

class OtherFormatsStop : public testing::StoppedRunTest {
protected:
    void SetUp() override {
        const std::size_t size = std::size_t{4} << 20;
        const Bytes image = testing::randomBytes(size, 3);
        Bytes target = image;
        for (std::size_t at = 0; at < size; at += 4099) {
            target[at] ^= 0x55;
        }
        testing::IpsBuilder ips;
        for (std::uint32_t at = 0; at + 100 < size; at += 5000) {
            ips.record(at, testing::randomBytes(100, at));
        }
        put("game.bin", image);
        // Whole sectors, the first with the sync pattern: a raw CD image to the commands.
        Bytes cd = testing::randomBytes(std::size_t{1784} * 2352, 4);
        const Bytes sync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
        std::copy(sync.begin(), sync.end(), cd.begin());
        put("cd.bin", cd);
        Bytes cdTarget = cd;
        for (std::size_t at = 100; at < cdTarget.size(); at += 2352 * 7) {
            cdTarget[at] ^= 0x33;
        }
        put("cd.ups", testing::makeUps(cd, cdTarget));
        put("undo.ups", testing::toBytes("old undo"));
        put("undo.ips", testing::toBytes("old undo"));
        put("hack.ups", testing::makeUps(image, target));
        put("hack.bps", testing::BpsBuilder(image).targetRead(target).build());
        put("hack.ips", ips.build());
        put("undo.bps", testing::toBytes("old undo"));
        put("undo-debug.txt", testing::toBytes("old log"));
        put("out.bin", testing::toBytes("old copy"));
    }
};

TEST_P(OtherFormatsStop, SaysSoExitsWithTheSignalAndLeavesEverythingAsItWas) {
    expectStopLeavesEverythingAsItWas();
}

INSTANTIATE_TEST_SUITE_P(Stops, OtherFormatsStop,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(SIGINT, SIGTERM)),
                         testing::stopTestName);

}  // namespace
}  // namespace tolvane::cli
