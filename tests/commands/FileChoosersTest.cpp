/*
 * Checks the three buttons that ask for a file and put the answer into a text box. A fake window
 * supplies the dialog's answer from a queue and records both the request and the changes made, so
 * each chooser is checked for what it asked and for what it left alone. The same two tests run for
 * all three choosers through a table. A second table covers the extension rule of the reverse
 * patch's name, first on the function alone and then through the chooser that uses it.
 */
#include <gtest/gtest.h>

#include <functional>

#include "commands/FileChoosers.h"
#include "support/FakeWindow.h"

namespace tolvane::commands {
namespace {

using testing::FakeWindow;

// How the window's event list announces a change to each box, indexed like ChooserRow::box.
const char* const kBoxEvent[] = {"text1: ", "text2: ", "text3: "};

// `box` counts from 0, so 0 means text1 and 2 means text3. `descriptions` holds the filters in the
// form that descriptionsOf gives.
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

// Turns each filter into one string, so that a single comparison covers texts, patterns and their
// order, and a failure prints readably.
std::vector<std::string> descriptionsOf(const std::vector<FileFilter>& filters) {
    std::vector<std::string> all;
    all.reserve(filters.size());
    for (const auto& filter : filters) {
        all.push_back(filter.description + " -> " + filter.pattern);
    }
    return all;
}

// A chooser touches nothing but its own box: no progress, no message, no program (the window's events say).
class FileChooser : public ::testing::TestWithParam<ChooserRow> {
protected:
    // Copies the boxes as they are at the moment of the call, so call it after the chooser has
    // run.
    std::vector<std::string> boxes() const { return {m_window.text1, m_window.text2, m_window.text3}; }

    FakeWindow m_window;
};

// The boxes start with different texts, so a chooser that wrote to the wrong one, or to two, would
// be seen. Setting them directly adds no event, which is why the list holds a single entry at the
// end.
TEST_P(FileChooser, AChoiceReplacesOnlyItsOwnBox) {
    const ChooserRow& row = GetParam();
    m_window.text1 = "typed 1";
    m_window.text2 = "typed 2";
    m_window.text3 = "typed 3";
    m_window.dialogAnswers.push_back("/games/chosen.ppf");
    row.chooser(m_window);

    ASSERT_EQ(m_window.dialogRequests.size(), 1U);
    EXPECT_EQ(m_window.dialogRequests[0].dialog, row.dialog);
    EXPECT_EQ(m_window.dialogRequests[0].kind, row.kind);
    EXPECT_EQ(descriptionsOf(m_window.dialogRequests[0].filters), row.descriptions);
    // For the chooser of box 1 this expects "typed 1", the chosen path, "typed 3".
    for (std::size_t box = 0; box < 3; ++box) {
        EXPECT_EQ(boxes()[box], box == row.box ? "/games/chosen.ppf" : "typed " + std::to_string(box + 1));
    }
    EXPECT_EQ(m_window.events, std::vector<std::string>{std::string(kBoxEvent[row.box]) + "/games/chosen.ppf"});
}

// nullopt stands for a dialog closed without a choice. The empty event list is the stronger check:
// writing the same text back into a box would leave the boxes equal but add an event.
TEST_P(FileChooser, ADismissalLeavesEveryBoxAsItWas) {
    const ChooserRow& row = GetParam();
    m_window.text1 = "typed 1";
    m_window.text2 = "typed 2";
    m_window.dialogAnswers.push_back(std::nullopt);
    row.chooser(m_window);
    ASSERT_EQ(m_window.dialogRequests.size(), 1U);
    EXPECT_EQ(boxes(), (std::vector<std::string>{"typed 1", "typed 2", ""}));
    EXPECT_EQ(m_window.events, std::vector<std::string>{});
}

const std::vector<std::string> kPatchDescriptions{"Ppf 2.0 (*.ppf) -> *.ppf", "All Files (*) -> *"};
const std::vector<std::string> kImageDescriptions{"CDRWin Image (*.bin) -> *.bin", "All Files (*) -> *"};

// The first and third choosers offer the same filters but differ in kind: the reverse patch is a
// file to be written, so its dialog is a Save dialog.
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

// The second half repeats the row through the dialog, which shows that the chooser applies the
// rule before it fills the box.
TEST_P(ReversePatchName, EndsInPpfWithoutASecondExtension) {
    EXPECT_EQ(withPpfExtension(GetParam().chosen), GetParam().expected);

    FakeWindow window;
    window.text3 = "before";
    window.dialogAnswers.push_back(GetParam().chosen);
    chooseReversePatchFile(window);
    EXPECT_EQ(window.text3, GetParam().expected);
}

// A name is kept when its last four characters are ".ppf" in any mix of cases, and its spelling is
// not changed. Otherwise ".ppf" is appended and nothing is removed: "undo.bin" becomes
// "undo.bin.ppf", and "undo.ppfx" becomes "undo.ppfx.ppf".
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
