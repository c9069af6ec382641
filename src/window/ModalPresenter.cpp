/*
 * Waits inside exec() until the person answers, then gives back the first chosen file, or nothing
 * if the dialog was not accepted.
 */
#include "window/ModalPresenter.h"

#include <QFileDialog>
#include <QMessageBox>

namespace tolvane::window {

void ModalPresenter::present(QMessageBox& box) {
    box.exec();
}

std::optional<QString> ModalPresenter::present(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) {
        return std::nullopt;
    }
    return chosen.front();
}

}  // namespace tolvane::window
