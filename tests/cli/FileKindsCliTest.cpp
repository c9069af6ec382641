// tolvane-cli reverse given a FIFO, a device or a folder where a file belongs: a clear error and exit 1, at once
// (no read that waits for ever on a FIFO or reads /dev/zero to no end), and nothing changed in the folder.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>

#include "support/RunProgram.h"
#include "support/RunningProgram.h"
#include "support/TestFiles.h"

namespace tolvane::cli {
namespace {

using testing::expand;

namespace fs = std::filesystem;

struct FileKindCase {
    const char* name;
    std::vector<std::string> arguments;  // after "reverse"; "@" stands for the test's folder
    const char* err;                     // part of stderr; "@" as above
};

const FileKindCase kCases[] = {
    {"PatchIsAFifo", {"@/fifo.ppf", "@/game.bin"}, "\"@/fifo.ppf\" is not a regular file"},
    {"PatchIsDevZero", {"/dev/zero", "@/game.bin", "@/out.ppf"}, "\"/dev/zero\" is not a regular file"},
    {"ImageIsAFifo", {"@/fix.ppf", "@/fifo.ppf"}, "\"@/fifo.ppf\" is not a regular file"},
    {"ImageIsDevZero", {"@/fix.ppf", "/dev/zero"}, "\"/dev/zero\" is not a regular file"},
    {"ImageIsDevNull", {"@/fix.ppf", "/dev/null"}, "\"/dev/null\" is not a regular file"},
    {"PatchIsAFolder", {"@/folder.ppf", "@/game.bin"}, "\"@/folder.ppf\" is a folder, not a file."},
    {"ImageIsAFolder", {"@/fix.ppf", "@/folder.ppf"}, "\"@/folder.ppf\" is a folder, not a file."},
    {"PatchIsALinkLoop", {"@/loop.ppf", "@/game.bin"}, "\"@/loop.ppf\" is a loop of symbolic links, not a file."},
    {"ImageIsALinkLoop", {"@/fix.ppf", "@/loop.ppf"}, "\"@/loop.ppf\" is a loop of symbolic links, not a file."},
    {"DestinationIsALinkLoop",
     {"@/fix.ppf", "@/game.bin", "@/loop.ppf"},
     "\"@/loop.ppf\": it is a loop of symbolic links"},
    {"DestinationIsAFifo", {"@/fix.ppf", "@/game.bin", "@/fifo.ppf"}, "\"@/fifo.ppf\": it is not a regular file"},
    {"DestinationIsDevNull", {"@/fix.ppf", "@/game.bin", "/dev/null"}, "\"/dev/null\": it is not a regular file"},
    {"DestinationIsAFolder", {"@/fix.ppf", "@/game.bin", "@/folder.ppf"}, "\"@/folder.ppf\": it is a folder"},
};

void PrintTo(const FileKindCase& c, std::ostream* os) {
    *os << c.name;
}

class FileKindsCli : public ::testing::TestWithParam<FileKindCase> {
protected:
    void SetUp() override {
        testing::writeBytes(m_dir / "fix.ppf", testing::PatchBuilder().imageSize(4096).record(8, {1, 2}).build());
        testing::writeBytes(m_dir / "game.bin", testing::randomBytes(4096, 1));
        ASSERT_EQ(::mkfifo((m_dir / "fifo.ppf").c_str(), 0644), 0);
        fs::create_directory(m_dir / "folder.ppf");
        fs::create_symlink("loop.ppf", m_dir / "loop.ppf");
    }

    testing::TempDir m_dir;
};

TEST_P(FileKindsCli, AreRefusedAtOnce) {
    std::vector<std::string> arguments{"reverse"};
    for (const auto& a : GetParam().arguments) {
        arguments.push_back(expand(a, m_dir.path().string()));
    }
    const auto before = m_dir.entries();
    testing::RunningProgram program(testing::binDir() / "tolvane-cli", arguments);
    // Bounded, so that a run blocked on the FIFO fails here instead of holding up the whole suite.
    const bool answered = program.waitForError("tolvane-cli: ", std::chrono::seconds(20));
    if (!answered) {
        program.signal(SIGKILL);
    }
    const int exitCode = program.wait();
    ASSERT_TRUE(answered) << "no error within 20 seconds; stderr: " << program.err();
    EXPECT_EQ(exitCode, 1);
    EXPECT_NE(program.err().find(expand(GetParam().err, m_dir.path().string())), std::string::npos) << program.err();
    EXPECT_EQ(program.out(), "");
    EXPECT_EQ(m_dir.entries(), before);
    EXPECT_TRUE(fs::is_fifo(m_dir / "fifo.ppf"));
    EXPECT_EQ(program.err().find("NOT Found"), std::string::npos) << program.err();
}

INSTANTIATE_TEST_SUITE_P(Cases, FileKindsCli, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::cli
