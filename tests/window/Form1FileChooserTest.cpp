// The three File buttons through the real window: their dialogs answered by a scripted stand-in, and once
// worked for real to see which files they list.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <map>

#include "support/TestFiles.h"
#include "window/Form1.h"
#include "window/testing/ScriptedPresenters.h"

namespace tolvane::window {
namespace {

const QStringList kPatchFilters{"Ppf 2.0 (*.ppf)", "All Files (*)"};
const QStringList kImageFilters{"CDRWin Image (*.bin)", "All Files (*)"};

// Ties a button to the text box it fills and to its dialog, by the object names the form gives
// them, with the mode and filters that dialog must show.
struct ButtonRow {
    const char* button;
    const char* box;
    const char* dialog;
    QFileDialog::AcceptMode mode;
    QStringList filters;
};

const ButtonRow kButtons[] = {
    {"Command2", "Text1", "CommonDialog1", QFileDialog::AcceptOpen, kPatchFilters},
    {"Command3", "Text2", "CommonDialog2", QFileDialog::AcceptOpen, kImageFilters},
    {"Command4", "Text3", "CommonDialog3", QFileDialog::AcceptSave, kPatchFilters},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ButtonRow. Failures then name the button instead of dumping the struct's bytes.
void PrintTo(const ButtonRow& row, std::ostream* out) {
    *out << row.button;
}

class Form1FileButtons : public ::testing::Test {
protected:
    Form1FileButtons() {
        m_form.setMessagePresenter(&m_messages);
        m_form.setFileDialogPresenter(&m_dialogs);
        m_form.show();
    }

    void click(const char* button) { QTest::mouseClick(m_form.findChild<QPushButton*>(button), Qt::LeftButton); }
    QLineEdit& box(const char* name) { return *m_form.findChild<QLineEdit*>(name); }
    // Creates a one-byte file in the test's folder and returns its full path. The tests that work
    // a real dialog need such files on disk, since the dialog lists the folder itself.
    QString file(const char* name) {
        const auto path = m_dir / name;
        tolvane::testing::writeBytes(path, {1});
        return QString::fromStdString(path.string());
    }

    tolvane::testing::TempDir m_dir;
    Form1 m_form;
    testing::ScriptedMessages m_messages;
    testing::ScriptedFileDialogs m_dialogs;
};

// Adds the parameter to the shared fixture. Tests on this class run once for each row of kButtons,
// while those on the base class run once and name their buttons themselves.
class Form1FileButton : public Form1FileButtons, public ::testing::WithParamInterface<ButtonRow> {};

TEST_P(Form1FileButton, AChoiceFillsItsBoxFromItsOwnDialog) {
    const ButtonRow& row = GetParam();
    const QString chosen = file("chosen.ppf");
    // The answer is queued before the click because the dialog is presented and answered while the
    // click is being handled.
    m_dialogs.answer(chosen);
    click(row.button);

    ASSERT_EQ(m_dialogs.presented().size(), 1U);
    const testing::PresentedDialog& shown = m_dialogs.presented().front();
    EXPECT_EQ(shown.name, row.dialog);
    EXPECT_EQ(shown.acceptMode, row.mode);
    EXPECT_EQ(shown.nameFilters, row.filters);
    EXPECT_TRUE(shown.options.testFlag(QFileDialog::DontConfirmOverwrite));
    EXPECT_EQ(box(row.box).text(), chosen);
    for (const auto& other : kButtons) {
        // Compares addresses, not text. GetParam returns a copy of a row, but the copy holds the
        // same literal pointers as kButtons, so just the row under test is skipped.
        if (other.box != row.box) {
            EXPECT_TRUE(box(other.box).text().isEmpty()) << other.box;
        }
    }
    EXPECT_TRUE(m_messages.shown().empty());
}

TEST_P(Form1FileButton, ADismissalLeavesWhatWasTyped) {
    const ButtonRow& row = GetParam();
    QTest::keyClicks(&box(row.box), "typed by hand");
    m_dialogs.answer(std::nullopt);
    click(row.button);
    ASSERT_EQ(m_dialogs.presented().size(), 1U);
    EXPECT_EQ(box(row.box).text(), "typed by hand");
}

TEST_P(Form1FileButton, ItsDialogOpensOnTheLastNameChosenInIt) {
    const ButtonRow& row = GetParam();
    const QString first = file("first.ppf");
    m_dialogs.answer(first);
    // Answers are used in order: the first click gets the file, the second a dismissal. The second
    // dialog must therefore show the earlier choice by itself, and the text put into the box in
    // between must survive.
    m_dialogs.answer(std::nullopt);
    click(row.button);
    box(row.box).setText("changed meanwhile");
    click(row.button);

    ASSERT_EQ(m_dialogs.presented().size(), 2U);
    EXPECT_EQ(m_dialogs.presented()[1].dialog, m_dialogs.presented()[0].dialog);
    EXPECT_EQ(m_dialogs.presented()[1].selectedFiles, QStringList{first});
    EXPECT_EQ(box(row.box).text(), "changed meanwhile");
}

// The last argument names each instance after its button, as in
// EachButton/Form1FileButton.ADismissalLeavesWhatWasTyped/Command2. GoogleTest needs these names
// to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(EachButton, Form1FileButton, ::testing::ValuesIn(kButtons),
                         [](const auto& info) { return std::string(info.param.button); });

TEST_F(Form1FileButtons, EachButtonHasADialogOfItsOwn) {
    const QString chosen = file("a.ppf");
    m_dialogs.answer(chosen);
    m_dialogs.answer(std::nullopt);
    m_dialogs.answer(std::nullopt);
    click("Command2");
    click("Command3");
    click("Command4");
    ASSERT_EQ(m_dialogs.presented().size(), 3U);
    EXPECT_NE(m_dialogs.presented()[0].dialog, m_dialogs.presented()[1].dialog);
    EXPECT_NE(m_dialogs.presented()[1].dialog, m_dialogs.presented()[2].dialog);
    // Command2's choice is not what the other two open on.
    EXPECT_TRUE(m_form.commonDialog(commands::Dialog::CommonDialog2).fileName().isEmpty());
    EXPECT_TRUE(m_form.commonDialog(commands::Dialog::CommonDialog3).fileName().isEmpty());
    EXPECT_FALSE(m_dialogs.presented()[1].selectedFiles.contains(chosen));
}

// The ending is added, not exchanged: undo.bin becomes undo.bin.ppf. It is recognised whatever its
// case, so UNDO.PPF stays as it is.
TEST_F(Form1FileButtons, TheReversePatchNameAlwaysEndsInPpf) {
    m_dialogs.answer("/out/undo.bin");
    click("Command4");
    EXPECT_EQ(box("Text3").text(), "/out/undo.bin.ppf");
    m_dialogs.answer("/out/UNDO.PPF");
    click("Command4");
    EXPECT_EQ(box("Text3").text(), "/out/UNDO.PPF");
}

// Works the real dialog: lists the names it shows under each of its filters.
class ListingDialogs {
public:
    std::optional<QString> operator()(QFileDialog& dialog, const QString& folder) {
        dialog.setDirectory(folder);
        // The model reads the folder on a thread of its own and says when it is done: a listing that merely stops
        // changing for a moment may be a part of it on a busy machine.
        bool loaded = false;
        if (auto* model = dialog.findChild<QFileSystemModel*>()) {
            QObject::connect(model, &QFileSystemModel::directoryLoaded, &dialog,
                             [&loaded, folder](const QString& path) { loaded = loaded || QDir(path) == QDir(folder); });
        }
        dialog.show();
        for (const QString& filter : dialog.nameFilters()) {
            dialog.selectNameFilter(filter);
            listings[filter] = listed(dialog, folder, loaded);
        }
        dialog.reject();
        return std::nullopt;
    }

    // Keyed by the filter's text. "All Files (*)" belongs to more than one dialog, so a later run
    // replaces that entry; the test reads the image dialog's listing before it opens the patch
    // dialog.
    std::map<QString, QStringList> listings;

private:
    static QStringList listed(QFileDialog& dialog, const QString& folder, const bool& loaded) {
        const auto* view = dialog.findChild<QListView*>("listView");
        auto* model = dialog.findChild<QFileSystemModel*>();
        if (view == nullptr || model == nullptr) {
            ADD_FAILURE() << "the dialog has no list view";
            return {};
        }
        // The model fills in the background; wait until it has settled.
        QStringList names;
        int stable = 0;
        // Waiting out the time is an answer too: the names seen last are what the dialog lists.
        (void)QTest::qWaitFor(
            [&] {
                QStringList now;
                const QModelIndex root = view->rootIndex();
                for (int row = 0; row < view->model()->rowCount(root); ++row) {
                    if (!view->isRowHidden(row)) {
                        now << view->model()->index(row, 0, root).data().toString();
                    }
                }
                now.sort();
                stable = (now == names && model->rootPath() == folder) ? stable + 1 : 0;
                names = now;
                // Where the model's word was missed (a folder it had read already), a long quiet stands for it.
                return stable >= 5 && (loaded || stable >= 50);
            },
            20000);
        return names;
    }
};

TEST_F(Form1FileButtons, FiltersMatchRegardlessOfCaseAndAllFilesListsNamesWithoutADot) {
    for (const char* name : {"GAME.BIN", "x.bin", "X.PPF", "y.ppf", "README", "notes.txt"}) {
        file(name);
    }
    const QString folder = QString::fromStdString(m_dir.path().string());
    ListingDialogs lister;
    m_dialogs.onPresent = [&](QFileDialog& dialog) { return lister(dialog, folder); };

    click("Command3");
    EXPECT_EQ(lister.listings["CDRWin Image (*.bin)"], QStringList({"GAME.BIN", "x.bin"}));
    EXPECT_EQ(lister.listings["All Files (*)"],
              QStringList({"GAME.BIN", "README", "X.PPF", "notes.txt", "x.bin", "y.ppf"}));

    click("Command2");
    EXPECT_EQ(lister.listings["Ppf 2.0 (*.ppf)"], QStringList({"X.PPF", "y.ppf"}));
    EXPECT_TRUE(box("Text1").text().isEmpty());
}

// Types into the real dialog's name box, as a person does, and presses Enter while the suggestions show.
class TypingDialogs {
public:
    // Returns the file the dialog was accepted with, or nothing. Pass false for awaitSuggestions
    // when the typed name matches no file, or the wait for a popup would use up its full five
    // seconds.
    std::optional<QString> operator()(QFileDialog& dialog, const QString& folder, const QString& typed,
                                      bool awaitSuggestions = true) {
        dialog.setDirectory(folder);
        // open() returns at once, unlike exec(), so the code below can work the dialog while it is
        // up.
        dialog.open();
        auto* edit = dialog.findChild<QLineEdit*>("fileNameEdit");
        if (edit == nullptr || !QTest::qWaitForWindowExposed(&dialog)) {
            ADD_FAILURE() << "the dialog has no name box";
            dialog.reject();
            return std::nullopt;
        }
        // Suggestions come from the folder's listing: typing before it is read would bring none.
        const auto* view = dialog.findChild<QListView*>("listView");
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return view != nullptr && view->model()->rowCount(view->rootIndex()) > 0; }, 5000))
            << "the dialog never listed its folder";
        edit->setFocus();
        QTest::keyClicks(edit, typed);
        if (awaitSuggestions) {
            suggestionsShown = QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 5000);
        }
        // While a popup is up it gets the keys; it hands Enter on to the name box.
        QWidget* keys = QApplication::activePopupWidget() != nullptr ? QApplication::activePopupWidget() : edit;
        QTest::keyClick(keys, Qt::Key_Return);
        // The dialog must have closed on Enter alone. If it has not, the failure is recorded and
        // the dialog is rejected so that it does not stay in the way of the rest of the test.
        if (dialog.isVisible()) {
            ADD_FAILURE() << "Enter did not close the dialog";
            dialog.reject();
        }
        if (dialog.result() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return std::nullopt;
        }
        return dialog.selectedFiles().front();
    }

    // Stays false when the wait ran out or was skipped. The test on leftovers asserts it, because
    // without a popup there would have been nothing to leave behind.
    bool suggestionsShown = false;
};

// Names what else is on screen as class name and object name, so that a failure tells which window
// stayed. Popups are top-level widgets too and are therefore included.
QStringList visibleWindowsBut(const QWidget& form) {
    QStringList names;
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget != &form) {
            names << QString("%1 %2").arg(widget->metaObject()->className(), widget->objectName());
        }
    }
    return names;
}

TEST_P(Form1FileButton, EnterOnATypedNameClosesTheDialogWithNothingLeftOnScreen) {
    const ButtonRow& row = GetParam();
    // Two names for each ending, so whichever filter the dialog starts on, "ch" has suggestions to
    // bring up.
    for (const char* name : {"chosen.ppf", "chapter.ppf", "chosen.bin", "chapter.bin"}) {
        file(name);
    }
    const QString folder = QString::fromStdString(m_dir.path().string());
    TypingDialogs typist;
    m_dialogs.onPresent = [&](QFileDialog& dialog) { return typist(dialog, folder, "ch"); };

    click(row.button);

    ASSERT_TRUE(typist.suggestionsShown);
    // A popup left behind would take the next click in the window for itself.
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    const QStringList left = visibleWindowsBut(m_form);
    EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
    // A name that names no file goes through, open dialogs too: the Reverse command says it is not there.
    const QString typed = folder + "/ch";
    // The typed "ch" comes back as a full path in the dialog's folder. In the save dialog the form
    // then adds the ending, so Text3 holds the folder followed by /ch.ppf.
    EXPECT_EQ(box(row.box).text(), row.mode == QFileDialog::AcceptSave ? typed + ".ppf" : typed);
    EXPECT_TRUE(m_messages.shown().empty()) << m_messages.texts().join(" | ").toStdString();
}

TEST_F(Form1FileButtons, ATypedNameThatNamesNoFileIsReportedByReverse) {
    const QString folder = QString::fromStdString(m_dir.path().string());
    m_form.setImagePath(file("game.bin").toStdString());
    // Gives the patch dialog something to list: its first filter leaves out game.bin, and the
    // typist fails if no row ever appears.
    file("game.ppf");
    TypingDialogs typist;
    m_dialogs.onPresent = [&](QFileDialog& dialog) { return typist(dialog, folder, "missing.ppf", false); };
    click("Command2");
    ASSERT_EQ(box("Text1").text(), folder + "/missing.ppf");

    click("Command1");
    EXPECT_EQ(m_messages.texts(), QStringList({"File  " + folder + "/missing.ppf  NOT Found"}));
}

// A press and release on `widget` as the mouse makes them: into a window, so that a list holding the mouse (as
// a suggestion list does while it is up) gets them first. Into the widget's own window, as most platforms send
// them, or into `holder`, as X sends them to a window that holds the pointer.
void clickAsTheMouseDoes(QWidget& widget, QWindow* holder = nullptr) {
    QWindow* window = holder != nullptr ? holder : widget.window()->windowHandle();
    ASSERT_NE(window, nullptr);
    QTest::mouseClick(window, Qt::LeftButton, {}, window->mapFromGlobal(widget.mapToGlobal(widget.rect().center())));
}

// Picks names from the suggestion list under the real dialog's name box, as a person does: by keyboard (Down,
// then Enter or a click on the Open/Save button with the list still up, the click sent to the dialog or, as X
// does, to the list) or by mouse (a click on the name, then Enter or the button).
enum class Pick { DownThenEnter, ClickThenEnter, ClickThenButton, DownThenButton, DownThenButtonHeldByTheList };

struct PickRound {
    Pick pick;
    int row;          // which suggestion, from 0
    bool greyButton;  // the dialog greys its button after the pick, as Qt's does now and then
};

class PickingDialogs {
public:
    explicit PickingDialogs(QString folder) : m_folder(std::move(folder)) {}

    std::optional<QString> operator()(QFileDialog& dialog, const PickRound& round) {
        dialog.setDirectory(m_folder);
        dialog.open();
        auto* edit = dialog.findChild<QLineEdit*>("fileNameEdit");
        const auto* view = dialog.findChild<QListView*>("listView");
        if (edit == nullptr || view == nullptr || !QTest::qWaitForWindowExposed(&dialog)) {
            return giveUp(dialog, "the dialog has no name box");
        }
        if (!QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) > 0; }, 5000)) {
            return giveUp(dialog, "the dialog never listed its folder");
        }
        // The box holds the last name chosen; a person types over it.
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, "ch");
        if (!QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 5000)) {
            return giveUp(dialog, "no suggestions came up");
        }
        auto* popup = qobject_cast<QAbstractItemView*>(QApplication::activePopupWidget());
        if (popup == nullptr || popup->model()->rowCount() <= round.row) {
            return giveUp(dialog, "too few suggestions");
        }
        picked = popup->model()->index(round.row, 0).data().toString();
        const bool toTheButton = round.pick == Pick::DownThenButton || round.pick == Pick::DownThenButtonHeldByTheList;
        const bool byKeys = round.pick == Pick::DownThenEnter || toTheButton;
        if (byKeys) {
            for (int i = 0; i <= round.row; ++i) {
                QTest::keyClick(popup, Qt::Key_Down);
            }
        } else {
            const QRect where = popup->visualRect(popup->model()->index(round.row, 0));
            QTest::mouseClick(popup->viewport(), Qt::LeftButton, {}, where.center());
        }
        if (edit->text() != picked) {
            return giveUp(dialog, "the pick did not reach the box: " + edit->text());
        }
        QPushButton* button = acceptButton(dialog);
        if (round.greyButton && button != nullptr) {
            button->setEnabled(false);
            // Qt's stuck dialog keeps its list up too.
            if (byKeys && !popup->isVisible()) {
                popup->show();
            }
        }
        QApplication::processEvents();
        if (round.pick == Pick::ClickThenButton) {
            if (button == nullptr || !button->isEnabled()) {
                return giveUp(dialog, "the button is grey after the pick");
            }
            QTest::mouseClick(button, Qt::LeftButton);
        } else if (toTheButton) {
            if (button == nullptr || !button->isEnabled()) {
                return giveUp(dialog, "the button is grey after the pick");
            }
            if (QApplication::activePopupWidget() != popup) {
                return giveUp(dialog, "the list was not up for the click");
            }
            if (popup->geometry().contains(button->mapToGlobal(button->rect().center()))) {
                return giveUp(dialog, "the list covers the button");
            }
            clickAsTheMouseDoes(*button,
                                round.pick == Pick::DownThenButtonHeldByTheList ? popup->windowHandle() : nullptr);
        } else {
            // While the list is up it gets the keys.
            QWidget* keys = QApplication::activePopupWidget() != nullptr ? QApplication::activePopupWidget() : edit;
            QTest::keyClick(keys, Qt::Key_Return);
        }
        if (dialog.isVisible()) {
            return giveUp(dialog, "the pick could not be confirmed");
        }
        if (dialog.result() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return std::nullopt;
        }
        return dialog.selectedFiles().front();
    }

    QString picked;
    QStringList problems;

private:
    // Looks for the button by its role, not its text, so the same code finds Open and Save.
    // Returns null if there is none or it is not a push button.
    static QPushButton* acceptButton(QFileDialog& dialog) {
        auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
        if (buttons == nullptr) {
            return nullptr;
        }
        for (QAbstractButton* button : buttons->buttons()) {
            if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) {
                return qobject_cast<QPushButton*>(button);
            }
        }
        return nullptr;
    }

    // Hides the list before closing the dialog, because a popup left up would take the keys and
    // clicks of whatever comes next. Returns an empty result so that a failing step can leave in
    // one statement.
    std::optional<QString> giveUp(QFileDialog& dialog, const QString& why) {
        problems << why;
        if (QApplication::activePopupWidget() != nullptr) {
            QApplication::activePopupWidget()->hide();
        }
        dialog.reject();
        return std::nullopt;
    }

    QString m_folder;
};

TEST_P(Form1FileButton, APickedSuggestionIsConfirmedEveryTime) {
    const ButtonRow& row = GetParam();
    for (const char* name : {"chapter1.ppf", "chapter2.ppf", "chapter3.ppf", "chapter1.bin", "chapter2.bin",
                             "chapter3.bin", "other.ppf", "other.bin"}) {
        file(name);
    }
    const QString folder = QString::fromStdString(m_dir.path().string());
    PickingDialogs picker(folder);
    std::vector<PickRound> rounds;
    for (int repeat = 0; repeat < 3; ++repeat) {
        for (const Pick pick : {Pick::DownThenEnter, Pick::ClickThenEnter, Pick::ClickThenButton, Pick::DownThenButton,
                                Pick::DownThenButtonHeldByTheList}) {
            for (const bool grey : {false, true}) {
                rounds.push_back({pick, (repeat + static_cast<int>(pick)) % 3, grey});
            }
        }
    }
    PickRound current{};
    m_dialogs.onPresent = [&](QFileDialog& dialog) { return picker(dialog, current); };

    for (std::size_t i = 0; i < rounds.size(); ++i) {
        current = rounds[i];
        SCOPED_TRACE(::testing::Message() << "round " << i << ": pick " << static_cast<int>(current.pick) << ", row "
                                          << current.row << (current.greyButton ? ", button greyed" : ""));
        box(row.box).clear();
        click(row.button);
        ASSERT_TRUE(picker.problems.isEmpty()) << picker.problems.join("; ").toStdString();
        const QString chosen = folder + "/" + picker.picked;
        EXPECT_TRUE(picker.picked.startsWith("chapter")) << picker.picked.toStdString();
        EXPECT_EQ(box(row.box).text(), chosen);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the list stayed up";
        const QStringList left = visibleWindowsBut(m_form);
        EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
    }
    EXPECT_TRUE(m_messages.shown().empty()) << m_messages.texts().join(" | ").toStdString();
}

// Works the suggestion list of the real dialog by keyboard, looking at it as it goes.
class SuggestionList {
public:
    SuggestionList() = default;
    SuggestionList(const SuggestionList&) = delete;
    SuggestionList& operator=(const SuggestionList&) = delete;
    SuggestionList(SuggestionList&&) = delete;
    SuggestionList& operator=(SuggestionList&&) = delete;
    ~SuggestionList() { QObject::disconnect(m_watch); }

    // Opens `dialog` in `folder` and waits until it lists it; false (with a failure) when it cannot.
    bool open(QFileDialog& dialog, const QString& folder) {
        m_dialog = &dialog;
        dialog.setDirectory(folder);
        dialog.open();
        m_box = dialog.findChild<QLineEdit*>("fileNameEdit");
        const auto* view = dialog.findChild<QListView*>("listView");
        if (m_box == nullptr || view == nullptr || m_box->completer() == nullptr ||
            !QTest::qWaitForWindowExposed(&dialog)) {
            ADD_FAILURE() << "the dialog has no name box";
            return false;
        }
        if (!QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) > 0; }, 10000)) {
            ADD_FAILURE() << "the dialog never listed its folder";
            return false;
        }
        m_list = m_box->completer()->popup();
        // Every filling of the list is looked at, the first too, however soon it is replaced.
        m_watch = QObject::connect(m_list->model(), &QAbstractItemModel::modelReset, m_dialog, [this] {
            ++resets;
            if (m_list->isVisible()) {
                fillings.push_back(rows());
            }
        });
        m_box->setFocus();
        m_box->selectAll();
        return true;
    }

    void type(const QString& text) { QTest::keyClicks(keys(), text); }
    void press(Qt::Key key) { QTest::keyClick(keys(), key); }
    bool waitForRows(int count) {
        return QTest::qWaitFor([&] { return m_list->isVisible() && m_list->model()->rowCount() == count; }, 10000);
    }

    QStringList rows() const {
        QStringList names;
        for (int row = 0; row < m_list->model()->rowCount(); ++row) {
            names << m_list->model()->index(row, 0).data().toString();
        }
        return names;
    }
    int highlighted() const { return m_list->currentIndex().isValid() ? m_list->currentIndex().row() : -1; }
    QString box() const { return m_box->text(); }

    std::optional<QString> close() {
        if (QApplication::activePopupWidget() != nullptr) {
            QApplication::activePopupWidget()->hide();
        }
        if (m_dialog->isVisible()) {
            m_dialog->reject();
        }
        if (m_dialog->result() != QDialog::Accepted || m_dialog->selectedFiles().isEmpty()) {
            return std::nullopt;
        }
        return m_dialog->selectedFiles().front();
    }

    int resets = 0;
    std::vector<QStringList> fillings;

private:
    // While the list is up it gets the keys.
    QWidget* keys() const {
        return QApplication::activePopupWidget() != nullptr ? QApplication::activePopupWidget() : m_box.data();
    }

    QFileDialog* m_dialog = nullptr;
    QPointer<QLineEdit> m_box;
    QAbstractItemView* m_list = nullptr;
    QMetaObject::Connection m_watch;
};

// The name ending the button's own filter takes: *.bin for the image, *.ppf for the patches.
QString ownEnding(const ButtonRow& row) {
    return row.filters.front().contains("*.bin") ? ".bin" : ".ppf";
}

// Written in an order of their own, so that the folder's order on disc is not the names' order.
const char* const kChapters[] = {"chapter7", "chapter2", "chapter1", "chapter5", "chapter3",
                                 "chapter9", "chapter4", "chapter8", "chapter6"};
constexpr int kChapterCount = static_cast<int>(std::size(kChapters));

struct OrderCase {
    const char* name;
    const char* folder;  // where the files are, under the dialog's folder ("" for the dialog's own)
};

void PrintTo(const OrderCase& order, std::ostream* out) {
    *out << order.name;
}

class Form1SuggestionOrder : public Form1FileButtons, public ::testing::WithParamInterface<OrderCase> {};

// The dialog's own order (folders first, numbers by value) from the first listing of a folder on, in the
// folder the dialog shows and in a folder typed into the box.
TEST_P(Form1SuggestionOrder, TheSuggestionsAreInOrderFromAFoldersFirstListing) {
    const OrderCase& order = GetParam();
    const auto where = m_dir / order.folder;
    std::filesystem::create_directories(where / "chapters");
    for (const char* chapter : kChapters) {
        tolvane::testing::writeBytes(where / (std::string(chapter) + ".ppf"), {1});
    }
    QStringList expected{"chapters"};
    for (int number = 1; number <= kChapterCount; ++number) {
        expected << QString("chapter%1.ppf").arg(number);
    }
    const QString folder = QString::fromStdString(m_dir.path().string());
    SuggestionList list;
    m_dialogs.onPresent = [&](QFileDialog& dialog) {
        if (list.open(dialog, folder)) {
            const QString prefix = QString(order.folder).isEmpty() ? QString() : QString(order.folder) + "/";
            if (!prefix.isEmpty()) {
                // A person types the folder's name, and its files are read, before the rest.
                list.type(prefix);
                auto* files = dialog.findChild<QFileSystemModel*>();
                EXPECT_TRUE(QTest::qWaitFor(
                    [&] { return files->rowCount(files->index(folder + "/" + order.folder)) > kChapterCount; }, 10000));
            }
            list.type("ch");
            EXPECT_TRUE(list.waitForRows(static_cast<int>(expected.size()))) << list.rows().join(", ").toStdString();
            EXPECT_EQ(list.rows().join(", "), expected.join(", "));
            for (const QStringList& filling : list.fillings) {
                QStringList sorted = filling;
                std::sort(sorted.begin(), sorted.end(), [&](const QString& a, const QString& b) {
                    return expected.indexOf(a) < expected.indexOf(b);
                });
                EXPECT_EQ(filling.join(", "), sorted.join(", ")) << "a filling of the list out of order";
            }
        }
        return list.close();
    };
    click("Command2");
}

INSTANTIATE_TEST_SUITE_P(Folders, Form1SuggestionOrder,
                         ::testing::Values(OrderCase{"TheDialogsFolder", ""}, OrderCase{"ATypedFolder", "disc"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Down and Up move the highlight one row each time and put that row's name in the box, also while the
// folder's listing changes under the list (its files' details read in, the folder sorted, a file added).
TEST_P(Form1FileButton, TheHighlightedSuggestionAndTheBoxMoveTogether) {
    const ButtonRow& row = GetParam();
    const QString ending = ownEnding(row);
    for (const char* chapter : kChapters) {
        file((std::string(chapter) + ending.toStdString()).c_str());
    }
    const QString folder = QString::fromStdString(m_dir.path().string());
    SuggestionList list;
    m_dialogs.onPresent = [&](QFileDialog& dialog) {
        if (!list.open(dialog, folder)) {
            return list.close();
        }
        list.type("ch");
        if (!list.waitForRows(kChapterCount)) {
            ADD_FAILURE() << "the list did not show the chapters: " << list.rows().join(", ").toStdString();
            return list.close();
        }
        const std::pair<Qt::Key, int> steps[] = {{Qt::Key_Down, 0}, {Qt::Key_Down, 1}, {Qt::Key_Down, 2},
                                                 {Qt::Key_Up, 1},   {Qt::Key_Down, 2}, {Qt::Key_Down, 3}};
        int added = 0;
        for (const auto& [key, expected] : steps) {
            SCOPED_TRACE(::testing::Message() << "after step " << added << ", to row " << expected);
            const int resets = list.resets;
            list.press(key);
            // Another file in the folder, named unlike the chapters: the list is filled again.
            ++added;
            file(QString("other%1%2").arg(added).arg(ending).toUtf8().constData());
            EXPECT_TRUE(QTest::qWaitFor([&] { return list.resets > resets; }, 10000))
                << "the folder's change never reached the list";
            QApplication::processEvents();
            const QStringList rows = list.rows();
            EXPECT_EQ(list.highlighted(), expected) << rows.join(", ").toStdString();
            EXPECT_EQ(list.box(), rows.value(expected)) << rows.join(", ").toStdString();
        }
        const QString last = list.box();
        list.press(Qt::Key_Return);
        EXPECT_EQ(last, "chapter4" + ending);
        return list.close();
    };
    click(row.button);
    EXPECT_EQ(box(row.box).text(), folder + "/chapter4" + ending);
}

// The filters match names whatever their case; so do the suggestions, and a picked name keeps its own case.
TEST_P(Form1FileButton, SuggestionsIgnoreCase) {
    const ButtonRow& row = GetParam();
    const QString ending = ownEnding(row);
    for (const QString& name : {"ALPHA2" + ending.toUpper(), "alpha1" + ending, "Alpha3" + ending, "beta" + ending}) {
        file(name.toUtf8().constData());
    }
    const QString folder = QString::fromStdString(m_dir.path().string());
    const QStringList expected{"alpha1" + ending, "ALPHA2" + ending.toUpper(), "Alpha3" + ending};
    for (const char* typed : {"al", "AL", "aLp"}) {
        SCOPED_TRACE(typed);
        SuggestionList list;
        m_dialogs.onPresent = [&](QFileDialog& dialog) {
            if (list.open(dialog, folder)) {
                list.type(typed);
                EXPECT_TRUE(list.waitForRows(3)) << list.rows().join(", ").toStdString();
                EXPECT_EQ(list.rows().join(", "), expected.join(", "));
                list.press(Qt::Key_Down);
                list.press(Qt::Key_Down);
                list.press(Qt::Key_Return);
            }
            return list.close();
        };
        box(row.box).clear();
        click(row.button);
        EXPECT_EQ(box(row.box).text(), folder + "/" + expected[1]);
    }
}

// Until a name has been chosen in it, a dialog opens in the folder of the path typed into its box.
TEST_P(Form1FileButton, ItsFirstDialogOpensInTheFolderOfTheTypedPath) {
    const ButtonRow& row = GetParam();
    const auto inner = m_dir / "discs";
    std::filesystem::create_directories(inner);
    const QString innerFolder = QString::fromStdString(inner.string());
    QStringList openedIn;
    // Notes the folder and dismisses. As no name gets chosen, the next opening still goes by the
    // path typed into the box.
    m_dialogs.onPresent = [&](QFileDialog& dialog) {
        openedIn << dialog.directory().absolutePath();
        return std::optional<QString>();
    };
    const auto openWith = [&](const QString& typed) {
        box(row.box).setText(typed);
        click(row.button);
    };
    openWith(innerFolder + "/game.bin");  // no such file: its folder is there
    openWith(innerFolder);                // the folder itself
    const QString elsewhere = QString::fromStdString(m_dir.path().string());
    openWith(elsewhere + "/missing folder/game.bin");  // no such folder: the dialog stays where it was
    // The third entry is the inner folder again because the dialog was left there by the second
    // opening; the missing folder did not move it.
    EXPECT_EQ(openedIn, QStringList({innerFolder, innerFolder, innerFolder}));

    // Once a name is chosen, the dialog opens on it whatever the box says.
    const QString chosen = file("chosen.ppf");
    // Without the handler, the scripted answers are used again.
    m_dialogs.onPresent = nullptr;
    m_dialogs.answer(chosen);
    m_dialogs.answer(std::nullopt);
    click(row.button);
    box(row.box).setText(innerFolder + "/other.ppf");
    click(row.button);
    // Three openings through openWith and two clicks after them. The last must show the chosen
    // file, which lies in the outer folder, although the box names one in the inner folder.
    ASSERT_EQ(m_dialogs.presented().size(), 5U);
    EXPECT_EQ(m_dialogs.presented().back().selectedFiles, QStringList{chosen});
}

}  // namespace
}  // namespace tolvane::window
