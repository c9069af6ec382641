// The message boxes as they come on screen: wide enough for their title, their text whole and evenly placed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include "window/Form1.h"
#include "window/testing/ScriptedPresenters.h"

namespace tolvane::window {
namespace {

// Shows each box for real (offscreen) and measures it.
struct Measured {
    QString title;
    QString text;
    int width = 0;
    int titleWidth = 0;  // of the title in bold, as title bars set it
    QRect textRect;      // where the text is drawn, in the box
    int buttonLeft = 0;
    int buttonRight = 0;  // the OK button's distance from the right edge
};

class MeasuringMessages final : public MessagePresenter {
public:
    void present(QMessageBox& box) override {
        box.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&box));
        const auto* label = box.findChild<QLabel*>("qt_msgbox_label");
        const auto* ok = box.button(QMessageBox::Ok);
        Measured m;
        m.title = box.windowTitle();
        m.text = box.text();
        m.width = box.width();
        QFont bold = QApplication::font("QMdiSubWindowTitleBar");
        bold.setBold(true);
        m.titleWidth = QFontMetrics(bold).horizontalAdvance(box.windowTitle());
        if (label != nullptr && ok != nullptr) {
            const QRect inLabel =
                label->style()->itemTextRect(label->fontMetrics(), label->contentsRect(),
                                             static_cast<int>(label->alignment()), label->isEnabled(), label->text());
            // A text that wraps fills its label.
            const QRect drawn = label->wordWrap() ? label->contentsRect() : inLabel;
            m.textRect = drawn.translated(label->mapTo(&box, QPoint(0, 0)));
            const QRect button(ok->mapTo(&box, QPoint(0, 0)), ok->size());
            m.buttonLeft = button.left();
            m.buttonRight = box.width() - 1 - button.right();
        }
        measured.push_back(m);
        box.close();
    }

    std::vector<Measured> measured;
};

TEST(Form1MessageBox, EveryBoxHasRoomForItsTitleAndEvenMarginsAroundItsText) {
    Form1 form;
    MeasuringMessages messages;
    form.setMessagePresenter(&messages);
    form.show();
    // The shortest the commands show, and some that wrap.
    const std::string texts[] = {
        "PPF20",
        "Reversed Ok",
        "30492",
        "File    NOT Found",
        "applyppf.exe /work/discs/my game (disc 1).bin /work/patches/a rather long patch name.ppf",
        "Could not start applyppf.exe: no program of that name was found on the PATH.",
    };
    for (const auto& text : texts) {
        form.showMessage(text);
    }

    ASSERT_EQ(messages.measured.size(), std::size(texts));
    for (const Measured& m : messages.measured) {
        SCOPED_TRACE(m.text.toStdString());
        EXPECT_EQ(m.title, "Tolvane");
        // Openbox's frame, with the picture and three buttons beside the title, cut it to "To... e" in a box
        // 94 pixels wider than the title and showed it whole in one 150 wider.
        EXPECT_GE(m.width, m.titleWidth + 120);
        EXPECT_TRUE(QRect(0, 0, m.width, 1000).contains(m.textRect)) << "the text is cut off";
        EXPECT_GE(m.textRect.width(), 1);
        const int left = m.textRect.left();
        const int right = m.width - 1 - m.textRect.right();
        EXPECT_LE(std::abs(left - right), 1) << "text margins " << left << " and " << right;
        EXPECT_LE(std::abs(m.buttonLeft - m.buttonRight), 1) << "OK stands off-centre";
    }
}

}  // namespace
}  // namespace tolvane::window
