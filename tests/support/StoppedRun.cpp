/*
 * Starts a command held by the stalling build as a child process, signals it once it reports the
 * hold, and compares the folder with what was there before. Call put() first, because it both
 * writes a file and keeps the bytes for the comparison at the end. The folder listing is taken
 * just before the launch, so files placed there by other means must survive by name as well.
 */
#include "support/StoppedRun.h"

#include <algorithm>
#include <chrono>
#include <csignal>

#include "support/RunProgram.h"
#include "support/RunningProgram.h"
#include "support/SameBytes.h"

namespace tolvane::testing {

using namespace std::chrono_literals;

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

void StoppedRunTest::put(const std::string& name, const Bytes& bytes) {
    writeBytes(m_dir / name, bytes);
    m_before.emplace_back(name, bytes);
}

void StoppedRunTest::expectStopLeavesEverythingAsItWas() const {
    const auto& [c, signal] = GetParam();
    std::vector<std::string> arguments;
    for (std::string a : c.arguments) {
        // Only a leading '@' is replaced, so "@/a.bin" becomes the folder's path followed by
        // "/a.bin". front() requires every argument to be non-empty.
        if (a.front() == '@') {
            a = m_dir.path().string() + a.substr(1);
        }
        arguments.push_back(a);
    }
    const auto entries = m_dir.entries();
    RunningProgram program(binDir() / "tolvane-cli-stalling", arguments, {{c.hold.first, c.hold.second}});
    // Signalling before this line appears could stop the program ahead of the chosen point. On a
    // timeout the assertion ends the function, so no signal is sent.
    ASSERT_TRUE(program.waitForError("stalled for a test", 60s)) << program.out() << program.err();
    program.signal(signal);
    // SIGINT is 2, for example, so that run must exit with 130.
    EXPECT_EQ(program.wait(), 128 + signal) << program.err();
    // The hold's own line, then exactly one line about the stop.
    const std::string err = program.err().substr(program.err().find('\n') + 1);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("was stopped"), std::string::npos) << err;
    EXPECT_EQ(program.out(), "");
    EXPECT_EQ(m_dir.entries(), entries);
    for (const auto& [name, bytes] : m_before) {
        EXPECT_TRUE(sameBytes(readBytes(m_dir / name), bytes)) << name;
    }
}

std::string stopTestName(const ::testing::TestParamInfo<StopParam>& info) {
    const int signal = std::get<1>(info.param);
    return std::string(std::get<0>(info.param).name) + (signal == SIGINT ? "Int" : signal == SIGTERM ? "Term" : "Hup");
}

}  // namespace tolvane::testing
