#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <functional>

#include "commands/FileChoosers.h"

namespace tolvane::commands {
namespace {

// The three path boxes and a scripted file dialog; everything else a chooser must not touch.
class ChooserWindow final : public WindowPort {
public:
    std::array<std::string, 3> boxes;  // Text1, Text2, Text3
    std::deque<std::optional<std::string>> answers;
    std::vector<DialogRequest> requests;

    std::string patchPath() const override { return boxes[0]; }
    std::string imagePath() const override { return boxes[1]; }
    std::string reversePatchPath() const override { return boxes[2]; }
    void setPatchPath(const std::string& path) override { boxes[0] = path; }
    void setImagePath(const std::string& path) override { boxes[1] = path; }
    void setReversePatchPath(const std::string& path) override { boxes[2] = path; }
    bool debugTicked() const override { return false; }
    void setProgressMaximum(std::int64_t /*maximum*/) override { ADD_FAILURE() << "progress touched"; }
    void setProgressValue(std::int64_t /*value*/) override { ADD_FAILURE() << "progress touched"; }
    bool pumpEvents() override { return true; }
    void showMessage(const std::string& text) override { ADD_FAILURE() << "message shown: " << text; }
    std::optional<std::string> chooseFile(const DialogRequest& request) override {
        requests.push_back(request);
        if (answers.empty()) {
            ADD_FAILURE() << "no answer scripted";
            return std::nullopt;
        }
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
    StartedProgram startProgram(const std::string& /*program*/,
                                const std::vector<std::string>& /*arguments*/) override {
        ADD_FAILURE() << "program started";
        return {};
    }
};

struct ChooserRow {
    const char* name;
    std::function<void(WindowPort&)> chooser;
    Dialog dialog;
    DialogKind kind;
    std::vector<std::string> descriptions;
    std::size_t box;
};

void PrintTo(const ChooserRow& row, std::ostream* out) {
    *out << row.name;
}

std::vector<std::string> descriptionsOf(const std::vector<FileFilter>& filters) {
    std::vector<std::string> all;
    all.reserve(filters.size());
    for (const auto& filter : filters) {
        all.push_back(filter.description + " -> " + filter.pattern);
    }
    return all;
}

class FileChooser : public ::testing::TestWithParam<ChooserRow> {
protected:
    ChooserWindow m_window;
};

TEST_P(FileChooser, AChoiceReplacesOnlyItsOwnBox) {
    const ChooserRow& row = GetParam();
    m_window.boxes = {"typed 1", "typed 2", "typed 3"};
    m_window.answers.push_back("/games/chosen.ppf");
    row.chooser(m_window);

    ASSERT_EQ(m_window.requests.size(), 1U);
    EXPECT_EQ(m_window.requests[0].dialog, row.dialog);
    EXPECT_EQ(m_window.requests[0].kind, row.kind);
    EXPECT_EQ(descriptionsOf(m_window.requests[0].filters), row.descriptions);
    for (std::size_t box = 0; box < 3; ++box) {
        EXPECT_EQ(m_window.boxes[box], box == row.box ? "/games/chosen.ppf" : "typed " + std::to_string(box + 1));
    }
}

TEST_P(FileChooser, ADismissalLeavesEveryBoxAsItWas) {
    const ChooserRow& row = GetParam();
    m_window.boxes = {"typed 1", "typed 2", ""};
    m_window.answers.push_back(std::nullopt);
    row.chooser(m_window);
    ASSERT_EQ(m_window.requests.size(), 1U);
    EXPECT_EQ(m_window.boxes, (std::array<std::string, 3>{"typed 1", "typed 2", ""}));
}

const std::vector<std::string> kPatchDescriptions{"Ppf 2.0 (*.ppf) -> *.ppf", "All Files (*) -> *"};
const std::vector<std::string> kImageDescriptions{"CDRWin Image (*.bin) -> *.bin", "All Files (*) -> *"};

INSTANTIATE_TEST_SUITE_P(EachButton, FileChooser,
                         ::testing::Values(ChooserRow{"Command2", choosePatchFile, Dialog::CommonDialog1,
                                                      DialogKind::Open, kPatchDescriptions, 0},
                                           ChooserRow{"Command3", chooseImageFile, Dialog::CommonDialog2,
                                                      DialogKind::Open, kImageDescriptions, 1},
                                           ChooserRow{"Command4", chooseReversePatchFile, Dialog::CommonDialog3,
                                                      DialogKind::Save, kPatchDescriptions, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ExtensionRow {
    const char* name;
    const char* chosen;
    const char* expected;
};

void PrintTo(const ExtensionRow& row, std::ostream* out) {
    *out << row.name;
}

class ReversePatchName : public ::testing::TestWithParam<ExtensionRow> {};

TEST_P(ReversePatchName, EndsInPpfWithoutASecondExtension) {
    EXPECT_EQ(withPpfExtension(GetParam().chosen), GetParam().expected);

    ChooserWindow window;
    window.boxes[2] = "before";
    window.answers.push_back(GetParam().chosen);
    chooseReversePatchFile(window);
    EXPECT_EQ(window.boxes[2], GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ReversePatchName,
    ::testing::Values(ExtensionRow{"LowerCase", "/out/undo.ppf", "/out/undo.ppf"},
                      ExtensionRow{"UpperCase", "/out/UNDO.PPF", "/out/UNDO.PPF"},
                      ExtensionRow{"MixedCase", "/out/undo.pPf", "/out/undo.pPf"},
                      ExtensionRow{"OtherExtension", "/out/undo.bin", "/out/undo.bin.ppf"},
                      ExtensionRow{"NoExtension", "/out/undo", "/out/undo.ppf"},
                      ExtensionRow{"PpfWithoutDot", "/out/undoppf", "/out/undoppf.ppf"},
                      ExtensionRow{"LongerExtension", "/out/undo.ppfx", "/out/undo.ppfx.ppf"},
                      ExtensionRow{"ExactlyTheExtension", ".ppf", ".ppf"},
                      ExtensionRow{"ShorterThanFour", "ab", "ab.ppf"}, ExtensionRow{"Empty", "", ".ppf"},
                      // The last four characters, not bytes: "é" is two bytes.
                      ExtensionRow{"WideCharacterBefore", "/out/caf\xc3\xa9.ppf", "/out/caf\xc3\xa9.ppf"},
                      ExtensionRow{"WideCharacterInside", "/out/x.p\xc3\xa9", "/out/x.p\xc3\xa9.ppf"},
                      ExtensionRow{"FourWideCharacters", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
                                   "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.ppf"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::commands
