// Output that never arrives is a failure: every command whose stdout cannot be written (/dev/full) says so on
// stderr and exits non-zero. And a reverse patch and its log that would be one file are refused.

#include <gtest/gtest.h>

#include "engine/ppfops/Reverse.h"
#include "support/ReverseJob.h"
#include "support/RunProgram.h"
#include "support/SameBytes.h"

namespace tolvane::cli {
namespace {

namespace fs = std::filesystem;

class LostOutput : public ::testing::TestWithParam<std::vector<std::string>> {
protected:
    void SetUp() override {
        testing::writeBytes(m_dir / "fix.ppf", testing::PatchBuilder().imageSize(4096).record(8, {1, 2}).build());
        testing::writeBytes(m_dir / "game.bin", testing::randomBytes(4096, 1));
        engine::NoProgress progress;
        testing::reverseAsPpf20({m_dir / "fix.ppf", m_dir / "game.bin", m_dir / "fix-rev.ppf", std::nullopt}, progress);
    }

    testing::TempDir m_dir;
};

TEST_P(LostOutput, WhenStdoutIsFullIsAnError) {
    std::string command = "exec '" + (testing::binDir() / "tolvane-cli").string() + "'";
    for (const std::string& word : GetParam()) {
        command += " '" + (word.front() == '@' ? m_dir.path().string() + word.substr(1) : word) + "'";
    }
    // The same command to a pipe succeeds: only the lost output makes the difference.
    const auto fine = testing::runProgram("/bin/sh", {"-c", command});
    ASSERT_EQ(fine.exitCode, 0) << fine.err;
    ASSERT_FALSE(fine.out.empty());
    const auto full = testing::runProgram("/bin/sh", {"-c", command + " >/dev/full"});
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_NE(full.err.find("tolvane-cli: the output could not be written: No space left on device"), std::string::npos)
        << full.err;
    // A writing command that did its work says so: its files are there, only the report is lost.
    const std::string& name = GetParam().front();
    const bool writes = name == "reverse" || name == "apply";
    EXPECT_EQ(full.err.find("its files were written") != std::string::npos, writes) << full.err;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, LostOutput,
    ::testing::Values(std::vector<std::string>{"info", "--json", "@/fix.ppf"},
                      std::vector<std::string>{"info", "@/fix.ppf"},
                      std::vector<std::string>{"check", "@/fix.ppf", "@/game.bin"},
                      std::vector<std::string>{"verify", "@/fix.ppf", "@/fix-rev.ppf", "@/game.bin"},
                      std::vector<std::string>{"reverse", "@/fix.ppf", "@/game.bin", "@/out.ppf"},
                      std::vector<std::string>{"apply", "@/game.bin", "@/fix.ppf", "-o", "@/out.bin"},
                      std::vector<std::string>{"--help"}),
    [](const auto& info) {
        std::string name;
        for (const std::string& word : info.param) {
            for (const char c : word) {
                if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
                    name += c;
                }
            }
        }
        return name;
    });

TEST(ReverseAndLogInOneFile, IsRefusedWhateverTheLinks) {
    testing::TempDir dir;
    testing::writeBytes(dir / "fix.ppf", testing::PatchBuilder().imageSize(4096).record(8, {1, 2}).build());
    testing::writeBytes(dir / "game.bin", testing::randomBytes(4096, 1));
    // The log's name is derived from the reverse patch's: r.ppf gives r-debug.txt.
    for (const bool logExists : {false, true}) {
        SCOPED_TRACE(logExists ? "the log is there already" : "the log is not there yet");
        fs::remove(dir / "r-debug.txt");
        fs::remove(dir / "r.ppf");
        if (logExists) {
            testing::writeBytes(dir / "r-debug.txt", testing::toBytes("old log"));
        }
        fs::create_symlink("r-debug.txt", dir / "r.ppf");
        const auto before = dir.entries();
        const auto result = testing::runProgram(
            testing::binDir() / "tolvane-cli",
            {"reverse", (dir / "fix.ppf").string(), (dir / "game.bin").string(), (dir / "r.ppf").string(), "--debug"});
        EXPECT_EQ(result.exitCode, 1) << result.out;
        EXPECT_NE(result.err.find("Refusing to write the debug log to \"" + (dir / "r-debug.txt").string() +
                                  "\": that is the reverse patch"),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(dir.entries(), before);
        if (logExists) {
            EXPECT_EQ(testing::readText(dir / "r-debug.txt"), "old log");
        }
    }
    // A hard link is one file as well.
    fs::remove(dir / "r.ppf");
    fs::create_hard_link(dir / "r-debug.txt", dir / "r.ppf");
    const auto hard = testing::runProgram(
        testing::binDir() / "tolvane-cli",
        {"reverse", (dir / "fix.ppf").string(), (dir / "game.bin").string(), (dir / "r.ppf").string(), "--debug"});
    EXPECT_EQ(hard.exitCode, 1);
    EXPECT_EQ(testing::readText(dir / "r-debug.txt"), "old log");
}

}  // namespace
}  // namespace tolvane::cli
