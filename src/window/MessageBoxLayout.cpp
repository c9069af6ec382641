#include "window/MessageBoxLayout.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>

namespace tolvane::window {

int titleBarWidth(const QMessageBox& box) {
    // Title bars mostly set their caption in bold.
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(box.windowTitle()) + kTitleBarRoom;
}

void fitMessageBox(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    auto* label = box.findChild<QLabel*>("qt_msgbox_label");
    auto* buttons = box.findChild<QDialogButtonBox*>("qt_msgbox_buttonbox");
    if (grid == nullptr || label == nullptr || buttons == nullptr) {
        return;  // a Qt that lays its boxes out differently: leave the box as Qt made it
    }
    for (int i = grid->count() - 1; i >= 0; --i) {
        if (QSpacerItem* indent = grid->itemAt(i)->spacerItem()) {
            grid->removeItem(indent);
            delete indent;
        }
    }
    // Across the whole box, so that a text that wraps has equal margins; one shorter than the title bar is
    // centred in the wider box.
    grid->removeWidget(label);
    grid->addWidget(label, 0, 0, 1, grid->columnCount());
    buttons->setCenterButtons(true);
    const QMargins margins = grid->contentsMargins();
    const int inside = titleBarWidth(box) - margins.left() - margins.right();
    if (QFontMetrics(label->font()).horizontalAdvance(label->text()) < inside) {
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    }
    // Qt sizes the box from its layout's minimum width when it is shown.
    buttons->setMinimumWidth(inside);
}

}  // namespace tolvane::window
