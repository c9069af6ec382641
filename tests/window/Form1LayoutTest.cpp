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

#include "window/Form1.h"
#include "window/Frame.h"
#include "window/WindowFont.h"
#include "window/testing/ScriptedPresenters.h"

namespace tolvane::window {
namespace {

enum class Kind { Frame, Label, TextBox, Button, TickBox, ProgressBar };

struct ControlRow {
    const char* name;
    Kind kind;
    const char* caption;
    QRect geometry;  // pixels: the design's twips divided by 15, to the nearest pixel
    int tabIndex;
    const char* container;
};

// clang-format off
const ControlRow kRows[] = {
    {"Frame1",       Kind::Frame,       "Patch Info",    {  8,   4, 297, 153},  0, "Form1"},
    {"Label2",       Kind::Label,       "Patch File",    {  8,  16,  73,  17},  1, "Frame1"},
    {"Text1",        Kind::TextBox,     "",              { 88,  16, 161,  19},  2, "Frame1"},
    {"Command2",     Kind::Button,      "File",          {256,  16,  33,  19}, 10, "Frame1"},
    {"Label3",       Kind::Label,       "Bin File",      {  8,  40,  73,  17},  3, "Frame1"},
    {"Text2",        Kind::TextBox,     "",              { 88,  40, 161,  19},  4, "Frame1"},
    {"Command3",     Kind::Button,      "File",          {256,  40,  33,  19}, 11, "Frame1"},
    {"Label5",       Kind::Label,       "Reverse Patch", {  8,  64,  73,  17},  8, "Frame1"},
    {"Text3",        Kind::TextBox,     "",              { 88,  64, 161,  19},  9, "Frame1"},
    {"Command4",     Kind::Button,      "File",          {256,  64,  33,  19}, 12, "Frame1"},
    {"Command1",     Kind::Button,      "Reverse",       {  8,  88,  89,  33},  5, "Frame1"},
    {"Command5",     Kind::Button,      "Apply PPF",     {104,  88,  89,  33}, 15, "Frame1"},
    {"Check1",       Kind::TickBox,     "Check1",        {200,  88,  17,  17},  6, "Frame1"},
    {"Label4",       Kind::Label,       "Debug Text",    {224,  88,  65,  17},  7, "Frame1"},
    {"ProgressBar1", Kind::ProgressBar, "",              {  8, 128, 281,  17}, 13, "Frame1"},
    {"Label1",       Kind::Label,       "Tolvane V0.1b", {200, 160, 105,  17}, 14, "Form1"},
};
// clang-format on

void PrintTo(const ControlRow& row, std::ostream* out) {
    *out << row.name;
}

bool isKind(const QWidget* widget, Kind kind) {
    switch (kind) {
        case Kind::Frame:
            return qobject_cast<const QGroupBox*>(widget) != nullptr;
        case Kind::Label:
            return qobject_cast<const QLabel*>(widget) != nullptr;
        case Kind::TextBox:
            return qobject_cast<const QLineEdit*>(widget) != nullptr;
        case Kind::Button:
            return qobject_cast<const QPushButton*>(widget) != nullptr;
        case Kind::TickBox:
            return qobject_cast<const QCheckBox*>(widget) != nullptr;
        case Kind::ProgressBar:
            return qobject_cast<const QProgressBar*>(widget) != nullptr;
    }
    return false;
}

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

class Form1Control : public ::testing::TestWithParam<ControlRow> {
protected:
    Form1 m_form;
};

TEST_P(Form1Control, StandsAsDesigned) {
    const ControlRow& row = GetParam();
    const auto* widget = m_form.findChild<QWidget*>(row.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(isKind(widget, row.kind)) << widget->metaObject()->className();
    EXPECT_EQ(captionOf(widget), QString(row.caption));
    EXPECT_EQ(widget->parentWidget()->objectName(), QString(row.container));
    EXPECT_EQ(widget->geometry(), row.geometry);
    EXPECT_EQ(widget->property("tabIndex").toInt(), row.tabIndex);
    if (QString(row.container) == "Frame1") {
        EXPECT_TRUE(QRect(QPoint(0, 0), widget->parentWidget()->size()).contains(widget->geometry()))
            << "sticks out of the frame";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryControl, Form1Control, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Form1Layout, HasNoControlsBeyondTheTable) {
    Form1 form;
    QStringList names;
    for (const auto* widget : form.findChildren<QWidget*>()) {
        // Qt's own parts of a control (a line edit's buttons, say) have no names.
        if (!widget->objectName().isEmpty() && !widget->objectName().startsWith("qt_")) {
            names << widget->objectName();
        }
    }
    names.sort();
    QStringList expected;
    for (const auto& row : kRows) {
        expected << row.name;
    }
    expected.sort();
    EXPECT_EQ(names, expected);
}

TEST(Form1Layout, WindowIsAFixedClientAreaWithCaptionAndPicture) {
    Form1 form;
    EXPECT_EQ(form.windowTitle(), "Tolvane V0.1b");
    EXPECT_EQ(form.size(), QSize(313, 174));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_TRUE(form.isWindow());
    const QList<QSize> sizes = form.windowIcon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16))) << sizes.size();
    EXPECT_TRUE(sizes.contains(QSize(128, 128)));
    EXPECT_EQ(form.windowIcon().pixmap(16, 16).toImage().size(), QSize(16, 16));

    // Only the credit line reaches past the client area, by its last 45 twips (3 pixels).
    const auto* label1 = form.findChild<QLabel*>("Label1");
    EXPECT_EQ(label1->geometry().bottom() + 1 - form.height(), 3);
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
    ASSERT_EQ(captions.size(), 10U);
    EXPECT_TRUE(captionsFit(form.font(), captions)) << form.font().toString().toStdString();
    for (const auto* widget : form.findChildren<QWidget*>()) {
        EXPECT_EQ(widget->font(), form.font()) << widget->objectName().toStdString() << " sets a font of its own";
    }
}

TEST(Form1Layout, FittingNarrowsAFontThatIsTooWide) {
    const std::vector<CaptionBox> captions{{"Reverse Patch", QSize(73, 17), 0}};
    QFont wide("DejaVu Sans");
    wide.setPointSizeF(14);
    ASSERT_FALSE(captionsFit(wide, captions));
    const QFont fitted = fittedFont(wide, captions);
    EXPECT_TRUE(captionsFit(fitted, captions));
    EXPECT_LT(fitted.pointSizeF(), 14);

    QFont small("DejaVu Sans");
    small.setPointSizeF(6);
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
    EXPECT_LE(std::abs(caption.center().y() - border.top()), 1) << "the caption is not on the top line";
    // Clear of the line itself, which takes the border's outermost pixels.
    const QRect inside = border.adjusted(1, 1, -1, -1);
    for (const auto* child : frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        EXPECT_TRUE(inside.contains(child->geometry())) << child->objectName().toStdString() << " crosses the border";
        EXPECT_FALSE(child->geometry().intersects(caption)) << child->objectName().toStdString();
    }

    // And as drawn: the top line is unbroken but for the caption, the other sides unbroken.
    const QImage image = frame->grab().toImage();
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
    option.text = check1->text();
    const QRect caption = check1->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check1);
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

}  // namespace
}  // namespace tolvane::window
