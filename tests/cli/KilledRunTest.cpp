// tolvane-cli killed with SIGKILL at points spread over a run, each reached for certain by holding the run there
// (tests/cli/stalling): the reverse patch and the log are either exactly as before or complete, the patch and the
// image are untouched, and whatever hidden file the killed run left is gone after the next run to the same place.
// A running writer's hidden file survives that cleanup.

#include <gtest/gtest.h>

#include <csignal>

#include "support/RunProgram.h"
#include "support/RunningProgram.h"
#include "support/SameBytes.h"

namespace tolvane::cli {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
namespace fs = std::filesystem;
using Environment = std::vector<std::pair<std::string, std::string>>;

bool isHidden(const std::string& name) {
    return name.front() == '.' && name.find(".part-") != std::string::npos;
}

class KilledRun : public ::testing::Test {
protected:
    void SetUp() override {
        testing::PatchBuilder patch;
        patch.imageSize(8 << 20);
        std::uint32_t state = 1;
        for (int i = 0; i < 20000; ++i) {
            state = state * 1664525u + 1013904223u;
            patch.record(static_cast<std::int32_t>(state % ((8u << 20) - 256)),
                         testing::randomBytes((state >> 8) % 256, state));
        }
        m_patch = patch.build();
        m_image = testing::randomBytes(8 << 20, 6);
        testing::writeBytes(m_dir / "fix.ppf", m_patch);
        testing::writeBytes(m_dir / "game.bin", m_image);
        putOldOutputs();
        const auto clean = testing::runProgram(testing::binDir() / "tolvane-cli", arguments());
        ASSERT_EQ(clean.exitCode, 0) << clean.err;
        m_reverse = testing::readBytes(m_dir / "fix-rev.ppf");
        m_log = testing::readBytes(m_dir / "fix-rev-debug.txt");
        ASSERT_TRUE(testing::sameBytes(testing::applyPatch(testing::applyPatch(m_image, m_patch), m_reverse), m_image));
    }

    std::vector<std::string> arguments() const {
        return {"reverse", (m_dir / "fix.ppf").string(), (m_dir / "game.bin").string(),
                (m_dir / "fix-rev.ppf").string(), "--debug"};
    }

    void putOldOutputs() const {
        testing::writeBytes(m_dir / "fix-rev.ppf", testing::toBytes("old reverse patch"));
        testing::writeBytes(m_dir / "fix-rev-debug.txt", testing::toBytes("old log"));
    }

    std::unique_ptr<testing::RunningProgram> heldRun(const Environment& environment) const {
        auto program = std::make_unique<testing::RunningProgram>(testing::binDir() / "tolvane-cli-stalling",
                                                                 arguments(), environment);
        EXPECT_TRUE(program->waitForError("stalled for a test", 60s)) << program->err();
        return program;
    }

    std::vector<std::string> hiddenFiles() const {
        std::vector<std::string> hidden;
        for (const std::string& name : m_dir.entries()) {
            if (isHidden(name)) {
                hidden.push_back(name);
            }
        }
        return hidden;
    }

    // Both outputs whole, old or new, and the log new whenever the reverse patch is.
    void expectNothingHalfWritten() const {
        const Bytes gotReverse = testing::readBytes(m_dir / "fix-rev.ppf");
        const Bytes gotLog = testing::readBytes(m_dir / "fix-rev-debug.txt");
        EXPECT_TRUE(gotReverse == testing::toBytes("old reverse patch") || gotReverse == m_reverse)
            << "the reverse patch is neither the old one nor the finished one (" << gotReverse.size() << " bytes)";
        EXPECT_TRUE(gotLog == testing::toBytes("old log") || gotLog == m_log)
            << "the log is neither the old one nor the finished one (" << gotLog.size() << " bytes)";
        EXPECT_FALSE(gotReverse == m_reverse && gotLog != m_log);
        EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "fix.ppf"), m_patch));
        EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "game.bin"), m_image));
    }

    // The next ordinary run to the same place finishes the job and leaves no hidden file.
    void expectTheNextRunCleansUp() const {
        const auto next = testing::runProgram(testing::binDir() / "tolvane-cli", arguments());
        EXPECT_EQ(next.exitCode, 0) << next.err;
        EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "fix-rev.ppf"), m_reverse));
        EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "fix-rev-debug.txt"), m_log));
        EXPECT_EQ(m_dir.entries(),
                  (std::vector<std::string>{"fix-rev-debug.txt", "fix-rev.ppf", "fix.ppf", "game.bin"}));
    }

    testing::TempDir m_dir;
    Bytes m_patch;
    Bytes m_image;
    Bytes m_reverse;
    Bytes m_log;
};

struct KillPoint {
    const char* name;
    std::pair<const char*, const char*> hold;
    // Hidden files that the kill leaves with unnamed temporary files: only one named for its move into place.
    std::size_t leftWithUnnamedFiles;
};

const KillPoint kPoints[] = {
    {"AtTheStart", {"TOLVANE_TEST_STALL_PERCENT", "0"}, 0},
    {"AQuarterIn", {"TOLVANE_TEST_STALL_PERCENT", "25"}, 0},
    {"HalfWay", {"TOLVANE_TEST_STALL_PERCENT", "50"}, 0},
    {"AtTheLastRecord", {"TOLVANE_TEST_STALL_PERCENT", "100"}, 0},
    {"SavingTheLog", {"TOLVANE_TEST_STALL_CALL", "fsync:0"}, 0},
    {"SavingTheReversePatch", {"TOLVANE_TEST_STALL_CALL", "fsync:1"}, 0},
    {"MovingTheLogIntoPlace", {"TOLVANE_TEST_STALL_CALL", "rename:0"}, 1},
    {"MovingTheReversePatchIntoPlace", {"TOLVANE_TEST_STALL_CALL", "rename:1"}, 1},
};

TEST_F(KilledRun, AtEachPointLeavesNothingHalfWrittenAndNothingForLong) {
    for (const bool named : {false, true}) {
        for (const KillPoint& point : kPoints) {
            SCOPED_TRACE(std::string(point.name) + (named ? ", named temporary files" : ""));
            putOldOutputs();
            Environment environment{{point.hold.first, point.hold.second}};
            if (named) {
                environment.emplace_back("TOLVANE_TEST_NO_UNNAMED_FILES", "1");
            }
            auto program = heldRun(environment);
            program->signal(SIGKILL);
            program->wait();
            EXPECT_EQ(program->terminatingSignal(), SIGKILL);
            expectNothingHalfWritten();
            if (!named) {
                EXPECT_EQ(hiddenFiles().size(), point.leftWithUnnamedFiles);
            } else {
                // A named temporary file for each output that was being written, until it moved.
                EXPECT_GE(hiddenFiles().size(), 1u);
            }
            expectTheNextRunCleansUp();
        }
    }
}

TEST_F(KilledRun, ARunningWritersHiddenFileSurvivesAnotherRunsCleanup) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary files" : "unnamed temporary files");
        putOldOutputs();
        // Named files from the start, or the moment an unnamed one is given its name: a hidden file exists.
        Environment environment{named ? std::pair<std::string, std::string>{"TOLVANE_TEST_STALL_PERCENT", "50"}
                                      : std::pair<std::string, std::string>{"TOLVANE_TEST_STALL_CALL", "rename:0"}};
        if (named) {
            environment.emplace_back("TOLVANE_TEST_NO_UNNAMED_FILES", "1");
        }
        auto writer = heldRun(environment);
        const auto held = hiddenFiles();
        ASSERT_FALSE(held.empty());

        const auto other = testing::runProgram(testing::binDir() / "tolvane-cli", arguments());
        EXPECT_EQ(other.exitCode, 0) << other.err;
        EXPECT_EQ(hiddenFiles(), held) << "another run removed the files of a run still writing them";

        // Let the held run go on: mid-walk it stops as asked, once its files are moving it finishes; either way
        // it takes its hidden files with it.
        writer->signal(SIGTERM);
        EXPECT_EQ(writer->wait(), named ? 128 + SIGTERM : 0) << writer->err();
        EXPECT_TRUE(hiddenFiles().empty());
        EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "fix-rev.ppf"), m_reverse));
    }
}

// add-undo keeps the same promises for the one file it writes.
TEST_F(KilledRun, AddUndoAtEachPointLeavesItsPatchOldOrWhole) {
    const std::vector<std::string> addUndo{"add-undo", (m_dir / "fix.ppf").string(), (m_dir / "game.bin").string(),
                                           (m_dir / "undo.ppf").string()};
    const Bytes old = testing::toBytes("old patch with undo data");
    testing::writeBytes(m_dir / "undo.ppf", old);
    const auto clean = testing::runProgram(testing::binDir() / "tolvane-cli", addUndo);
    ASSERT_EQ(clean.exitCode, 0) << clean.err;
    const Bytes whole = testing::readBytes(m_dir / "undo.ppf");
    const std::pair<const char*, const char*> holds[] = {{"TOLVANE_TEST_STALL_PERCENT", "0"},
                                                         {"TOLVANE_TEST_STALL_PERCENT", "50"},
                                                         {"TOLVANE_TEST_STALL_CALL", "fsync:0"},
                                                         {"TOLVANE_TEST_STALL_CALL", "rename:0"}};
    for (const bool named : {false, true}) {
        for (const auto& [variable, value] : holds) {
            SCOPED_TRACE(std::string(variable) + "=" + value + (named ? ", named temporary files" : ""));
            testing::writeBytes(m_dir / "undo.ppf", old);
            Environment environment{{variable, value}};
            if (named) {
                environment.emplace_back("TOLVANE_TEST_NO_UNNAMED_FILES", "1");
            }
            testing::RunningProgram program(testing::binDir() / "tolvane-cli-stalling", addUndo, environment);
            ASSERT_TRUE(program.waitForError("stalled for a test", 60s)) << program.err();
            program.signal(SIGKILL);
            program.wait();
            EXPECT_EQ(program.terminatingSignal(), SIGKILL);
            const Bytes got = testing::readBytes(m_dir / "undo.ppf");
            EXPECT_TRUE(got == old || got == whole) << got.size() << " bytes";
            EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "fix.ppf"), m_patch));
            EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "game.bin"), m_image));
            const auto next = testing::runProgram(testing::binDir() / "tolvane-cli", addUndo);
            EXPECT_EQ(next.exitCode, 0) << next.err;
            EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "undo.ppf"), whole));
            EXPECT_TRUE(hiddenFiles().empty());
        }
    }
}

}  // namespace
}  // namespace tolvane::cli
