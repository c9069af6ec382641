// tolvane-cli stopped by a signal while it writes for an IPS, UPS or BPS patch: the one line about the stop, 128
// plus the signal, and every file as it was. Runs are held at the chosen point by the test build
// (tests/cli/stalling).

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>

#include "support/ReferencePatches.h"
#include "support/RunProgram.h"
#include "support/RunningProgram.h"
#include "support/SameBytes.h"

namespace tolvane::cli {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;

// Stops a held run with SIGINT or SIGTERM and checks that it reports the stop, exits with the
// matching code and leaves the folder alone. Each case gives the arguments and the one environment
// setting that holds the run. SetUp fills a new folder through put(), which also remembers the
// bytes; the test body waits for the hold, sends the signal and compares the folder with that
// memory.
struct StopCase {
    const char* name;
    std::vector<std::string> arguments;  // "@" stands for the test's folder
    std::pair<const char*, const char*> hold;
};

// GoogleTest finds this overload by the argument's type and prints the case's name in a failure,
// not its raw bytes.
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

// Two cases share their arguments and differ in which fsync call holds them, the first or the
// second. Outputs such as undo.bps and out.bin exist beforehand and must keep their old bytes,
// while undo.ups and undo.ips do not exist and must not appear.
const StopCase kCases[] = {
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
};

class OtherFormatsStop : public ::testing::TestWithParam<std::tuple<StopCase, int>> {
protected:
    void SetUp() override {
        const std::size_t size = std::size_t{4} << 20;
        const Bytes image = testing::randomBytes(size, 3);
        Bytes target = image;
        for (std::size_t at = 0; at < size; at += 4099) {
            target[at] ^= 0x55;
        }
        testing::IpsBuilder ips;
        // Gives 839 records of 100 bytes, the last at 4190000. IPS offsets have 24 bits and the
        // value 0x454F46 would read as the end mark "EOF"; an image of 4 MiB stays below both
        // limits.
        for (std::uint32_t at = 0; at + 100 < size; at += 5000) {
            ips.record(at, testing::randomBytes(100, at));
        }
        put("game.bin", image);
        put("hack.ups", testing::makeUps(image, target));
        // One targetRead carries the whole target, so this patch is about as large as the image
        // and takes no bytes from it.
        put("hack.bps", testing::BpsBuilder(image).targetRead(target).build());
        put("hack.ips", ips.build());
        put("undo.bps", testing::toBytes("old undo"));
        put("undo-debug.txt", testing::toBytes("old log"));
        put("out.bin", testing::toBytes("old copy"));
    }

    // Files have to be made through here, since the test compares just those that m_before lists.
    void put(const std::string& name, const Bytes& bytes) {
        testing::writeBytes(m_dir / name, bytes);
        m_before.emplace_back(name, bytes);
    }

    testing::TempDir m_dir;
    std::vector<std::pair<std::string, Bytes>> m_before;
};

TEST_P(OtherFormatsStop, SaysSoExitsWithTheSignalAndLeavesEverythingAsItWas) {
    const auto& [c, signal] = GetParam();
    std::vector<std::string> arguments;
    for (std::string a : c.arguments) {
        // "@/game.bin" loses its "@" and gets the folder's path in front. front() needs a
        // character to look at, so a case may not list an empty argument.
        if (a.front() == '@') {
            a = m_dir.path().string() + a.substr(1);
        }
        arguments.push_back(a);
    }
    // Taken before the start, so that a leftover temporary file or a lost file shows up as a
    // different list.
    const auto entries = m_dir.entries();
    testing::RunningProgram program(testing::binDir() / "tolvane-cli-stalling", arguments,
                                    {{c.hold.first, c.hold.second}});
    ASSERT_TRUE(program.waitForError("stalled for a test", 60s)) << program.out() << program.err();
    program.signal(signal);
    // SIGINT is 2 and SIGTERM 15, so the codes are 130 and 143.
    EXPECT_EQ(program.wait(), 128 + signal) << program.err();
    // Drops the first line, which is the stall notice, and leaves the program's own words. Without
    // a newline find() gives npos, and npos + 1 wraps to 0, so the whole text is kept.
    const std::string err = program.err().substr(program.err().find('\n') + 1);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("was stopped"), std::string::npos) << err;
    EXPECT_EQ(program.out(), "");
    EXPECT_EQ(m_dir.entries(), entries);
    for (const auto& [name, bytes] : m_before) {
        EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / name), bytes)) << name;
    }
}

// Eight cases with two signals make 16 tests. The suffix keeps the names unique, as GoogleTest
// demands: BpsReverseMidWalkInt and BpsReverseMidWalkTerm.
INSTANTIATE_TEST_SUITE_P(Stops, OtherFormatsStop,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(SIGINT, SIGTERM)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == SIGINT ? "Int" : "Term");
                         });

}  // namespace
}  // namespace tolvane::cli
