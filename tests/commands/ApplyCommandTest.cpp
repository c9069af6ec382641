#include <gtest/gtest.h>

#include "commands/ApplyCommand.h"

namespace tolvane::commands {
namespace {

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

TEST(ApplyCommand, NamesTheProgramAndTheReasonWhenItCannotStart) {
    ApplyWindow window;
    window.image = "game.bin";
    window.patch = "fix.ppf";
    window.result = StartedProgram{false, 0, "no program of that name was found on the PATH"};
    const CommandOutcome outcome = applyCommand(window);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(window.events.back(),
              "message: Could not start applyppf.exe: no program of that name was found on the PATH");
    EXPECT_EQ(outcome.message, "Could not start applyppf.exe: no program of that name was found on the PATH");
}

}  // namespace
}  // namespace tolvane::commands
