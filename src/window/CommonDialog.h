#pragma once

#include <QPointer>
#include <QString>
#include <optional>

#include "commands/WindowPort.h"

class QFileDialog;
class QWidget;

namespace tolvane::window {

class FileDialogPresenter;
class SuggestionPick;

// One File button's dialog. It lives as long as the window, so it remembers the last name chosen in it (and
// its folder) and opens on that name the next time.
class CommonDialog {
public:
    CommonDialog(QWidget* owner, QString name);
    CommonDialog(const CommonDialog&) = delete;
    CommonDialog& operator=(const CommonDialog&) = delete;
    CommonDialog(CommonDialog&&) = delete;
    CommonDialog& operator=(CommonDialog&&) = delete;
    ~CommonDialog() = default;

    // `typed` is what the person typed into the dialog's path box: the dialog opens in its folder until a
    // name has been chosen in it.
    std::optional<QString> show(const commands::DialogRequest& request, const QString& typed,
                                FileDialogPresenter& presenter);
    const QString& fileName() const { return m_fileName; }

private:
    QFileDialog& dialog();

    QWidget* m_owner;
    QString m_name;
    QString m_fileName;
    QPointer<QFileDialog> m_dialog;    // made on first use, owned by m_owner
    SuggestionPick* m_pick = nullptr;  // owned by m_dialog
};

}  // namespace tolvane::window
