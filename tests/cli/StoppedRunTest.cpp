// tolvane-cli stopped by Ctrl+C, SIGTERM or SIGHUP in the middle of a writing command, or while it saves its
// files at the end: it says so in one line, exits with 128 plus the signal, removes its temporary files and leaves
// every destination as it was. Runs are held at the chosen point by the test build (tests/cli/stalling).

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "support/RunProgram.h"
#include "support/RunningProgram.h"
#include "support/SameBytes.h"

namespace tolvane::cli {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;

// One command and the point at which to hold it. The pair in hold is a setting's name and its
// value, handed to the stalling build when the test starts it.
struct StopCase {
    const char* name;
    std::vector<std::string> arguments;  // "@" stands for the test's folder
    std::pair<const char*, const char*> hold;
};

// GoogleTest finds this by the argument's type, so it has to stay in StopCase's namespace. Without
// it a failure would show the parameter as raw bytes.
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

// Each command writes over files that SetUp has already put there, so a stop has old contents to
// preserve. The fsync calls are counted from 0: with --debug the log is saved first and the patch
// second, so the last of the reverse cases stops between the two.
const StopCase kCases[] = {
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

// Runs each of the nine cases with each of the three signals, 27 tests in all, every one in its
// own folder.
class StoppedRun : public ::testing::TestWithParam<std::tuple<StopCase, int>> {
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

    // Files have to be made through here to be checked after the stop, because the test compares
    // just what m_before remembers.
    void put(const std::string& name, const Bytes& bytes) {
        testing::writeBytes(m_dir / name, bytes);
        m_before.emplace_back(name, bytes);
    }

    testing::TempDir m_dir;
    std::vector<std::pair<std::string, Bytes>> m_before;
};

TEST_P(StoppedRun, SaysSoExitsWithTheSignalAndLeavesEverythingAsItWas) {
    const auto& [c, signal] = GetParam();
    std::vector<std::string> arguments;
    for (std::string a : c.arguments) {
        // Turns "@/fix.ppf" into the folder's path followed by "/fix.ppf"; options such as "-o"
        // pass unchanged. Looking at the first character needs every argument in the table to be
        // non-empty.
        if (a.front() == '@') {
            a = m_dir.path().string() + a.substr(1);
        }
        arguments.push_back(a);
    }
    // Listed before the program starts, so that a temporary file it leaves behind shows up as a
    // difference at the end.
    const auto entries = m_dir.entries();
    testing::RunningProgram program(testing::binDir() / "tolvane-cli-stalling", arguments,
                                    {{c.hold.first, c.hold.second}});
    // The signal may only be sent once the hold has been reported; sent earlier, it would stop the
    // run at some other point than the case names.
    ASSERT_TRUE(program.waitForError("stalled for a test", 60s)) << program.out() << program.err();
    program.signal(signal);
    // For example 130 for SIGINT, which is 2, and 143 for SIGTERM, which is 15. Waiting for the
    // end also comes before the error text is counted, so the text is complete.
    EXPECT_EQ(program.wait(), 128 + signal) << program.err();
    // The hold's own line, then exactly one line about the stop.
    const std::string err = program.err().substr(program.err().find('\n') + 1);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("was stopped"), std::string::npos) << err;
    EXPECT_EQ(program.out(), "");
    EXPECT_EQ(m_dir.entries(), entries);
    // The same list of names does not prove the same contents, so each destination is also
    // compared with its old bytes.
    for (const auto& [name, bytes] : m_before) {
        EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / name), bytes)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Stops, StoppedRun,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(SIGINT, SIGTERM, SIGHUP)),
                         [](const auto& info) {
                             // Joins the case and the signal into names such as ReverseMidWalkInt,
                             // which keeps the three runs of one case apart.
                             const int signal = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param).name) + (signal == SIGINT    ? "Int"
                                                                                 : signal == SIGTERM ? "Term"
                                                                                                     : "Hup");
                         });

}  // namespace
}  // namespace tolvane::cli
