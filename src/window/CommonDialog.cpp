#include "window/CommonDialog.h"

#include <QFileDialog>
#include <QFileInfo>

#include "window/FileDialogPresenter.h"
#include "window/SuggestionPick.h"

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

// The folder a typed path points into: the path itself when it names a folder, else the folder around it.
std::optional<QString> typedFolder(const QString& typed) {
    if (typed.isEmpty()) {
        return std::nullopt;
    }
    const QFileInfo info(typed);
    if (info.isDir()) {
        return info.absoluteFilePath();
    }
    const QFileInfo around(info.absolutePath());
    if (around.isDir()) {
        return around.absoluteFilePath();
    }
    return std::nullopt;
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
        m_pick = new SuggestionPick(*m_dialog);
    }
    return *m_dialog;
}

std::optional<QString> CommonDialog::show(const commands::DialogRequest& request, const QString& typed,
                                          FileDialogPresenter& presenter) {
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
    } else if (const auto folder = typedFolder(typed)) {
        box.setDirectory(*folder);
    }
    m_pick->prepare();

    auto chosen = presenter.present(box);
    if (chosen) {
        m_fileName = *chosen;
    }
    return chosen;
}

}  // namespace tolvane::window
