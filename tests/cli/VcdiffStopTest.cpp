// tolvane-cli stopped by a signal while it writes for a VCDIFF patch: the one line about the stop, 128 plus the
// signal, and every file as it was. Runs are held at the chosen point by the test build (tests/cli/stalling).

#include <gtest/gtest.h>

#include <csignal>

#include "engine/VcdiffBuilder.h"
#include "support/RunProgram.h"
#include "support/RunningProgram.h"
#include "support/SameBytes.h"

namespace tolvane::cli {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;

// `hold` is the one environment variable, with its value, that tells the held build where to wait.
struct StopCase {
    const char* name;
    std::vector<std::string> arguments;  // "@" stands for the test's folder
    std::pair<const char*, const char*> hold;
};

// With --debug two files are flushed, the log first and the undo second, so "fsync:0" holds the
// saving of the log and "fsync:1" that of the undo. Apply without -o writes to game.bin itself, so
// there the image is the file that must come through unchanged.
const StopCase kCases[] = {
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

class VcdiffStop : public ::testing::TestWithParam<std::tuple<StopCase, int>> {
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

    // Remembers what it wrote for the comparison after the run. Use it once per name: a second
    // write would leave an earlier entry that no longer matches the file.
    void put(const std::string& name, const Bytes& bytes) {
        testing::writeBytes(m_dir / name, bytes);
        m_before.emplace_back(name, bytes);
    }

    testing::TempDir m_dir;
    std::vector<std::pair<std::string, Bytes>> m_before;
};

TEST_P(VcdiffStop, SaysSoExitsWithTheSignalAndLeavesEverythingAsItWas) {
    const auto& [c, signal] = GetParam();
    std::vector<std::string> arguments;
    for (std::string a : c.arguments) {
        if (a.front() == '@') {
            a = m_dir.path().string() + a.substr(1);
        }
        arguments.push_back(a);
    }
    // Taken before the run, so that a temporary file left behind shows up as an extra name.
    const auto entries = m_dir.entries();
    testing::RunningProgram program(testing::binDir() / "tolvane-cli-stalling", arguments,
                                    {{c.hold.first, c.hold.second}});
    ASSERT_TRUE(program.waitForError("stalled for a test", 60s)) << program.out() << program.err();
    // Sent once the stall line has been seen, so the signal cannot arrive before the chosen point.
    // The hold ends when the stop request is noticed, and the run then goes on into its own
    // handling of the stop.
    program.signal(signal);
    // 130 for SIGINT (2) and 143 for SIGTERM (15), the way a shell reports a program ended by a
    // signal.
    EXPECT_EQ(program.wait(), 128 + signal) << program.err();
    // Cuts off the first line, the held build's own stall message. What is left must be the single
    // line about the stop.
    const std::string err = program.err().substr(program.err().find('\n') + 1);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("was stopped"), std::string::npos) << err;
    EXPECT_EQ(program.out(), "");
    EXPECT_EQ(m_dir.entries(), entries);
    for (const auto& [name, bytes] : m_before) {
        EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / name), bytes)) << name;
    }
}

// Five cases with two signals each make ten tests, each with a fresh folder from SetUp.
INSTANTIATE_TEST_SUITE_P(Stops, VcdiffStop,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(SIGINT, SIGTERM)),
                         [](const auto& info) {
                             // The signal is part of the name because GoogleTest needs unique
                             // ones: ReverseMidWalkInt and ReverseMidWalkTerm.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == SIGINT ? "Int" : "Term");
                         });

}  // namespace
}  // namespace tolvane::cli
