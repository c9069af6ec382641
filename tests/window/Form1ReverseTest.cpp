// The Reverse button through the real window, with message boxes read by a scripted stand-in.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <functional>

#include "support/FaultInjector.h"
#include "support/SameBytes.h"
#include "support/TestFiles.h"
#include "window/Form1.h"
#include "window/testing/ScriptedPresenters.h"

namespace tolvane::window {
namespace {

using tolvane::testing::Bytes;
using tolvane::testing::PatchBuilder;

// Byte offset where a patch's records begin. The records built here take five bytes plus their
// data, so {1, 2, 3} takes 8 bytes and {4} takes 6; the expected bar values and file sizes below
// are worked out from this.
constexpr std::int64_t kRecordArea = 1084;

// Drives a real Form1 over a patch and an image in a temporary folder, with scripted presenters
// taking its message boxes and file dialogs. A test writes the patch, fills the boxes, clicks,
// then reads what the presenters, the bar and the folder hold.
class Form1Reverse : public ::testing::Test {
public:  // the failure table's rows arrange the fixture
    void SetUp() override {
        m_form.setMessagePresenter(&m_messages);
        m_form.setFileDialogPresenter(&m_dialogs);
        m_form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_form));
        // The image is 64 KiB, larger than the highest offset that records in these tests reach
        // (199 * 16 + 2 = 3186). No patch is written here, so each test that runs a reversal must
        // call writePatch first.
        tolvane::testing::writeBytes(m_image, tolvane::testing::randomBytes(std::size_t{64} * 1024, 7));
    }

    void writePatch(const Bytes& bytes) { tolvane::testing::writeBytes(m_patch, bytes); }
    void fillBoxes(const std::filesystem::path& patch, const std::filesystem::path& image) {
        m_form.setPatchPath(patch.string());
        m_form.setImagePath(image.string());
    }
    QProgressBar& bar() { return *m_form.findChild<QProgressBar*>("ProgressBar1"); }
    // The click is delivered synchronously, so a run it starts has finished, boxes included, when
    // this returns. That is why the tests can check results on the next line. The button is looked
    // up by object name, which must match the form's.
    void click(const char* button) { QTest::mouseClick(m_form.findChild<QPushButton*>(button), Qt::LeftButton); }

    // Declaration order matters from here on: the two paths are built from m_dir, and m_messages
    // is given the progress bar found in m_form, so each must come after what it uses.
    tolvane::testing::TempDir m_dir;
    std::filesystem::path m_patch = m_dir / "game.ppf";
    std::filesystem::path m_image = m_dir / "game.bin";
    Form1 m_form;
    testing::ScriptedMessages m_messages{m_form.findChild<QProgressBar*>("ProgressBar1")};
    testing::ScriptedFileDialogs m_dialogs;
};

TEST_F(Form1Reverse, SuccessShowsTheSignatureThenReversedOkAndEmptiesTheBar) {
    writePatch(PatchBuilder().record(10, {1, 2, 3}).record(20, {4}).build());
    fillBoxes(m_patch, m_image);
    click("Command1");

    ASSERT_EQ(m_messages.texts(), QStringList({"PPF20", "Reversed Ok"}));
    for (const auto& message : m_messages.shown()) {
        EXPECT_EQ(message.title, "Tolvane");
        EXPECT_EQ(message.buttons, QMessageBox::Ok);
        EXPECT_EQ(message.buttonCount, 1);
        EXPECT_EQ(message.modality, Qt::ApplicationModal);
        // The format is pinned because the messages can carry file paths, which Qt's automatic
        // detection could take for rich text if they held something like a tag.
        EXPECT_EQ(message.format, Qt::PlainText);
    }
    // Records end at 1084 + 8 + 6; the bar shows the last position while "Reversed Ok" is up, then 0.
    EXPECT_EQ(bar().maximum(), kRecordArea + 14 + 1);
    // The presenter noted the bar's value while the second box was up. Reading the bar itself now
    // would give only the 0 it was emptied to afterwards.
    EXPECT_EQ(m_messages.shown()[1].progressValue, bar().maximum());
    EXPECT_EQ(bar().value(), 0);

    // No reverse patch path was set, so the run chose the name and put it in Text3, beside the
    // patch and with "-rev" before the extension.
    EXPECT_EQ(m_form.findChild<QLineEdit*>("Text3")->text().toStdString(), (m_dir / "game-rev.ppf").string());
    const Bytes reverse = tolvane::testing::readBytes(m_dir / "game-rev.ppf");
    // Each record keeps its length in the reverse patch, so the file is as long as the patch: 1084
    // + 14 = 1098 bytes.
    ASSERT_EQ(reverse.size(), static_cast<std::size_t>(kRecordArea + 14));
    EXPECT_EQ(std::string(reverse.begin() + 49, reverse.begin() + 55), "*UNDO*");
    EXPECT_FALSE(std::filesystem::exists(m_dir / "game-rev-debug.txt"));
}

TEST_F(Form1Reverse, TickedBoxWritesTheDebugLog) {
    writePatch(PatchBuilder().record(10, {1, 2, 3}).build());
    fillBoxes(m_patch, m_image);
    // The point near the left edge lands on the tick box itself. The default, the widget's centre,
    // may lie beyond the box and its label, where a click changes nothing.
    QTest::mouseClick(m_form.findChild<QCheckBox*>("Check1"), Qt::LeftButton, {}, QPoint(8, 8));
    m_form.setReversePatchPath((m_dir / "out.ppf").string());
    click("Command1");
    ASSERT_EQ(m_messages.texts().last(), "Reversed Ok");
    // The patch location is counted from one, so the first record, at byte 1084, is logged as
    // 1085. Its target offset is 10 and its length 3. The log takes its name from the reverse
    // patch, out.ppf giving out-debug.txt.
    EXPECT_EQ(tolvane::testing::readText(m_dir / "out-debug.txt"),
              "Patch Loc    Bin Loc     Data Length\r\n1085         10          3\r\n");
}

// The reverse patch is in place, but its folder's last flush fails: after "Reversed Ok" a box of the window's own
// kind says so in the command line's sentence, and the bar is left full rather than emptied as after a success.
TEST_F(Form1Reverse, AFolderThatCouldNotBeFlushedIsToldAfterReversedOk) {
    writePatch(PatchBuilder().record(10, {1, 2, 3}).build());
    fillBoxes(m_patch, m_image);
    const std::filesystem::path out = m_dir / "out.ppf";
    m_form.setReversePatchPath(out.string());
    // The test runs the same reversal twice: the first run is only traced, to learn which call is
    // the folder's last flush, and the second has that call fail.
    engine::FaultInjector faults;
    click("Command1");
    ASSERT_EQ(m_messages.texts(), QStringList({"PPF20", "Reversed Ok"}));
    const Bytes reverse = tolvane::testing::readBytes(out);
    int lastFolderFlush = -1;
    // Later matches overwrite earlier ones, so the index left is that of the last flush of the
    // folder. It stays -1 if there was none, which the assertion after the loop refuses.
    for (const engine::TracedCall& call : faults.trace()) {
        if (call.call == engine::Call::Fsync && call.file == m_dir.path()) {
            lastFolderFlush = call.index;
        }
    }
    ASSERT_GE(lastFolderFlush, 0);

    // The index is good for the second run only if that run repeats the first one's calls, so the
    // output is removed to start it from the same files.
    std::filesystem::remove(out);
    faults.reset();
    faults.inject(engine::Call::Fsync, lastFolderFlush, engine::Fault::Fail, EIO);
    click("Command1");
    // Without this check, a fault that never struck would show up only as a missing message below.
    ASSERT_TRUE(faults.fired());
    const QString told = QString::fromStdString(
        "The files written are in place, but their folder \"" + m_dir.path().string() +
        "\" could not be flushed to disk: Input/output error. A power cut may still take back the change "
        "(durability not assured).");
    // The presenter keeps its list across runs, so the first two texts belong to the traced run
    // and the last three to the failing one.
    ASSERT_EQ(m_messages.texts(), QStringList({"PPF20", "Reversed Ok", "PPF20", "Reversed Ok", told}));
    const auto& box = m_messages.shown().back();
    EXPECT_EQ(box.title, "Tolvane");
    EXPECT_EQ(box.buttons, QMessageBox::Ok);
    EXPECT_EQ(box.modality, Qt::ApplicationModal);
    EXPECT_EQ(box.format, Qt::PlainText);
    EXPECT_EQ(bar().value(), bar().maximum());
    EXPECT_TRUE(tolvane::testing::sameBytes(tolvane::testing::readBytes(out), reverse));
}

// One way for a run to fail. The arrange function gets the fixture after a valid patch and image
// are in place, and spoils just one thing.
struct FailureRow {
    const char* name;
    std::function<void(Form1Reverse&)> arrange;
    int messages;             // how many boxes the failure shows
    const char* lastMessage;  // what the last one says, in part
    int barValue;             // what the bar keeps: -1 for "what it had before the click"
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter; otherwise
// it would dump the struct's raw bytes.
void PrintTo(const FailureRow& row, std::ostream* out) {
    *out << row.name;
}

class Form1ReverseFailure : public Form1Reverse, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(Form1ReverseFailure, ShowsWhyAndKeepsTheBarWhereItWas) {
    const FailureRow& row = GetParam();
    writePatch(PatchBuilder().record(10, {1, 2, 3}).build());
    fillBoxes(m_patch, m_image);
    row.arrange(*this);
    // A value other than 0 tells a bar left alone from one that was emptied. It is set after
    // arranging and checked at once, so that a changed value later can only come from the click.
    m_form.setProgressValue(37);
    ASSERT_EQ(bar().value(), 37);

    click("Command1");

    ASSERT_EQ(m_messages.shown().size(), static_cast<std::size_t>(row.messages))
        << m_messages.texts().join(" | ").toStdString();
    EXPECT_TRUE(m_messages.texts().last().contains(row.lastMessage)) << m_messages.texts().last().toStdString();
    EXPECT_EQ(bar().value(), row.barValue < 0 ? 37 : row.barValue);
    EXPECT_FALSE(std::filesystem::exists(m_dir / "game-rev.ppf"));
}

INSTANTIATE_TEST_SUITE_P(
    EachKind, Form1ReverseFailure,
    ::testing::Values(
        FailureRow{"PatchMissing", [](Form1Reverse& t) { t.m_form.setPatchPath((t.m_dir / "none.ppf").string()); }, 1,
                   "none.ppf  NOT Found", -1},
        FailureRow{"ImageMissing", [](Form1Reverse& t) { t.m_form.setImagePath((t.m_dir / "none.bin").string()); }, 1,
                   "none.bin  NOT Found", -1},
        FailureRow{"ImageIsACueSheetWithoutItsTrackFile",
                   [](Form1Reverse& t) {
                       tolvane::testing::writeBytes(t.m_dir / "game.cue",
                                                    tolvane::testing::toBytes("FILE \"gone.bin\" BINARY\n"
                                                                              "  TRACK 01 MODE2/2352\n"
                                                                              "    INDEX 01 00:00:00\n"));
                       t.m_form.setImagePath((t.m_dir / "game.cue").string());
                   },
                   2, "game.cue\", line 1 (FILE \"gone.bin\" BINARY): the track file \"", -1},
        FailureRow{
            "NotPpf20",
            [](Form1Reverse& t) { tolvane::testing::writeBytes(t.m_patch, tolvane::testing::toBytes("PPF30xyz")); }, 2,
            "File is not PPF2.0 file its a PPF30 file", -1},
        FailureRow{"DestinationUnwritable",
                   [](Form1Reverse& t) { t.m_form.setReversePatchPath((t.m_dir / "no-such-dir" / "x.ppf").string()); },
                   2, "no-such-dir", -1},
        // The walk gets past the first record (ending at 1084 + 8) before the second one fails.
        FailureRow{"DamagedRecordMidWalk",
                   [](Form1Reverse& t) {
                       // Replaces the valid patch the test body wrote. The bar stops at 1084 + 8 +
                       // 1 = 1093, the one-based position just after the first record.
                       t.writePatch(PatchBuilder().record(10, {1, 2, 3}).record(-4, {9, 9}).build());
                   },
                   2, "negative target offset", static_cast<int>(kRecordArea + 8 + 1)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Form1Reverse, ButtonsStartNothingWhileAReversalRunsButTypingAndTickingAreKept) {
    PatchBuilder builder;
    for (int i = 0; i < 200; ++i) {
        builder.record(i * 16, {1, 2});
    }
    writePatch(builder.build());
    fillBoxes(m_patch, m_image);

    // Runs at the run's first event pump, which comes with its first record.
    bool sawRun = false;
    // runReverse blocks, so this zero timer can fire only when the run itself processes events.
    // The clicks and keys therefore arrive in the middle of it, and sawRun proves that they did.
    QTimer::singleShot(0, &m_form, [&] {
        sawRun = m_form.running();
        for (const char* button : {"Command1", "Command2", "Command3", "Command4", "Command5"}) {
            click(button);
        }
        QTest::keyClicks(m_form.findChild<QLineEdit*>("Text2"), "-typed");
        QTest::mouseClick(m_form.findChild<QCheckBox*>("Check1"), Qt::LeftButton, {}, QPoint(8, 8));
    });
    const auto outcome = m_form.runReverse();

    ASSERT_TRUE(sawRun);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->ok) << outcome->message;
    // One pair of boxes means the nested click on Command1 began no second run, and the empty
    // dialog list below means no other button opened a file dialog.
    EXPECT_EQ(m_messages.texts(), QStringList({"PPF20", "Reversed Ok"}));
    EXPECT_TRUE(m_dialogs.presented().empty());
    EXPECT_EQ(m_form.imagePath(), m_image.string() + "-typed");
    EXPECT_TRUE(m_form.debugTicked());
    // The run took the tick box's state when it started.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "game-rev-debug.txt"));

    // Once the run is over the buttons work again.
    m_form.setImagePath(m_image.string());
    // The image path had to be restored first, as the typed suffix names a file that does not
    // exist. This run adds two more boxes, making four, and finds the box ticked, so it writes the
    // log the first one did not.
    click("Command1");
    EXPECT_EQ(m_messages.texts().size(), 4);
    EXPECT_TRUE(std::filesystem::exists(m_dir / "game-rev-debug.txt"));
}

TEST_F(Form1Reverse, ClosingTheWindowDuringARunStopsItAndEndsTheProgram) {
    PatchBuilder builder;
    for (int i = 0; i < 200; ++i) {
        builder.record(i * 16, {1, 2});
    }
    writePatch(builder.build());
    fillBoxes(m_patch, m_image);
    // Recognisable old contents at the destination show whether a stopped run leaves the existing
    // file untouched.
    const Bytes before = tolvane::testing::toBytes("the old reverse patch");
    tolvane::testing::writeBytes(m_dir / "game-rev.ppf", before);
    m_form.setReversePatchPath((m_dir / "game-rev.ppf").string());

    std::optional<commands::CommandOutcome> outcome;
    // The order of these two timers matters: the first enters the run and stays in it, so the
    // second fires from the run's own event processing and closes the window midway.
    QTimer::singleShot(0, &m_form, [&] { outcome = m_form.runReverse(); });
    QTimer::singleShot(0, &m_form, [&] { m_form.close(); });
    // Should the program not end, this ends the event loop with a code the test refuses.
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(99); });
    // A result of 0 means the close ended the program; the fallback timer would give 99.
    EXPECT_EQ(QApplication::exec(), 0);

    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->ok);
    EXPECT_FALSE(m_form.isVisible());
    // Nobody is left to read a message after the close.
    EXPECT_EQ(m_messages.texts(), QStringList({"PPF20"}));
    EXPECT_TRUE(tolvane::testing::sameBytes(tolvane::testing::readBytes(m_dir / "game-rev.ppf"), before));
    // The full listing also rules out a leftover temporary file or debug log.
    EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"game-rev.ppf", "game.bin", "game.ppf"}));
}

TEST_F(Form1Reverse, ProgressPastTwoGibibytesEndsOnTheBarsMaximum) {
    // 5 GiB is 5368709120, beyond the 2147483647 an int can hold, while QProgressBar works in
    // ints. The form must therefore scale both maximum and value, and the test compares ratios,
    // not raw numbers.
    const std::int64_t fiveGiB = std::int64_t{5} << 30;
    m_form.setProgressMaximum(fiveGiB);
    m_form.setProgressValue(fiveGiB / 2);
    EXPECT_NEAR(static_cast<double>(bar().value()) / bar().maximum(), 0.5, 0.001);
    m_form.setProgressValue(fiveGiB);
    // The end must match exactly, with no rounding tolerance, or a finished run would leave the
    // bar just short of full.
    EXPECT_EQ(bar().value(), bar().maximum());
    // The scaled range must still have over 1073741824 steps, so scaling down may not coarsen the
    // bar more than needed to fit an int.
    EXPECT_GT(bar().maximum(), 1 << 30);
}

}  // namespace
}  // namespace tolvane::window
