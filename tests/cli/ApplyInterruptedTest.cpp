// `tolvane-cli apply` in place, interrupted: killed outright, or stopped with Ctrl+C. Whatever moment it is hit,
// the image ends up as it was before or, after the next apply, as that apply makes it; never half patched.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <thread>

#include "support/RunProgram.h"
#include "support/RunningProgram.h"
#include "support/SameBytes.h"

namespace tolvane::cli {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::PatchBuilder;

constexpr std::size_t kImageSize = std::size_t{8} * 1024 * 1024;
constexpr const char* kStalled = "tolvane-cli: stalled for a test";

// The test build of tolvane-cli that can be held at a chosen point (tests/cli/stalling).
std::filesystem::path stallingCli() {
    return testing::binDir() / "tolvane-cli-stalling";
}

class ApplyInterrupted : public ::testing::Test {
public:
    void SetUp() override {
        m_image = testing::randomBytes(kImageSize, 41);
        PatchBuilder patch;
        patch.imageSize(kImageSize).checkBlock(Bytes(m_image.begin() + 0x9320, m_image.begin() + 0x9320 + 1024));
        // Records apart from each other, so that each is written on its own and a stop falls between writes.
        for (std::size_t at = 0x800; at + 100 < kImageSize; at += 4096) {
            patch.record(static_cast<std::int32_t>(at), testing::randomBytes(100, static_cast<std::uint32_t>(at)));
        }
        m_patch = patch.build();
        m_patched = testing::applyPatch(m_image, m_patch);
        m_probe = PatchBuilder().record(0x10, {0xDE, 0xAD, 0xBE, 0xEF}).build();
        testing::writeBytes(m_dir / "game.bin", m_image);
        testing::writeBytes(m_dir / "fix.ppf", m_patch);
        testing::writeBytes(m_dir / "probe.ppf", m_probe);
    }

    std::string path(const char* name) const { return (m_dir / name).string(); }
    std::filesystem::path cli() const { return testing::binDir() / "tolvane-cli"; }

    // Starts an apply (of fix.ppf unless told) that waits once it is `percent` done, and returns when it does.
    std::unique_ptr<testing::RunningProgram> stalledAt(int percent, std::vector<std::string> arguments = {}) {
        if (arguments.empty()) {
            arguments = {"apply", path("game.bin"), path("fix.ppf")};
        }
        auto program = std::make_unique<testing::RunningProgram>(
            stallingCli(), arguments,
            std::vector<std::pair<std::string, std::string>>{{"TOLVANE_TEST_STALL_PERCENT", std::to_string(percent)}});
        EXPECT_TRUE(program->waitForError(kStalled, 60s)) << program->out() << program->err();
        return program;
    }

    std::vector<std::string> untouchedEntries() const { return {"fix.ppf", "game.bin", "probe.ppf"}; }

    testing::TempDir m_dir;
    Bytes m_image;
    Bytes m_patch;
    Bytes m_patched;
    Bytes m_probe;
};

TEST_F(ApplyInterrupted, KilledWhilePatchingIsRolledBackByTheNextApply) {
    auto program = stalledAt(75);
    const Bytes halfway = testing::readBytes(m_dir / "game.bin");
    ASSERT_NE(halfway, m_image) << "the run was stopped before it wrote anything";
    ASSERT_NE(halfway, m_patched) << "the run was stopped after it wrote everything";
    EXPECT_TRUE(std::filesystem::exists(m_dir / "game.bin.tolvane-undo"));
    program->signal(SIGKILL);
    program->wait();
    EXPECT_EQ(program->terminatingSignal(), SIGKILL);

    // Another patch this time: it lands on the rolled-back image, so any byte not put back would show.
    const auto next = testing::runProgram(cli(), {"apply", path("game.bin"), path("probe.ppf")});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_NE(next.out.find("did not finish; rolled the image back"), std::string::npos) << next.out;
    EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "game.bin"), testing::applyPatch(m_image, m_probe)));
    EXPECT_EQ(m_dir.entries(), untouchedEntries());
}

TEST_F(ApplyInterrupted, KilledWhileSavingTheUndoDataLeavesTheImageAlone) {
    auto program = stalledAt(25);
    program->signal(SIGKILL);
    program->wait();
    EXPECT_EQ(testing::readBytes(m_dir / "game.bin"), m_image);
    // Undo data gets its name only once complete, so none is there to take for a half-patched image's.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "game.bin.tolvane-undo"));

    const auto next = testing::runProgram(cli(), {"apply", path("game.bin"), path("fix.ppf")});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(next.out.find("rolled"), std::string::npos) << next.out;
    EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "game.bin"), m_patched));
    EXPECT_EQ(m_dir.entries(), untouchedEntries());
}

TEST_F(ApplyInterrupted, CtrlCTermOrHangUpRollsBackAtOnce) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        testing::writeBytes(m_dir / "game.bin", m_image);
        auto program = stalledAt(75);
        program->signal(signal);
        EXPECT_EQ(program->wait(), 128 + signal);
        EXPECT_NE(program->err().find("The apply was stopped. The image was rolled back and is as it was."),
                  std::string::npos)
            << program->err();
        EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "game.bin"), m_image));
        EXPECT_EQ(m_dir.entries(), untouchedEntries());
    }
}

TEST_F(ApplyInterrupted, AnUndoKilledHalfWayIsRolledBackToThePatchedImage) {
    // The same records as a PPF 3.0 patch with undo data, undone on the patched image.
    PatchBuilder undo = PatchBuilder::ppf30(0, 0, 1);
    for (std::size_t at = 0x800; at + 100 < kImageSize; at += 4096) {
        const auto from = m_image.begin() + static_cast<std::ptrdiff_t>(at);
        undo.record(static_cast<std::int64_t>(at), testing::randomBytes(100, static_cast<std::uint32_t>(at)),
                    Bytes(from, from + 100));
    }
    const Bytes undoPatch = undo.build();
    const Bytes patched = testing::applyPatch(m_image, undoPatch);
    testing::writeBytes(m_dir / "undo.ppf", undoPatch);
    testing::writeBytes(m_dir / "game.bin", patched);

    auto program = stalledAt(75, {"apply", path("game.bin"), path("undo.ppf"), "--undo"});
    const Bytes halfway = testing::readBytes(m_dir / "game.bin");
    ASSERT_NE(halfway, patched) << "the run was stopped before it wrote anything";
    ASSERT_NE(halfway, m_image) << "the run was stopped after it wrote everything";
    program->signal(SIGKILL);
    program->wait();

    const auto next = testing::runProgram(cli(), {"apply", path("game.bin"), path("undo.ppf"), "--undo"});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_NE(next.out.find("did not finish; rolled the image back"), std::string::npos) << next.out;
    EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "game.bin"), m_image));
    EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix.ppf", "game.bin", "probe.ppf", "undo.ppf"}));
}

TEST_F(ApplyInterrupted, KilledAtAnyMomentTheNextApplyFinishesTheJob) {
    int killed = 0;
    for (const auto delay : {0ms, 2ms, 5ms, 10ms, 20ms, 40ms, 80ms, 160ms}) {
        SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " ms");
        testing::writeBytes(m_dir / "game.bin", m_image);
        testing::RunningProgram program(cli(), {"apply", path("game.bin"), path("fix.ppf")});
        std::this_thread::sleep_for(delay);
        program.signal(SIGKILL);
        if (program.wait() == 0) {
            EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "game.bin"), m_patched));
            continue;
        }
        ++killed;
        // Killed after the work was done but before the program exited: nothing is left to finish.
        if (!std::filesystem::exists(m_dir / "game.bin.tolvane-undo") &&
            testing::readBytes(m_dir / "game.bin") == m_patched) {
            continue;
        }
        const auto next = testing::runProgram(cli(), {"apply", path("game.bin"), path("fix.ppf")});
        EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
        EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "game.bin"), m_patched));
        EXPECT_EQ(m_dir.entries(), untouchedEntries());
    }
    EXPECT_GT(killed, 0);
}

}  // namespace
}  // namespace tolvane::cli
