// tolvane-cli killed with SIGKILL at points spread over a run for a BPS patch, each reached for certain by holding
// the run there (tests/cli/stalling): the undo patch and its log, or the image patched in place, are either
// exactly as before or complete, and the next run to the same place leaves no hidden file.

#include <gtest/gtest.h>

#include <csignal>

#include "support/ReferencePatches.h"
#include "support/RunProgram.h"
#include "support/RunningProgram.h"
#include "support/SameBytes.h"

namespace tolvane::cli {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using Environment = std::vector<std::pair<std::string, std::string>>;

// Kills a held run of the stalling build and compares the folder with what stood there before and
// with what a full run gives. SetUp makes a 6 MiB image, its patched form and the BPS patch
// between them; kill() starts a run, waits until it reports the hold and ends it there. Each test
// goes through its hold points twice, without and with the setting that its trace calls named
// temporary files. Both write their starting files anew in each round, because the round before
// ended with a complete run.
class OtherFormatsKilled : public ::testing::Test {
protected:
    void SetUp() override {
        m_image = testing::randomBytes(std::size_t{6} << 20, 8);
        Bytes target = m_image;
        // One byte in every 70001 changes, 90 in 6291456 bytes. XOR with a value other than zero
        // alters each byte it touches, so the patched image cannot equal the original.
        for (std::size_t at = 0; at < target.size(); at += 70001) {
            target[at] ^= 0x77;
        }
        testing::BpsBuilder builder(m_image);
        std::size_t done = 0;
        for (std::size_t at = 0; at < target.size(); at += 70001) {
            // The first change is at 0 with nothing before it, so no empty copy is added. The next
            // is at 70001 with done at 1, which gives a copy of 70000 bytes.
            if (at > done) {
                builder.sourceRead(at - done);
            }
            builder.targetRead({target[at]});
            done = at + 1;
        }
        // The last change is at 6230089, so this copies the remaining 61366 bytes and the patch
        // covers the whole target.
        builder.sourceRead(target.size() - done);
        m_patch = builder.build();
        m_patched = target;
        testing::writeBytes(m_dir / "hack.bps", m_patch);
        testing::writeBytes(m_dir / "game.bin", m_image);
    }

    // With --debug the run writes undo-debug.txt beside undo.bps, so a kill can fall between the
    // saving of two files.
    std::vector<std::string> reverse() const {
        return {"reverse", (m_dir / "hack.bps").string(), (m_dir / "game.bin").string(), (m_dir / "undo.bps").string(),
                "--debug"};
    }

    std::vector<std::string> hiddenFiles() const {
        std::vector<std::string> hidden;
        for (const std::string& name : m_dir.entries()) {
            if (name.front() == '.' && name.find(".part-") != std::string::npos) {
                hidden.push_back(name);
            }
        }
        return hidden;
    }

    void kill(const std::vector<std::string>& arguments, const std::pair<const char*, const char*>& hold,
              bool named) const {
        Environment environment{{hold.first, hold.second}};
        if (named) {
            environment.emplace_back("TOLVANE_TEST_NO_UNNAMED_FILES", "1");
        }
        testing::RunningProgram program(testing::binDir() / "tolvane-cli-stalling", arguments, environment);
        // Signalling before the run has said it is held could kill it before it wrote anything. A
        // failed ASSERT returns from this function, not from the test that called it.
        ASSERT_TRUE(program.waitForError("stalled for a test", 60s)) << program.err();
        program.signal(SIGKILL);
        // How the process ended is known once it has been waited for; the check then tells a
        // killed run from one that finished by itself.
        program.wait();
        EXPECT_EQ(program.terminatingSignal(), SIGKILL);
    }

    testing::TempDir m_dir;
    Bytes m_image;
    Bytes m_patch;
    Bytes m_patched;
};

TEST_F(OtherFormatsKilled, AReverseLeavesItsUndoAndLogOldOrWhole) {
    // An undisturbed run sets the measure for "complete" below. This relies on equal input giving
    // the same undo patch and the same log each time.
    const auto clean = testing::runProgram(testing::binDir() / "tolvane-cli", reverse());
    ASSERT_EQ(clean.exitCode, 0) << clean.err;
    const Bytes undo = testing::readBytes(m_dir / "undo.bps");
    const Bytes log = testing::readBytes(m_dir / "undo-debug.txt");
    // Proves the measure first: the undo patch must turn the patched image back into the original,
    // or the rounds below would compare with a wrong file.
    ASSERT_EQ(testing::applyBpsReference(undo, m_patched), m_image);
    const std::pair<const char*, const char*> holds[] = {
        {"TOLVANE_TEST_STALL_PERCENT", "0"},     {"TOLVANE_TEST_STALL_PERCENT", "50"},
        {"TOLVANE_TEST_STALL_CALL", "fsync:0"},  {"TOLVANE_TEST_STALL_CALL", "fsync:1"},
        {"TOLVANE_TEST_STALL_CALL", "rename:0"}, {"TOLVANE_TEST_STALL_CALL", "rename:1"}};
    for (const bool named : {false, true}) {
        for (const auto& hold : holds) {
            SCOPED_TRACE(std::string(hold.first) + "=" + hold.second + (named ? ", named temporary files" : ""));
            testing::writeBytes(m_dir / "undo.bps", testing::toBytes("old undo"));
            testing::writeBytes(m_dir / "undo-debug.txt", testing::toBytes("old log"));
            kill(reverse(), hold, named);
            const Bytes gotUndo = testing::readBytes(m_dir / "undo.bps");
            const Bytes gotLog = testing::readBytes(m_dir / "undo-debug.txt");
            // The comparison sits inside EXPECT_TRUE so that a failure prints a size instead of
            // the whole contents; a size between the two valid ones points to a file cut short.
            EXPECT_TRUE(gotUndo == testing::toBytes("old undo") || gotUndo == undo) << gotUndo.size() << " bytes";
            EXPECT_TRUE(gotLog == testing::toBytes("old log") || gotLog == log) << gotLog.size() << " bytes";
            // Three pairs remain allowed: both old, a new log with the old undo patch, or both
            // new. The log therefore has to be in place before the undo patch is.
            EXPECT_FALSE(gotUndo == undo && gotLog != log) << "a new undo patch beside an old log";
            EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "game.bin"), m_image));
            // The ordinary program runs here, with no hold, over whatever the killed run left.
            const auto next = testing::runProgram(testing::binDir() / "tolvane-cli", reverse());
            EXPECT_EQ(next.exitCode, 0) << next.err;
            EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "undo.bps"), undo));
            EXPECT_TRUE(hiddenFiles().empty());
        }
    }
}

TEST_F(OtherFormatsKilled, AnApplyInPlaceLeavesTheImageOldOrPatched) {
    const std::vector<std::string> apply{"apply", (m_dir / "game.bin").string(), (m_dir / "hack.bps").string()};
    const std::pair<const char*, const char*> holds[] = {{"TOLVANE_TEST_STALL_PERCENT", "0"},
                                                         {"TOLVANE_TEST_STALL_PERCENT", "50"},
                                                         {"TOLVANE_TEST_STALL_CALL", "fsync:0"},
                                                         {"TOLVANE_TEST_STALL_CALL", "rename:0"}};
    for (const bool named : {false, true}) {
        for (const auto& hold : holds) {
            SCOPED_TRACE(std::string(hold.first) + "=" + hold.second + (named ? ", named temporary files" : ""));
            // The last round left the image patched, and a BPS patch holds a checksum of its
            // source, so it would not fit again without this.
            testing::writeBytes(m_dir / "game.bin", m_image);
            kill(apply, hold, named);
            const Bytes got = testing::readBytes(m_dir / "game.bin");
            EXPECT_TRUE(got == m_image || got == m_patched) << got.size() << " bytes";
            // The next run on the original patches it and cleans up.
            testing::writeBytes(m_dir / "game.bin", m_image);
            const auto next = testing::runProgram(testing::binDir() / "tolvane-cli", apply);
            EXPECT_EQ(next.exitCode, 0) << next.err;
            EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "game.bin"), m_patched));
            EXPECT_TRUE(hiddenFiles().empty());
        }
    }
}

}  // namespace
}  // namespace tolvane::cli
