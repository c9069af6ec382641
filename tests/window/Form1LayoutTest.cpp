/*
 * Checks the look and the keyboard and mouse behaviour of Form1 on real widgets, found by object
 * name with findChild. The geometry tests measure a form that is never shown, mapping controls to
 * the form's own coordinates so that those inside Frame1 compare with those outside it. The tests
 * of focus, keys, clicks and tooltips need a shown and active window, which their fixture waits
 * for before the test body runs. Commands are observed through scripted presenters set on the
 * form, which record messages and file dialogs. Some drawing checks grab a widget into an image
 * and compare single pixels.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <array>

#include "window/Controls.h"
#include "window/Form1.h"
#include "window/Frame.h"
#include "window/Twips.h"
#include "window/WindowFont.h"
#include "window/testing/ScriptedPresenters.h"

namespace tolvane::window {
namespace {

// Every control's design name and caption; the kind each name must have is asked for where it is looked up.
const std::pair<const char*, const char*> kCaptions[] = {
    {"Frame1", "Patch Info"},    {"Label2", "Patch File"},    {"Text1", ""},
    {"Command2", "File"},        {"Label3", "Bin File"},      {"Text2", ""},
    {"Command3", "File"},        {"Label5", "Reverse Patch"}, {"Text3", ""},
    {"Command4", "File"},        {"Command1", "Reverse"},     {"Command5", "Apply PPF"},
    {"Check1", "Check1"},        {"Label4", "Debug Text"},    {"ProgressBar1", ""},
    {"Label1", "Tolvane V0.1b"},
};

// Tries each widget kind in turn, as Qt has no common caption call for them. A progress bar
// matches none and gives a null QString, which compares equal to the "" that kCaptions holds for
// ProgressBar1.
QString captionOf(const QWidget* widget) {
    if (const auto* frame = qobject_cast<const QGroupBox*>(widget)) {
        return frame->title();
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return label->text();
    }
    if (const auto* box = qobject_cast<const QLineEdit*>(widget)) {
        return box->text();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        return button->text();
    }
    return {};
}

// The layout as measured on the real widgets, in the window's client-area pixels.
class Form1Geometry : public ::testing::Test {
protected:
    // Searches the whole tree below the form, so a control inside Frame1 is found as well. A
    // missing name or a wrong kind records a failure but does not end the test: the caller gets
    // null and must check it before using the pointer.
    template <typename Widget = QWidget>
    Widget* control(const char* name) const {
        auto* widget = m_form.findChild<Widget*>(name);
        EXPECT_NE(widget, nullptr) << name << " is missing or of another kind";
        return widget;
    }
    // Gives form coordinates, since a control's own geometry() counts from its parent and would be
    // off by the frame's position for those in Frame1. A missing control gives an empty QRect. As
    // with any QRect, right() and bottom() are the last pixels inside, so two neighbours that
    // merely touch have left() equal to right() + 1.
    QRect rect(const char* name) const {
        const QWidget* widget = control(name);
        return widget == nullptr ? QRect() : QRect(widget->mapTo(&m_form, QPoint(0, 0)), widget->size());
    }
    // The controls a person sees: every named widget but Qt's own parts of a control.
    QList<QWidget*> namedControls() const {
        QList<QWidget*> all;
        for (auto* widget : m_form.findChildren<QWidget*>()) {
            if (!widget->objectName().isEmpty() && !widget->objectName().startsWith("qt_")) {
                all << widget;
            }
        }
        return all;
    }

    // GoogleTest builds a new fixture for each test, so no test sees changes another one made to
    // the form.
    Form1 m_form;
};

TEST_F(Form1Geometry, HasExactlyTheDesignsControlsWithTheirCaptions) {
    QStringList names;
    for (const auto* widget : namedControls()) {
        names << widget->objectName();
    }
    // Both lists are sorted because findChildren follows the widget tree and kCaptions follows its
    // own order. Comparing whole lists catches an extra control, a missing one and a name used
    // twice.
    names.sort();
    QStringList expected;
    for (const auto& [name, caption] : kCaptions) {
        expected << name;
        const QWidget* widget = control(name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(captionOf(widget), QString(caption)) << name;
    }
    expected.sort();
    EXPECT_EQ(names, expected);
    // The kinds, as a person would tell them apart.
    EXPECT_NE(control<QGroupBox>("Frame1"), nullptr);
    for (const char* name : {"Label1", "Label2", "Label3", "Label4", "Label5"}) {
        EXPECT_NE(control<QLabel>(name), nullptr);
    }
    for (const char* name : {"Text1", "Text2", "Text3"}) {
        EXPECT_NE(control<QLineEdit>(name), nullptr);
    }
    for (const char* name : {"Command1", "Command2", "Command3", "Command4", "Command5"}) {
        EXPECT_NE(control<QPushButton>(name), nullptr);
    }
    EXPECT_NE(control<QCheckBox>("Check1"), nullptr);
    EXPECT_NE(control<QProgressBar>("ProgressBar1"), nullptr);
}

TEST_F(Form1Geometry, TheFrameHoldsEveryWorkingControlAndTheCreditLineStandsBelowIt) {
    const QWidget* frame = control("Frame1");
    for (const auto* widget : namedControls()) {
        const QString name = widget->objectName();
        // Only Frame1 and Label1 are children of the form itself; the other controls must have the
        // frame as their direct parent.
        const QWidget* expected = name == "Frame1" || name == "Label1" ? &m_form : frame;
        EXPECT_EQ(widget->parentWidget(), expected) << name.toStdString();
        if (expected == frame) {
            // No mapping is needed here: geometry() is in the parent's coordinates, and the parent
            // is the frame whose rect() it is compared with.
            EXPECT_TRUE(frame->rect().contains(widget->geometry())) << name.toStdString() << " sticks out of the frame";
        }
    }
    EXPECT_GT(rect("Label1").top(), rect("Frame1").bottom());
}

TEST_F(Form1Geometry, ThePathRowsStandInColumnsOfLabelBoxAndButton) {
    const std::array<std::array<const char*, 3>, 3> rows{{
        {"Label2", "Text1", "Command2"},
        {"Label3", "Text2", "Command3"},
        {"Label5", "Text3", "Command4"},
    }};
    for (std::size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE(rows[r][1]);
        const QRect label = rect(rows[r][0]);
        const QRect box = rect(rows[r][1]);
        const QRect button = rect(rows[r][2]);
        EXPECT_EQ(box.top(), label.top());
        EXPECT_EQ(button.top(), label.top());
        EXPECT_LT(label.right(), box.left());
        EXPECT_LT(box.right(), button.left());
        // The first row has nothing above it and serves as the measure for the columns. Later rows
        // must start below the box of the row before, and match the first row's left edge and
        // width in each column; right edges then agree too.
        if (r > 0) {
            EXPECT_GT(label.top(), rect(rows[r - 1][1]).bottom()) << "rows out of order or overlapping";
            for (std::size_t column = 0; column < 3; ++column) {
                EXPECT_EQ(rect(rows[r][column]).left(), rect(rows[0][column]).left()) << rows[r][column];
                EXPECT_EQ(rect(rows[r][column]).width(), rect(rows[0][column]).width()) << rows[r][column];
            }
        }
    }
}

TEST_F(Form1Geometry, TheButtonRowThenTheProgressBarAloneBelowThePathRows) {
    const char* const buttonRow[] = {"Command1", "Command5", "Check1", "Label4"};
    // Collects the lowest bottom edge in the row, as the controls share a top but need not share a
    // height. The bar must clear the tallest of them, not just the last.
    int rowBottom = 0;
    for (std::size_t i = 0; i < std::size(buttonRow); ++i) {
        SCOPED_TRACE(buttonRow[i]);
        const QRect here = rect(buttonRow[i]);
        EXPECT_EQ(here.top(), rect("Command1").top());
        EXPECT_GT(here.top(), rect("Text3").bottom());
        if (i > 0) {
            EXPECT_LT(rect(buttonRow[i - 1]).right(), here.left()) << "left to right in this order";
        }
        rowBottom = std::max(rowBottom, here.bottom());
    }
    const QRect bar = rect("ProgressBar1");
    EXPECT_GT(bar.top(), rowBottom);
    EXPECT_EQ(bar.left(), rect("Label2").left()) << "the bar starts at the labels' column";
    // The File buttons' right edges line up with the bar's.
    for (const char* name : {"Command2", "Command3", "Command4"}) {
        EXPECT_EQ(rect(name).right(), bar.right()) << name;
    }
}

TEST_F(Form1Geometry, NoTwoControlsOverlapButTheFrameAroundItsOwn) {
    const QWidget* frame = control("Frame1");
    const QList<QWidget*> all = namedControls();
    // Starting b after a visits each pair once and never compares a control with itself. With the
    // 16 controls of kCaptions that is 120 pairs, of which the 14 of the frame with its own
    // children are skipped.
    for (qsizetype a = 0; a < all.size(); ++a) {
        for (qsizetype b = a + 1; b < all.size(); ++b) {
            if ((all[a] == frame && all[b]->parentWidget() == frame) ||
                (all[b] == frame && all[a]->parentWidget() == frame)) {
                continue;
            }
            const QRect first(all[a]->mapTo(&m_form, QPoint(0, 0)), all[a]->size());
            const QRect second(all[b]->mapTo(&m_form, QPoint(0, 0)), all[b]->size());
            // Controls that share only an edge do not intersect: one ending at x = 72 and the next
            // starting at x = 73 have no pixel in common.
            EXPECT_FALSE(first.intersects(second))
                << all[a]->objectName().toStdString() << " overlaps " << all[b]->objectName().toStdString();
        }
    }
}

TEST_F(Form1Geometry, OnlyTheCreditLineReachesPastTheClientAreaByItsLast45Twips) {
    const QRect client = m_form.rect();
    for (const auto* widget : namedControls()) {
        const QString name = widget->objectName();
        const QRect here(widget->mapTo(&m_form, QPoint(0, 0)), widget->size());
        if (name == "Label1") {
            // At 15 twips to a pixel, 45 twips are 3 pixels. With its last 3 rows taken off the
            // label must lie inside the client area, and the next check pins the overhang to
            // exactly those 3, so neither a larger nor a smaller one passes.
            EXPECT_TRUE(client.contains(here.adjusted(0, 0, 0, -3)));
            EXPECT_EQ(here.bottom() - client.bottom(), twipsToPixels(45));
        } else {
            EXPECT_TRUE(client.contains(here)) << name.toStdString();
        }
    }
}

TEST(Twips, FifteenToAPixelRoundedToTheNearest) {
    // The pairs sit on both sides of the half-way point: 7/15 is 0.47 and gives 0, 8/15 is 0.53
    // and gives 1. The negative ones matter because C++ division truncates towards zero: adding 7
    // before dividing would turn -8 into 0 instead of -1, and -23 into -1 instead of -2.
    const std::pair<int, int> cases[] = {{0, 0},   {7, 0},  {8, 1},      {15, 1},     {22, 1}, {23, 2},  {45, 3},
                                         {113, 8}, {53, 4}, {4695, 313}, {2610, 174}, {-7, 0}, {-8, -1}, {-23, -2}};
    for (const auto& [twips, pixels] : cases) {
        EXPECT_EQ(twipsToPixels(twips), pixels) << twips << " twips";
    }
    // The position is rounded, 113 to 8 and 53 to 4, while 4455 and 2295 divide evenly into 297
    // and 153.
    EXPECT_EQ(twipsRect(113, 53, 4455, 2295), QRect(8, 4, 297, 153));
}

TEST(Form1Layout, WindowIsAFixedClientAreaWithCaptionAndPicture) {
    Form1 form;
    EXPECT_EQ(form.windowTitle(), "Tolvane V0.1b");
    EXPECT_EQ(form.size(), QSize(313, 174));
    // Equal minimum and maximum sizes are what keeps the window from being resized; the size check
    // above alone would pass for a resizable one.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_TRUE(form.isWindow());
    const QList<QSize> sizes = form.windowIcon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16))) << sizes.size();
    EXPECT_TRUE(sizes.contains(QSize(128, 128)));
    EXPECT_EQ(form.windowIcon().pixmap(16, 16).toImage().size(), QSize(16, 16));
}

TEST(Form1Layout, EveryCaptionFitsItsBoxInTheWindowsFont) {
    Form1 form;
    std::vector<CaptionBox> captions;
    for (const auto* label : form.findChildren<QLabel*>()) {
        captions.push_back({label->text(), label->size(), 0});
    }
    for (const auto* button : form.findChildren<QPushButton*>()) {
        captions.push_back({button->text(), button->size(), 6});
    }
    // Five labels and five push buttons; the tick box is no QPushButton and is left out. The count
    // is asserted first so that the fit is not judged on a list with captions missing.
    ASSERT_EQ(captions.size(), 10U);
    EXPECT_TRUE(captionsFit(form.font(), captions)) << form.font().toString().toStdString();
    for (const auto* widget : form.findChildren<QWidget*>()) {
        // The fit above was worked out for the form's font, so it says something about a control
        // only if that control uses the same font.
        EXPECT_EQ(widget->font(), form.font()) << widget->objectName().toStdString() << " sets a font of its own";
    }
}

TEST(Form1Layout, FittingNarrowsAFontThatIsTooWide) {
    const std::vector<CaptionBox> captions{{"Reverse Patch", QSize(73, 17), 0}};
    QFont wide("DejaVu Sans");
    wide.setPointSizeF(14);
    // Makes sure 14 points really is too wide for the box; otherwise the checks on the fitted font
    // would show nothing about narrowing.
    ASSERT_FALSE(captionsFit(wide, captions));
    const QFont fitted = fittedFont(wide, captions);
    EXPECT_TRUE(captionsFit(fitted, captions));
    EXPECT_LT(fitted.pointSizeF(), 14);

    QFont small("DejaVu Sans");
    small.setPointSizeF(6);
    // A 6 point font must come back unchanged: fitting may shrink a font but does not enlarge one
    // to fill its box.
    EXPECT_EQ(fittedFont(small, captions), small);
}

TEST(Form1Layout, TheFramesCaptionSitsOnItsTopLineAndNoControlCrossesTheBorder) {
    Form1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto* frame = form.findChild<Frame*>("Frame1");
    ASSERT_NE(frame, nullptr);
    const QRect border = frame->borderRect();
    const QRect caption = frame->captionRect();
    // One pixel of slack, because center() works in whole pixels and a caption of even height has
    // no middle row.
    EXPECT_LE(std::abs(caption.center().y() - border.top()), 1) << "the caption is not on the top line";
    // Clear of the line itself, which takes the border's outermost pixels.
    const QRect inside = border.adjusted(1, 1, -1, -1);
    // Direct children only, as their geometry() is in the frame's coordinates, the same as the
    // border and caption rectangles.
    for (const auto* child : frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        EXPECT_TRUE(inside.contains(child->geometry())) << child->objectName().toStdString() << " crosses the border";
        EXPECT_FALSE(child->geometry().intersects(caption)) << child->objectName().toStdString();
    }

    // And as drawn: the top line is unbroken but for the caption, the other sides unbroken.
    const QImage image = frame->grab().toImage();
    // The line's colour is sampled near the right end of the top edge. It must differ from the
    // pixel two rows further in; if no line were drawn, the sample would be plain background and
    // the loops below could pass on an empty frame.
    const QRgb line = image.pixel(border.right() - 1, border.top());
    ASSERT_NE(line, image.pixel(border.right() - 1, border.top() + 2)) << "no line drawn at the border's top";
    for (int x = border.left() + 1; x < border.right(); ++x) {
        if (x < caption.left() || x > caption.right()) {
            EXPECT_EQ(image.pixel(x, border.top()), line) << "top line broken at x = " << x;
            EXPECT_EQ(image.pixel(x, border.bottom()), line) << "bottom line broken at x = " << x;
        }
    }
    for (int y = border.top() + 1; y < border.bottom(); ++y) {
        EXPECT_EQ(image.pixel(border.left(), y), line) << "left line broken at y = " << y;
        EXPECT_EQ(image.pixel(border.right(), y), line) << "right line broken at y = " << y;
    }
}

TEST(Form1Layout, TheTickBoxsOwnCaptionFallsOutsideItsBox) {
    Form1 form;
    const auto* check1 = form.findChild<QCheckBox*>("Check1");
    QStyleOptionButton option;
    option.initFrom(check1);
    // initFrom copies only what all widgets have, such as rectangle, state and palette, so the
    // text has to be set by hand.
    option.text = check1->text();
    const QRect caption = check1->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check1);
    // The widget's columns run from 0 to width() - 1, so a caption starting at width() or later
    // has no pixel inside it and is clipped away. The indicator, in contrast, must fit completely.
    EXPECT_GE(caption.left(), check1->width()) << "\"Check1\" shows from x = " << caption.left();
    const QRect indicator = check1->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, check1);
    EXPECT_TRUE(check1->rect().contains(indicator));
}

TEST(Form1Layout, ButtonsAreNeitherDefaultNorCancel) {
    Form1 form;
    const auto buttons = form.findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 5);
    for (const auto* button : buttons) {
        EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
        EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();
        EXPECT_FALSE(button->text().contains('&')) << "access key on " << button->objectName().toStdString();
    }
}

class Form1Shown : public ::testing::Test {
protected:
    // Qt gives a widget the keyboard focus only in an active window, so the focus and key tests
    // would have no focus widget without this wait. If it fails, GoogleTest skips the test body.
    void SetUp() override {
        m_form.show();
        m_form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_form));
    }

    QWidget* control(const char* name) { return m_form.findChild<QWidget*>(name); }

    Form1 m_form;
};

TEST_F(Form1Shown, StartsEmptyWithTheFocusInText1) {
    for (const char* name : {"Text1", "Text2", "Text3"}) {
        EXPECT_TRUE(m_form.findChild<QLineEdit*>(name)->text().isEmpty()) << name;
    }
    EXPECT_FALSE(m_form.findChild<QCheckBox*>("Check1")->isChecked());
    EXPECT_FALSE(m_form.debugTicked());
    const auto* bar = m_form.findChild<QProgressBar*>("ProgressBar1");
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_FALSE(bar->isTextVisible());
    EXPECT_EQ(QApplication::focusWidget(), control("Text1"));
}

TEST_F(Form1Shown, TabCyclesThroughTheFocusableControlsInTabIndexOrder) {
    // Starts at Text2 because the focus begins in Text1, and ends with Text1 to show that the
    // order closes into a circle. Each Tab is sent to whatever has the focus at that moment, so
    // one wrong step shows up in the visited list.
    const QStringList expected{"Text2",    "Command1", "Check1",   "Text3", "Command2",
                               "Command3", "Command4", "Command5", "Text1"};
    QStringList visited;
    for (int i = 0; i < expected.size(); ++i) {
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(visited, expected);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), control("Command5"));
}

TEST_F(Form1Shown, OnlyTheTickBoxItselfToggles) {
    auto* check1 = m_form.findChild<QCheckBox*>("Check1");
    QTest::mouseClick(control("Label4"), Qt::LeftButton);
    EXPECT_FALSE(check1->isChecked());
    EXPECT_FALSE(m_form.debugTicked());

    // The click is aimed at a point of the tick box near its top left corner, as mouseClick would
    // otherwise take the widget's centre.
    QTest::mouseClick(check1, Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_TRUE(check1->isChecked());
    EXPECT_TRUE(m_form.debugTicked());
    m_form.setDebugTicked(false);
    EXPECT_FALSE(check1->isChecked());
}

TEST_F(Form1Shown, PathBoxesKeepTypedTextWhole) {
    auto* text1 = m_form.findChild<QLineEdit*>("Text1");
    QTest::keyClicks(text1, "  my patch  ");
    EXPECT_EQ(m_form.patchPath(), "  my patch  ");

    // No length limit of the box's own.
    const std::string longPath = "/" + std::string(40000, 'x') + ".ppf";
    m_form.setImagePath(longPath);
    EXPECT_EQ(m_form.imagePath(), longPath);

    // The two escaped bytes are one accented letter in UTF-8. The path must show as that letter in
    // the box and come back as the same bytes, which a Latin-1 conversion in either direction
    // would break.
    m_form.setReversePatchPath("/tmp/t\xc3\xa9st.ppf");
    EXPECT_EQ(m_form.findChild<QLineEdit*>("Text3")->text(), QString::fromUtf8("/tmp/t\xc3\xa9st.ppf"));
    EXPECT_EQ(m_form.reversePatchPath(), "/tmp/t\xc3\xa9st.ppf");
}

TEST_F(Form1Shown, EnterInAPathBoxStartsNoCommand) {
    testing::ScriptedMessages messages;
    m_form.setMessagePresenter(&messages);
    auto* text1 = m_form.findChild<QLineEdit*>("Text1");
    QTest::keyClick(text1, Qt::Key_Return);
    QTest::keyClick(text1, Qt::Key_Escape);
    // Any command would have shown a message (Reverse: the patch is not found).
    EXPECT_TRUE(messages.shown().empty());
    EXPECT_TRUE(m_form.isVisible());
}

// Enter on a focused button does what Space does; each button's click shows something to look for.
struct KeyRow {
    const char* button;
    Qt::Key key;
};

class Form1ButtonKeys : public Form1Shown, public ::testing::WithParamInterface<KeyRow> {
protected:
    // GoogleTest calls only the most derived SetUp, so the base one, which shows and activates the
    // window, has to be called from here.
    void SetUp() override {
        Form1Shown::SetUp();
        m_form.setMessagePresenter(&m_messages);
        m_form.setFileDialogPresenter(&m_dialogs);
    }
    testing::ScriptedMessages m_messages;
    testing::ScriptedFileDialogs m_dialogs;
};

// Press and release are sent apart to show that the command runs on release, as with a mouse
// click. Command1 runs with empty path boxes and so gives the not-found message. The other buttons
// open one file dialog each, which is answered without a file and must lead to no message.
TEST_P(Form1ButtonKeys, PressTheFocusedButton) {
    const auto [name, key] = GetParam();
    auto* button = m_form.findChild<QPushButton*>(name);
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(button->hasFocus());
    const bool reverse = QString(name) == "Command1";
    if (!reverse) {
        m_dialogs.answer(std::nullopt);
    }
    QTest::keyPress(button, key);
    EXPECT_TRUE(button->isDown()) << "a held key shows the button pressed";
    EXPECT_TRUE(m_messages.shown().empty() && m_dialogs.presented().empty()) << "pressed before the key was let go";
    QTest::keyRelease(button, key);
    EXPECT_FALSE(button->isDown());
    if (reverse) {
        EXPECT_EQ(m_messages.texts(), QStringList{"File    NOT Found"});
    } else {
        EXPECT_EQ(m_dialogs.presented().size(), 1U);
        EXPECT_TRUE(m_messages.shown().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(EnterAndSpace, Form1ButtonKeys,
                         ::testing::Values(KeyRow{"Command1", Qt::Key_Return}, KeyRow{"Command1", Qt::Key_Enter},
                                           KeyRow{"Command1", Qt::Key_Space}, KeyRow{"Command2", Qt::Key_Return},
                                           KeyRow{"Command3", Qt::Key_Enter}, KeyRow{"Command4", Qt::Key_Return},
                                           KeyRow{"Command4", Qt::Key_Space}),
                         [](const auto& info) {
                             // Builds test names such as Command1KeypadEnter or Command4Space.
                             // They must be unique and hold only letters, digits and underscores.
                             // Any key other than Space and Enter is named Return, so a row with a
                             // new key needs its own branch here.
                             return std::string(info.param.button) + (info.param.key == Qt::Key_Space   ? "Space"
                                                                      : info.param.key == Qt::Key_Enter ? "KeypadEnter"
                                                                                                        : "Return");
                         });

TEST_F(Form1Shown, EnterWithAModifierOrHeldDownPressesOnlyOnce) {
    testing::ScriptedMessages messages;
    m_form.setMessagePresenter(&messages);
    auto* reverse = m_form.findChild<QPushButton*>("Command1");
    reverse->setFocus(Qt::TabFocusReason);
    QTest::keyClick(reverse, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(messages.shown().empty());
    QTest::keyPress(reverse, Qt::Key_Return);
    QTest::sendKeyEvent(QTest::KeyAction::Press, reverse, Qt::Key_Return, QString("\r"), Qt::NoModifier);
    // The last argument marks the event as an auto-repeat, as a key held down sends. Together with
    // the two plain presses before it, that makes three presses and one release, which must give a
    // single message.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString("\r"), true);
    QApplication::sendEvent(reverse, &repeat);
    QTest::keyRelease(reverse, Qt::Key_Return);
    EXPECT_EQ(messages.shown().size(), 1U);
}

// What the tick box looks like, drawn as it is on screen.
QImage drawn(QWidget& widget) {
    // A fixed format without an alpha channel, so that pixels and whole images compare by colour
    // alone.
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST_F(Form1Shown, TheTickBoxMarksItsFocusOnItsSquareAndNowhereElse) {
    auto* check1 = m_form.findChild<TickBox*>("Check1");
    ASSERT_NE(check1, nullptr);
    const QImage before = drawn(*check1);
    // Reached by the keyboard, as a person reaches it.
    control("Command1")->setFocus(Qt::TabFocusReason);
    // Check1 comes right after Command1 in the tab order, so one Tab reaches it.
    QTest::keyClick(control("Command1"), Qt::Key_Tab);
    ASSERT_TRUE(check1->hasFocus());
    const QImage focused = drawn(*check1);
    ASSERT_EQ(before.size(), focused.size());

    const QRect square = check1->squareRect();
    ASSERT_TRUE(check1->rect().contains(square));
    const QRgb highlight = check1->palette().color(QPalette::Highlight).rgb();
    // The pixel at the right end of the middle row stands for the background. All pixels outside
    // the square are held to this one colour, so a stray bit of caption or focus frame shows up
    // wherever it is.
    const QRgb background = before.pixel(before.width() - 1, before.height() / 2);
    int marked = 0;
    for (int y = 0; y < focused.height(); ++y) {
        for (int x = 0; x < focused.width(); ++x) {
            if (!square.contains(x, y)) {
                // Nothing of the caption or a focus frame outside the square, focused or not.
                EXPECT_EQ(before.pixel(x, y), background) << "at " << x << "," << y;
                EXPECT_EQ(focused.pixel(x, y), background) << "focused, at " << x << "," << y;
            } else if (focused.pixel(x, y) != before.pixel(x, y)) {
                EXPECT_EQ(focused.pixel(x, y), highlight) << "at " << x << "," << y;
                ++marked;
            }
        }
    }
    // A closed ring: every edge of the square in the mark's colour, all the way along.
    for (int i = square.left(); i <= square.right(); ++i) {
        EXPECT_EQ(focused.pixel(i, square.top()), highlight) << "top, x = " << i;
        EXPECT_EQ(focused.pixel(i, square.bottom()), highlight) << "bottom, x = " << i;
    }
    for (int i = square.top(); i <= square.bottom(); ++i) {
        EXPECT_EQ(focused.pixel(square.left(), i), highlight) << "left, y = " << i;
        EXPECT_EQ(focused.pixel(square.right(), i), highlight) << "right, y = " << i;
    }
    // The ring checks look only at the focused image and would also pass if the square always had
    // an edge in the highlight colour. At least one pixel must have changed with the focus.
    EXPECT_GT(marked, 0);

    QTest::keyClick(check1, Qt::Key_Tab);
    EXPECT_EQ(drawn(*check1), before) << "the mark stays after the focus has gone";
}

TEST(Form1TitleBars, TheFixedWindowCannotBeMaximizedAndMessageBoxesOnlyClose) {
    Form1 form;
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint)) << "without it the window system adds its own buttons";
    EXPECT_EQ(form.minimumSize(), form.maximumSize());

    testing::ScriptedMessages messages;
    form.setMessagePresenter(&messages);
    form.showMessage("Reversed Ok");
    ASSERT_EQ(messages.shown().size(), 1U);
    // The box is judged by the window flags the scripted presenter recorded when showMessage
    // handed it over.
    const Qt::WindowFlags box = messages.shown().front().flags;
    EXPECT_TRUE(box.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(box.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(box.testFlag(Qt::WindowTitleHint));
    EXPECT_FALSE(box.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(box.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(box.testFlag(Qt::WindowContextHelpButtonHint));
}

// What a tooltip says, as a person reads it.
QString readTooltip(const QString& tooltip) {
    // Reads the tooltip back through Qt's own HTML parser, which undoes tags and entities. Runs of
    // ordinary blanks collapse in HTML, so a path with two blanks survives only if the tooltip's
    // markup preserves them.
    QTextDocument document;
    document.setHtml(tooltip);
    return document.toPlainText();
}

TEST_F(Form1Shown, EachPathBoxShowsItsWholeTextAsATooltip) {
    // Each path tries something different: a long name with blanks, markup characters and blanks
    // at both ends, a letter outside ASCII, and 3005 characters without a break. Unescaped, the
    // <b> tags of the second would vanish from the text read back.
    const QString paths[] = {
        "/home/me/discs/a game with a long name (disc 1 of 2)/Track 01 (the data track).bin",
        "  two  blanks  <b>not bold</b> & \"quotes\".ppf ",
        QString::fromUtf8("/tmp/t\xc3\xa9st.ppf"),
        "/" + QString(3000, 'x') + ".ppf",
    };
    for (const char* name : {"Text1", "Text2", "Text3"}) {
        auto* box = m_form.findChild<QLineEdit*>(name);
        for (const QString& path : paths) {
            box->setText(path);
            EXPECT_EQ(readTooltip(box->toolTip()), path) << name;
        }
        box->clear();
        EXPECT_TRUE(box->toolTip().isEmpty()) << name << ": an empty box has nothing to show";
        // Typing is tried as well as setText, because QLineEdit emits textEdited only for a user's
        // edits and textChanged for both. The tooltip has to follow either way.
        QTest::keyClicks(box, "typed/by hand.ppf");
        EXPECT_EQ(readTooltip(box->toolTip()), "typed/by hand.ppf") << name;
    }
    // And Qt shows it when the pointer rests on the box.
    auto* text2 = m_form.findChild<QLineEdit*>("Text2");
    text2->setText(paths[0]);
    const QPoint inside = text2->rect().center();
    // Sends the event Qt itself sends once the pointer has rested, so the test needs no real
    // pointer. It takes the position twice, in the box and on the screen.
    QHelpEvent help(QEvent::ToolTip, inside, text2->mapToGlobal(inside));
    QApplication::sendEvent(text2, &help);
    EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 2000));
    EXPECT_EQ(readTooltip(QToolTip::text()), paths[0]);
    // The tooltip belongs to the whole application, not to this form, so it is hidden here rather
    // than left up for the tests that follow.
    QToolTip::hideText();
}

}  // namespace
}  // namespace tolvane::window
