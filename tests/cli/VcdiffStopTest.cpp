// tolvane-cli stopped by a signal while it writes for a VCDIFF patch: the one line about the stop, 128 plus the
// signal, and every file as it was. Runs are held at the chosen point by the test build (tests/cli/stalling).

#include <gtest/gtest.h>

#include <csignal>

#include "support/StoppedRun.h"
#include "support/VcdiffBuilder.h"

namespace tolvane::cli {
namespace {

using testing::Bytes;

const testing::StopCase kCases[] = {
    {"ReverseMidWalk",
     {"reverse", "@/hack.vcdiff", "@/game.bin", "@/undo.vcdiff"},
     {"TOLVANE_TEST_STALL_PERCENT", "50"}},
    {"ReverseSavingTheLog",
     {"reverse", "@/hack.vcdiff", "@/game.bin", "@/undo.vcdiff", "--debug"},
     {"TOLVANE_TEST_STALL_CALL", "fsync:0"}},
    {"ReverseSavingTheUndo",
     {"reverse", "@/hack.vcdiff", "@/game.bin", "@/undo.vcdiff", "--debug", "--lzma"},
     {"TOLVANE_TEST_STALL_CALL", "fsync:1"}},
    {"ApplyInPlaceMidWalk", {"apply", "@/game.bin", "@/hack.vcdiff"}, {"TOLVANE_TEST_STALL_PERCENT", "50"}},
    {"ApplyToACopySavingIt",
     {"apply", "@/game.bin", "@/hack.vcdiff", "-o", "@/out.bin"},
     {"TOLVANE_TEST_STALL_CALL", "fsync:0"}},
};

class VcdiffStop : public testing::StoppedRunTest {
protected:
    void SetUp() override {
        // Four windows of 1 MiB, each copying the image's bytes in place but for 4096 it adds.
        const std::size_t window = std::size_t{1} << 20;
        const Bytes image = testing::randomBytes(4 * window, 3);
        testing::VcdiffPatch patch;
        for (std::size_t start = 0; start < image.size(); start += window) {
            Bytes output(image.begin() + static_cast<std::ptrdiff_t>(start),
                         image.begin() + static_cast<std::ptrdiff_t>(start + window));
            const Bytes added = testing::randomBytes(4096, static_cast<std::uint32_t>(start));
            std::copy(added.begin(), added.end(), output.begin());
            testing::VcdiffWindow w;
            w.segmentLength = window;
            w.segmentPosition = start;
            w.targetLength = window;
            w.data = added;
            // Adds 4096 bytes, then copies the other 1044480 from address 4096 of the segment, so
            // the copied bytes keep their place.
            w.inst = {testing::kAddSized};
            testing::putVcdiffNumber(w.inst, 4096);
            w.inst.push_back(testing::kCopySelf);
            testing::putVcdiffNumber(w.inst, window - 4096);
            testing::putVcdiffNumber(w.addr, 4096);
            w.checksumOf(output);
            patch.windows.push_back(w);
        }
        put("game.bin", image);
        put("hack.vcdiff", patch.build());
        // The old outputs are put down for every case, even where the command does not name them,
        // so a write to the wrong file shows as well.
        put("undo.vcdiff", testing::toBytes("old undo"));
        put("undo-debug.txt", testing::toBytes("old log"));
        put("out.bin", testing::toBytes("old copy"));
    }
};

TEST_P(VcdiffStop, SaysSoExitsWithTheSignalAndLeavesEverythingAsItWas) {
    expectStopLeavesEverythingAsItWas();
}

INSTANTIATE_TEST_SUITE_P(Stops, VcdiffStop,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(SIGINT, SIGTERM)),
                         testing::stopTestName);

}  // namespace
}  // namespace tolvane::cli
