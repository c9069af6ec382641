#include "window/CommonDialog.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFileDialog>

#include "window/FileDialogPresenter.h"

namespace tolvane::window {

namespace {

// Qt reads a filter's patterns from the parentheses at the end of its text.
QString qtNameFilter(const commands::FileFilter& filter) {
    QString description = QString::fromStdString(filter.description);
    const QString pattern = QString::fromStdString(filter.pattern);
    if (description.endsWith("(" + pattern + ")")) {
        return description;
    }
    return description + " (" + pattern + ")";
}

}  // namespace

CommonDialog::CommonDialog(QWidget* owner, QString name) : m_owner(owner), m_name(std::move(name)) {}

QFileDialog& CommonDialog::dialog() {
    if (!m_dialog) {
        m_dialog = new QFileDialog(m_owner);
        m_dialog->setObjectName(m_name);
        // Qt's own dialog behaves the same on every desktop: patterns that ignore case, no overwrite question.
        m_dialog->setOption(QFileDialog::DontUseNativeDialog);
        m_dialog->setOption(QFileDialog::DontConfirmOverwrite);
        // Enter in the name box closes the dialog while its suggestion list may still be up; the list is a
        // window of its own and would stay on screen, eating the next click.
        QObject::connect(m_dialog, &QDialog::finished, m_dialog, [dialog = m_dialog.data()] {
            for (QCompleter* completer : dialog->findChildren<QCompleter*>()) {
                if (completer->popup() != nullptr) {
                    completer->popup()->hide();
                }
            }
        });
    }
    return *m_dialog;
}

std::optional<QString> CommonDialog::show(const commands::DialogRequest& request, FileDialogPresenter& presenter) {
    QFileDialog& box = dialog();
    const bool save = request.kind == commands::DialogKind::Save;
    box.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    box.setFileMode(QFileDialog::AnyFile);
    QStringList filters;
    for (const auto& filter : request.filters) {
        filters << qtNameFilter(filter);
    }
    box.setNameFilters(filters);
    // GAME.BIN is a disc image as much as game.bin is.
    box.setFilter(box.filter() & ~QDir::CaseSensitive);
    if (!m_fileName.isEmpty()) {
        box.selectFile(m_fileName);
    }

    auto chosen = presenter.present(box);
    if (chosen) {
        m_fileName = *chosen;
    }
    return chosen;
}

}  // namespace tolvane::window
