#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/ApplyCommand.h"
#include "support/TestFiles.h"

namespace tolvane::commands {
namespace {

namespace fs = std::filesystem;

// The two boxes Apply reads, its messages and the program start, all in the order they happen.
class ApplyWindow final : public WindowPort {
public:
    std::string image;
    std::string patch;
    StartedProgram result{true, 4242, {}};
    std::vector<std::string> events;
    std::vector<std::string> arguments;

    std::string patchPath() const override { return patch; }
    std::string imagePath() const override { return image; }
    std::string reversePatchPath() const override { return "/the/reverse/patch.ppf"; }
    void setPatchPath(const std::string& /*path*/) override { ADD_FAILURE() << "Text1 changed"; }
    void setImagePath(const std::string& /*path*/) override { ADD_FAILURE() << "Text2 changed"; }
    void setReversePatchPath(const std::string& /*path*/) override { ADD_FAILURE() << "Text3 changed"; }
    bool debugTicked() const override { return false; }
    void setProgressMaximum(std::int64_t /*maximum*/) override {}
    void setProgressValue(std::int64_t /*value*/) override {}
    bool pumpEvents() override { return true; }
    void showMessage(const std::string& text) override { events.push_back("message: " + text); }
    std::optional<std::string> chooseFile(const DialogRequest& /*request*/) override {
        ADD_FAILURE() << "file dialog shown";
        return std::nullopt;
    }
    StartedProgram startProgram(const std::string& program, const std::vector<std::string>& args) override {
        events.push_back("start: " + program);
        arguments = args;
        return result;
    }
};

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
    ApplyWindow window;
    window.image = GetParam().image;
    window.patch = GetParam().patch;
    const CommandOutcome outcome = applyCommand(window);

    EXPECT_EQ(window.events, (std::vector<std::string>{std::string("message: ") + GetParam().line,
                                                       "start: applyppf.exe", "message: 4242"}));
    EXPECT_EQ(window.arguments, (std::vector<std::string>{GetParam().image, GetParam().patch}));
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

TEST(ApplyCommand, ShowsTheIdentifierInDecimalEvenPastThirtyTwoBits) {
    ApplyWindow window;
    window.result = StartedProgram{true, 5'000'000'123, {}};
    applyCommand(window);
    EXPECT_EQ(window.events.back(), "message: 5000000123");
}

TEST(ApplyCommand, NamesTheProgramAndTheReasonWhenItCannotStartEndingWithAFullStop) {
    ApplyWindow window;
    window.image = "game.bin";
    window.patch = "fix.ppf";
    for (const char* reason : {"no program of that name was found on the PATH", "it is not there."}) {
        window.result = StartedProgram{false, 0, reason};
        const CommandOutcome outcome = applyCommand(window);
        EXPECT_FALSE(outcome.ok);
        const std::string expected =
            std::string("Could not start applyppf.exe: ") + reason + (std::string(reason).back() == '.' ? "" : ".");
        EXPECT_EQ(window.events.back(), "message: " + expected);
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
    fs::path script(const std::string& folderName, const std::string& text, fs::perms perms) {
        const fs::path path = folder(folderName) / "applyppf.exe";
        std::ofstream(path) << text;
        fs::permissions(path, perms);
        return path;
    }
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
    const fs::path orphan = script("orphan", "#!/no/such/shell -e\necho\n", kRunnable);
    const fs::path toFolder = script("tofolder", "#! " + m_dir.path().string() + "\n", kRunnable);
    const fs::path binary = script("binary",
                                   std::string("\x7f"
                                               "ELF\2\1\1",
                                               7),
                                   kRunnable);

    struct Row {
        std::string path;
        std::string reason;
    };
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
    const fs::path plain = script("here", "#!/bin/sh\n", kNotRunnable);
    const fs::path old = fs::current_path();
    fs::current_path(m_dir / "here");
    const std::string reason = whyProgramCannotStart(kApplierProgram, searchPath({"nowhere"}) + ":");
    fs::current_path(old);
    EXPECT_EQ(reason, "applyppf.exe is not marked as executable.");

    EXPECT_EQ(whyProgramCannotStart(plain.string(), searchPath({"nowhere"})),
              plain.string() + " is not marked as executable.");
}

}  // namespace
}  // namespace tolvane::commands
