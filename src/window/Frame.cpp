#include "window/Frame.h"

#include <QPainter>
#include <QStyle>

namespace tolvane::window {

namespace {

// From the frame's left edge to the caption's gap, and between the gap's ends and the caption's text.
constexpr int kCaptionIndent = 6;
constexpr int kCaptionPadding = 2;

}  // namespace

Frame::Frame(const QString& caption, QWidget* parent) : QGroupBox(caption, parent) {}

QRect Frame::borderRect() const {
    const int top = fontMetrics().height() / 2;
    return QRect(0, top, width(), height() - top);
}

QRect Frame::captionRect() const {
    if (title().isEmpty()) {
        return {};
    }
    const int textWidth = fontMetrics().horizontalAdvance(title());
    return QRect(kCaptionIndent, 0, textWidth + 2 * kCaptionPadding, fontMetrics().height());
}

void Frame::paintEvent(QPaintEvent* /*event*/) {
    // Drawn here rather than by the style: styles that draw a group box's border (Fusion, say) move it down
    // below the caption themselves, whatever rectangle they are given.
    QPainter painter(this);
    const QRect caption = captionRect();
    painter.setClipRegion(QRegion(rect()).subtracted(caption));
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(borderRect().adjusted(0, 0, -1, -1));
    painter.setClipping(false);
    style()->drawItemText(&painter, caption, Qt::AlignCenter | Qt::TextHideMnemonic, palette(), isEnabled(), title(),
                          QPalette::WindowText);
}

}  // namespace tolvane::window
