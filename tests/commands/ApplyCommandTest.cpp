/*
 * Checks the command that hands the image and the source patch to a separate applier program, and
 * the function that explains why such a program could not start. The command runs against a fake
 * window that answers the start request with a prepared result and records messages and starts in
 * one list, so comparing that list checks wording and order together. The explanations are checked
 * on real files in a temporary folder, with the search path passed in as an argument, so the PATH
 * of the test process plays no part.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/ApplyCommand.h"
#include "support/FakeWindow.h"
#include "support/TestFiles.h"

namespace tolvane::commands {
namespace {

namespace fs = std::filesystem;

// Apply reads the two boxes, shows messages and starts the applier; anything else it did would show in the
// window's events or fail the test.
class ApplyWindow final : public testing::FakeWindow {
public:
    // The image goes into the second box and the patch into the first, the reverse of the
    // parameter order. The third box gets a path that no expected message or argument contains, so
    // a command that used it would fail. `result` is what the window answers when asked to start a
    // program.
    ApplyWindow(const std::string& image, const std::string& patch, const StartedProgram& result) {
        text2 = image;
        text1 = patch;
        text3 = "/the/reverse/patch.ppf";
        messagesAllowed = true;
        startAnswer = result;
    }
};

const StartedProgram kStarted{true, 4242, {}};

// `line` is the whole first message, with the paths joined by blanks and nothing quoted.
struct PathsRow {
    const char* name;
    const char* image;
    const char* patch;
    const char* line;
};

void PrintTo(const PathsRow& row, std::ostream* out) {
    *out << row.name;
}

class ApplyPaths : public ::testing::TestWithParam<PathsRow> {};

TEST_P(ApplyPaths, ShowsTheLineThenStartsTheApplierOnTheImageAndTheSourcePatch) {
    ApplyWindow window(GetParam().image, GetParam().patch, kStarted);
    const CommandOutcome outcome = applyCommand(window);

    // The command line is shown before the start is tried, and the identifier from kStarted, 4242,
    // after it.
    EXPECT_EQ(window.events, (std::vector<std::string>{std::string("message: ") + GetParam().line,
                                                       "start: applyppf.exe", "message: 4242"}));
    ASSERT_EQ(window.started.size(), 1U);
    // The paths travel as two separate arguments, image first. The blanks, semicolon and "$HOME"
    // in the third row must arrive unchanged, neither split nor escaped; the joined line is for
    // showing.
    EXPECT_EQ(window.started[0].second, (std::vector<std::string>{GetParam().image, GetParam().patch}));
    EXPECT_TRUE(outcome.ok);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, ApplyPaths,
    ::testing::Values(PathsRow{"Plain", "C:\\img\\game.bin", "C:\\img\\fix.ppf",
                               "applyppf.exe C:\\img\\game.bin C:\\img\\fix.ppf"},
                      PathsRow{"BothEmpty", "", "", "applyppf.exe  "},
                      PathsRow{"BlanksAndShellCharacters", "/my discs/game (1).bin", "/p/fix; rm -rf $HOME 'x'.ppf",
                               "applyppf.exe /my discs/game (1).bin /p/fix; rm -rf $HOME 'x'.ppf"}),
    [](const auto& info) { return std::string(info.param.name); });

// 5000000123 lies above 4294967296, the count of 32-bit values. Cut to 32 bits it would show as
// 705032827.
TEST(ApplyCommand, ShowsTheIdentifierInDecimalEvenPastThirtyTwoBits) {
    ApplyWindow window("game.bin", "fix.ppf", StartedProgram{true, 5'000'000'123, {}});
    applyCommand(window);
    EXPECT_EQ(window.events, (std::vector<std::string>{"message: applyppf.exe game.bin fix.ppf", "start: applyppf.exe",
                                                       "message: 5000000123"}));
}

// The first reason has no full stop and gets one; the second already ends in one and must not end
// in two.
TEST(ApplyCommand, NamesTheProgramAndTheReasonWhenItCannotStartEndingWithAFullStop) {
    for (const char* reason : {"no program of that name was found on the PATH", "it is not there."}) {
        ApplyWindow window("game.bin", "fix.ppf", StartedProgram{false, 0, reason});
        const CommandOutcome outcome = applyCommand(window);
        EXPECT_FALSE(outcome.ok);
        const std::string expected =
            std::string("Could not start applyppf.exe: ") + reason + (std::string(reason).back() == '.' ? "" : ".");
        EXPECT_EQ(window.events, (std::vector<std::string>{"message: applyppf.exe game.bin fix.ppf",
                                                           "start: applyppf.exe", "message: " + expected}));
        EXPECT_EQ(outcome.message, expected);
    }
}

// Folders of a made-up PATH, each holding what the row puts under the applier's name.
class WhyNotStarted : public ::testing::Test {
protected:
    fs::path folder(const std::string& name) {
        const fs::path path = m_dir / name;
        fs::create_directories(path);
        return path;
    }
    // The stream is a temporary, so the file is written and closed before its permissions change.
    // These replace the old ones entirely, whatever the umask gave.
    fs::path script(const std::string& folderName, const std::string& text, fs::perms perms) {
        const fs::path path = folder(folderName) / "applyppf.exe";
        std::ofstream(path) << text;
        fs::permissions(path, perms);
        return path;
    }
    // Joins the folders with ":" and does not create them, so a name such as "nowhere" gives an
    // entry that does not exist.
    std::string searchPath(std::initializer_list<const char*> names) {
        std::string joined;
        for (const char* name : names) {
            joined += (joined.empty() ? "" : ":") + (m_dir / name).string();
        }
        return joined;
    }

    tolvane::testing::TempDir m_dir;
};

constexpr fs::perms kRunnable = fs::perms::owner_all;
constexpr fs::perms kNotRunnable = fs::perms::owner_read | fs::perms::owner_write;

TEST_F(WhyNotStarted, SaysWhatWasFoundAndWhyItCannotRun) {
    folder("empty");
    const fs::path asFolder = folder("dir") / "applyppf.exe";
    fs::create_directory(asFolder);
    const fs::path plain = script("plain", "#!/bin/sh\n", kNotRunnable);
    // The interpreter's name ends at the blank: the expected reason names /no/such/shell without
    // its "-e".
    const fs::path orphan = script("orphan", "#!/no/such/shell -e\necho\n", kRunnable);
    // The blank after "#!" is not part of the interpreter's path, which here names an existing
    // folder.
    const fs::path toFolder = script("tofolder", "#! " + m_dir.path().string() + "\n", kRunnable);
    // Just the first seven bytes of an ELF header: recognisably a binary, but too short for the
    // system to run. The literal is split because "\x7f" would otherwise take the following E as
    // another hex digit.
    const fs::path binary = script("binary",
                                   std::string("\x7f"
                                               "ELF\2\1\1",
                                               7),
                                   kRunnable);

    struct Row {
        std::string path;
        std::string reason;
    };
    // A folder without the program and a folder that does not exist give the same reason. In the
    // last row the orphan wins over the earlier file because it is marked as executable, even
    // though its interpreter is missing.
    const std::vector<Row> rows{
        {searchPath({"empty", "nowhere"}), "no program of that name was found on the PATH."},
        {searchPath({"empty", "dir"}), asFolder.string() + " is a folder, not a program."},
        {searchPath({"plain"}), plain.string() + " is not marked as executable."},
        {searchPath({"orphan"}), orphan.string() + " is a script for /no/such/shell, which does not exist."},
        {searchPath({"tofolder"}),
         toFolder.string() + " is a script for " + m_dir.path().string() + ", which is a folder, not a program."},
        {searchPath({"binary"}),
         binary.string() + " is there and marked as executable, but the system would not run it."},
        // The first thing of that name is what is reported, unless a program comes later: that is what ran.
        {searchPath({"dir", "plain"}), asFolder.string() + " is a folder, not a program."},
        {searchPath({"plain", "orphan"}), orphan.string() + " is a script for /no/such/shell, which does not exist."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(whyProgramCannotStart(kApplierProgram, row.path), row.reason);
    }
}

TEST_F(WhyNotStarted, AnEmptyEntryIsTheCurrentFolderAndANameWithAFolderIsNotSearched) {
    // Not executable, so that being found still gives a reason, and one that shows by which path
    // the file was reached.
    const fs::path plain = script("here", "#!/bin/sh\n", kNotRunnable);
    const fs::path old = fs::current_path();
    fs::current_path(m_dir / "here");
    // The trailing ":" adds an empty entry after "nowhere". It stands for the current folder, so
    // the reason gives the bare name without a folder in front.
    const std::string reason = whyProgramCannotStart(kApplierProgram, searchPath({"nowhere"}) + ":");
    // The current folder belongs to the whole process, so it is put back before anything is
    // checked.
    fs::current_path(old);
    EXPECT_EQ(reason, "applyppf.exe is not marked as executable.");

    // The path contains a slash, so the file is found although the search path leads nowhere.
    EXPECT_EQ(whyProgramCannotStart(plain.string(), searchPath({"nowhere"})),
              plain.string() + " is not marked as executable.");
}

}  // namespace
}  // namespace tolvane::commands
