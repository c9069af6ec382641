#pragma once

#include <QCheckBox>
#include <QPushButton>

namespace tolvane::window {

// A button that Enter presses as Space does, for people used to that. It is still never a default button:
// Enter in a path box presses nothing.
class PushButton final : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool m_enterDown = false;
};

// The debug tick box. Its box is only as wide as its square, so the style's focus mark, drawn around the
// caption that does not show, would come out as a stray line at the edge; the mark goes on the square itself.
class TickBox final : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

    // Where the square is drawn, in the box.
    QRect squareRect() const;
    static constexpr int kFocusMarkWidth = 2;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tolvane::window
