// `tolvane-cli apply` in place, interrupted: killed outright, or stopped with Ctrl+C. Whatever moment it is hit,
// the image ends up as it was before or, after the next apply, as that apply makes it; never half patched.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <random>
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

TEST_F(ApplyInterrupted, ACopyOrCheckDuringAnotherApplyInPlaceSaysNoRunWasLeftUnfinished) {
    auto program = stalledAt(75);
    const auto copy = testing::runProgram(cli(), {"apply", path("game.bin"), path("fix.ppf"), "-o", path("out.bin")});
    EXPECT_EQ(copy.exitCode, 1);
    EXPECT_NE(copy.err.find("Another apply is working on \"" + path("game.bin") + "\" in place"), std::string::npos)
        << copy.err;
    EXPECT_EQ(copy.err.find("did not finish"), std::string::npos) << copy.err;
    const auto check = testing::runProgram(cli(), {"check", path("fix.ppf"), path("game.bin")});
    EXPECT_EQ(check.out.find("did not finish"), std::string::npos) << check.out;
    // Once that run is killed, its undo data is what it says: an apply that did not finish.
    program->signal(SIGKILL);
    program->wait();
    const auto after = testing::runProgram(cli(), {"apply", path("game.bin"), path("fix.ppf"), "-o", path("out.bin")});
    EXPECT_EQ(after.exitCode, 1);
    EXPECT_NE(after.err.find("by an apply that did not finish"), std::string::npos) << after.err;
    EXPECT_FALSE(std::filesystem::exists(m_dir / "out.bin"));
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

// ---- Undo data larger than any buffer, with records that rewrite each other over more than 4 MiB ----------------
//
// Held at points spread over the whole run (and killed at random moments), an apply is stopped or killed; the
// image must then be exactly the original (or, once finished, the patched one), and what Tolvane says about it
// must be true, down to the count of bytes the next run puts back.

constexpr std::size_t kLargeImage = std::size_t{20} << 20;
constexpr std::size_t kLargeRecords = 44000;  // of 102 bytes: 4.5 MB written, then all of it written again

class LargeApplyInterrupted : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        s_image = new Bytes(testing::randomBytes(kLargeImage, 77));
        PatchBuilder patch;
        patch.imageSize(kLargeImage).checkBlock(Bytes(s_image->begin() + 0x9320, s_image->begin() + 0x9320 + 1024));
        // Apart, so that every record is an entry of its own and the undo data cuts them at every buffer border;
        // then each is written again with other bytes.
        for (const std::uint32_t pass : {1u, 2u}) {
            for (std::size_t i = 0; i < kLargeRecords; ++i) {
                patch.record(static_cast<std::int32_t>(0x10000 + i * 400),
                             testing::randomBytes(102, static_cast<std::uint32_t>(pass * 1000003 + i)));
            }
        }
        s_patch = new Bytes(patch.build());
        s_patched = new Bytes(testing::applyPatch(*s_image, *s_patch));
    }
    static void TearDownTestSuite() {
        delete s_image;
        delete s_patch;
        delete s_patched;
    }

    void SetUp() override {
        testing::writeBytes(m_dir / "fix.ppf", *s_patch);
        testing::writeBytes(m_dir / "game.bin", *s_image);
        std::filesystem::remove(journal());  // so that one failing point does not fail the next
        m_probe = PatchBuilder().record(0x20, {0xDE, 0xAD, 0xBE, 0xEF}).build();
        testing::writeBytes(m_dir / "probe.ppf", m_probe);
    }

    std::string path(const char* name) const { return (m_dir / name).string(); }
    std::filesystem::path journal() const { return m_dir / "game.bin.tolvane-undo"; }

    // Bytes of the image that differ from the original: what a rollback has to put back.
    std::int64_t changedBytes() const {
        const Bytes now = testing::readBytes(m_dir / "game.bin");
        std::int64_t changed = 0;
        for (std::size_t i = 0; i < std::min(now.size(), s_image->size()); ++i) {
            changed += now[i] != (*s_image)[i] ? 1 : 0;
        }
        return changed;
    }

    // After a kill: the next apply (of another patch) rolls back whatever the killed run left, says so truly, and
    // lands on the original image; or, with nothing left to roll back, on the image as the kill left it.
    void expectTheNextApplyToRollBack(const std::string& point) {
        SCOPED_TRACE(point);
        const bool pending = std::filesystem::exists(journal());
        const Bytes left = testing::readBytes(m_dir / "game.bin");
        const std::int64_t changed = changedBytes();
        if (!pending) {
            EXPECT_TRUE(left == *s_image || left == *s_patched) << "no undo data, and the image is half patched";
        }
        const auto next =
            testing::runProgram(testing::binDir() / "tolvane-cli", {"apply", path("game.bin"), path("probe.ppf")});
        ASSERT_EQ(next.exitCode, 0) << next.out << next.err;
        if (pending && changed == 0) {
            EXPECT_NE(next.out.find("did not finish, but the image holds what it held before that apply"),
                      std::string::npos)
                << next.out;
        } else if (pending) {
            EXPECT_NE(next.out.find("did not finish; rolled the image back (" + std::to_string(changed) +
                                    " bytes put back, size " + std::to_string(kLargeImage) + " bytes)"),
                      std::string::npos)
                << next.out;
        } else {
            EXPECT_EQ(next.out.find("did not finish"), std::string::npos) << next.out;
        }
        EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "game.bin"),
                                       testing::applyPatch(pending ? *s_image : left, m_probe)));
        EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix.ppf", "game.bin", "probe.ppf"}));
    }

    static Bytes* s_image;
    static Bytes* s_patch;
    static Bytes* s_patched;
    testing::TempDir m_dir;
    Bytes m_probe;
};

Bytes* LargeApplyInterrupted::s_image = nullptr;
Bytes* LargeApplyInterrupted::s_patch = nullptr;
Bytes* LargeApplyInterrupted::s_patched = nullptr;

struct HoldPoint {
    const char* name;
    std::pair<const char*, const char*> hold;
};

// The first half of the progress is the undo data being written, the second the image being patched; the calls
// are the flush of the undo data, its move into place and the flush of its folder, then the flush of the patched
// image and that of the folder once the undo data is removed.
const HoldPoint kHoldPoints[] = {
    {"WritingTheUndoData", {"TOLVANE_TEST_STALL_PERCENT", "20"}},
    {"FlushingTheUndoData", {"TOLVANE_TEST_STALL_CALL", "fsync:0"}},
    {"NamingTheUndoData", {"TOLVANE_TEST_STALL_CALL", "rename:0"}},
    // Named and complete, the image not touched yet.
    {"FlushingTheFolderOfTheNamedUndoData", {"TOLVANE_TEST_STALL_CALL", "fsync:1"}},
    {"PatchingTheFirstRecords", {"TOLVANE_TEST_STALL_PERCENT", "51"}},
    {"PatchingAQuarterIn", {"TOLVANE_TEST_STALL_PERCENT", "62"}},
    {"PatchingHalfWay", {"TOLVANE_TEST_STALL_PERCENT", "75"}},
    {"PatchingTheRewrites", {"TOLVANE_TEST_STALL_PERCENT", "90"}},
    {"PatchingTheLastRecords", {"TOLVANE_TEST_STALL_PERCENT", "99"}},
    {"FlushingThePatchedImage", {"TOLVANE_TEST_STALL_CALL", "fsync:2"}},
    {"FlushingTheFolderOfTheRemovedUndoData", {"TOLVANE_TEST_STALL_CALL", "fsync:3"}},
};

TEST_F(LargeApplyInterrupted, KilledAtEachPointIsRolledBackExactlyByTheNextApply) {
    for (const HoldPoint& point : kHoldPoints) {
        testing::writeBytes(m_dir / "game.bin", *s_image);
        std::filesystem::remove(journal());  // so that one failing point does not fail the next
        testing::RunningProgram program(stallingCli(), {"apply", path("game.bin"), path("fix.ppf")},
                                        {{point.hold.first, point.hold.second}});
        ASSERT_TRUE(program.waitForError(kStalled, 120s)) << point.name << ": " << program.out() << program.err();
        program.signal(SIGKILL);
        program.wait();
        expectTheNextApplyToRollBack(point.name);
    }
}

TEST_F(LargeApplyInterrupted, StoppedAtEachPointIsRolledBackAtOnceAndSaysSoTruly) {
    for (const HoldPoint& point : kHoldPoints) {
        SCOPED_TRACE(point.name);
        testing::writeBytes(m_dir / "game.bin", *s_image);
        std::filesystem::remove(journal());  // so that one failing point does not fail the next
        testing::RunningProgram program(stallingCli(), {"apply", path("game.bin"), path("fix.ppf")},
                                        {{point.hold.first, point.hold.second}});
        ASSERT_TRUE(program.waitForError(kStalled, 120s)) << program.out() << program.err();
        const bool touched = changedBytes() > 0;
        program.signal(SIGINT);
        const int status = program.wait();
        if (status == 0) {
            // A stop once the image is patched and flushed lets the run finish.
            EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "game.bin"), *s_patched));
        } else {
            EXPECT_EQ(status, 128 + SIGINT) << program.err();
            const bool rolledBack =
                program.err().find("The image was rolled back and is as it was.") != std::string::npos;
            const bool unchanged = program.err().find("Nothing was changed.") != std::string::npos;
            EXPECT_TRUE(rolledBack || unchanged) << program.err();
            EXPECT_FALSE(touched && unchanged) << program.err();
            EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "game.bin"), *s_image)) << program.err();
        }
        EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix.ppf", "game.bin", "probe.ppf"})) << program.err();
        // Nothing is left that keeps the next run from working.
        const auto next =
            testing::runProgram(testing::binDir() / "tolvane-cli", {"apply", path("game.bin"), path("probe.ppf")});
        EXPECT_EQ(next.exitCode, 0) << next.err;
    }
}

TEST_F(LargeApplyInterrupted, KilledAtRandomMomentsIsRolledBackExactlyByTheNextApply) {
    // How long a whole run takes here, so that the kills fall all over it.
    const auto started = std::chrono::steady_clock::now();
    const auto whole =
        testing::runProgram(testing::binDir() / "tolvane-cli", {"apply", path("game.bin"), path("fix.ppf")});
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    ASSERT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "game.bin"), *s_patched));
    std::mt19937 random(17);
    for (int kill = 0; kill < 12; ++kill) {
        testing::writeBytes(m_dir / "game.bin", *s_image);
        std::filesystem::remove(journal());  // so that one failing point does not fail the next
        const auto delay = std::chrono::microseconds(
            std::uniform_int_distribution<std::int64_t>(0, took.count() + took.count() / 10)(random));
        testing::RunningProgram program(testing::binDir() / "tolvane-cli",
                                        {"apply", path("game.bin"), path("fix.ppf")});
        std::this_thread::sleep_for(delay);
        program.signal(SIGKILL);
        program.wait();
        expectTheNextApplyToRollBack("killed after " + std::to_string(delay.count()) + " us");
    }
}

TEST_F(LargeApplyInterrupted, ARollbackKilledPartWayIsFinishedByTheRunAfter) {
    const Bytes probed = testing::applyPatch(*s_image, m_probe);
    const auto probe = std::vector<std::string>{"apply", path("game.bin"), path("probe.ppf")};
    const auto leaveAKilledRun = [&] {
        testing::writeBytes(m_dir / "game.bin", *s_image);
        std::filesystem::remove(journal());
        testing::RunningProgram killed(stallingCli(), {"apply", path("game.bin"), path("fix.ppf")},
                                       {{"TOLVANE_TEST_STALL_PERCENT", "90"}});
        ASSERT_TRUE(killed.waitForError(kStalled, 120s)) << killed.err();
        killed.signal(SIGKILL);
        killed.wait();
    };
    // How long the run after such a kill takes, rollback and all, so that the kills below fall all over it.
    leaveAKilledRun();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(testing::runProgram(testing::binDir() / "tolvane-cli", probe).exitCode, 0);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    std::mt19937 random(29);
    for (int kill = 0; kill < 12; ++kill) {
        leaveAKilledRun();
        // The next run rolls that back first: it is killed there, at its flush once every byte is back (the first
        // time), or at a random moment.
        std::string when = "at the rollback's flush";
        if (kill == 0) {
            testing::RunningProgram rolling(stallingCli(), probe, {{"TOLVANE_TEST_STALL_CALL", "fsync:0"}});
            ASSERT_TRUE(rolling.waitForError(kStalled, 120s)) << rolling.err();
            EXPECT_EQ(changedBytes(), 0);
            rolling.signal(SIGKILL);
            rolling.wait();
        } else {
            const auto delay =
                std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(0, took.count())(random));
            when = "after " + std::to_string(delay.count()) + " us";
            testing::RunningProgram rolling(testing::binDir() / "tolvane-cli", probe);
            std::this_thread::sleep_for(delay);
            rolling.signal(SIGKILL);
            if (rolling.wait() == 0) {
                EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "game.bin"), probed)) << when;
                continue;
            }
        }
        SCOPED_TRACE("the rollback killed " + when);
        const bool pending = std::filesystem::exists(journal());
        const std::int64_t changed = changedBytes();
        const Bytes left = testing::readBytes(m_dir / "game.bin");
        if (!pending && left == probed) {
            // Killed only once it had finished (before it could exit): the probe is applied and nothing is left
            // half done; applying it again would rightly be refused.
            EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix.ppf", "game.bin", "probe.ppf"}));
            continue;
        }
        const auto last = testing::runProgram(testing::binDir() / "tolvane-cli", probe);
        ASSERT_EQ(last.exitCode, 0) << last.out << last.err;
        if (!pending) {
            // Killed once its rollback was done and its own undo data gone: nothing of either run is left half done.
            EXPECT_TRUE(testing::sameBytes(left, *s_image));
            continue;
        }
        const std::string said =
            changed == 0 ? "did not finish, but the image holds what it held before that apply"
                         : "did not finish; rolled the image back (" + std::to_string(changed) + " bytes put back";
        EXPECT_NE(last.out.find(said), std::string::npos) << last.out;
        EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "game.bin"), probed));
        EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix.ppf", "game.bin", "probe.ppf"}));
    }
}

// A disk that fills up as the image grows: the last write, past the image's end, fails (here by a limit on the
// size of files, as a full disk would fail it), and everything written before it is rolled back, byte for byte.
TEST_F(LargeApplyInterrupted, AFullDiskAsTheImageGrowsIsRolledBackExactly) {
    Bytes growing = *s_patch;
    const auto past = static_cast<std::uint32_t>(kLargeImage + 5000);
    growing.insert(growing.end(),
                   {static_cast<std::uint8_t>(past), static_cast<std::uint8_t>(past >> 8),
                    static_cast<std::uint8_t>(past >> 16), static_cast<std::uint8_t>(past >> 24), 3, 1, 2, 3});
    testing::writeBytes(m_dir / "grow.ppf", growing);
    // Room for the undo data and for the image as it is, not for the image grown (bash counts in KiB).
    const std::string limit = std::to_string(kLargeImage / 1024 + 1);
    const auto run = testing::runProgram(
        "/bin/bash", {"-c", "trap '' XFSZ; ulimit -f " + limit + " && exec '" +
                                std::filesystem::absolute(testing::binDir() / "tolvane-cli").string() + "' apply '" +
                                path("game.bin") + "' '" + path("grow.ppf") + "'"});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("Keeping undo data in"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("The image was rolled back and is as it was."), std::string::npos) << run.err;
    EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "game.bin"), *s_image));
    EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix.ppf", "game.bin", "grow.ppf", "probe.ppf"}));
}

}  // namespace
}  // namespace tolvane::cli
