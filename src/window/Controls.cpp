/*
 * Makes Enter work a button the way a held key should, and draws a tick box whose focus mark lies
 * on its square. The button's three event handlers share m_enterDown, set by a first press and
 * cleared by release or loss of focus.
 */
#include "window/Controls.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionButton>

namespace tolvane::window {

namespace {

// Enter on the number pad carries KeypadModifier, which is masked out; Shift+Enter or Ctrl+Enter
// does not count.
bool isEnter(const QKeyEvent* event) {
    return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
           (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

}  // namespace

void PushButton::keyPressEvent(QKeyEvent* event) {
    if (!isEnter(event)) {
        QPushButton::keyPressEvent(event);
        return;
    }
    // Down while held, clicked on release: a held key repeats nothing.
    if (!event->isAutoRepeat()) {
        m_enterDown = true;
        setDown(true);
    }
    event->accept();
}

void PushButton::keyReleaseEvent(QKeyEvent* event) {
    if (!isEnter(event)) {
        QPushButton::keyReleaseEvent(event);
        return;
    }
    event->accept();
    // A release without its press, as when focus arrived with Enter already held, clicks nothing.
    if (m_enterDown && !event->isAutoRepeat()) {
        m_enterDown = false;
        setDown(false);
        click();
    }
}

// The release will go to another widget, so the button springs back unclicked.
void PushButton::focusOutEvent(QFocusEvent* event) {
    if (m_enterDown) {
        m_enterDown = false;
        setDown(false);
    }
    QPushButton::focusOutEvent(event);
}

QRect TickBox::squareRect() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    return style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
}

void TickBox::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.rect = squareRect();
    option.state &= ~QStyle::State_HasFocus;
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, this);
    if (hasFocus()) {
        // A ring in the colour the style marks focused text boxes with, inside the square's own edge.
        const QRect square = option.rect;
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
        painter.setBrush(Qt::NoBrush);
        for (int ring = 0; ring < kFocusMarkWidth; ++ring) {
            // drawRect() with a one-pixel pen covers a pixel more than the given width. For a
            // square of 13, ring 0 passes 12 and covers 13, ring 1 passes 10 and covers 11.
            painter.drawRect(square.adjusted(ring, ring, -1 - ring, -1 - ring));
        }
    }
}

}  // namespace tolvane::window
