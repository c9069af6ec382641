#pragma once

#include <QString>
#include <optional>

class QFileDialog;

namespace tolvane::window {

// Shows the File buttons' dialogs. The window sets each dialog up; tests put in a presenter that answers for
// the user.
class FileDialogPresenter {
public:
    FileDialogPresenter() = default;
    FileDialogPresenter(const FileDialogPresenter&) = delete;
    FileDialogPresenter& operator=(const FileDialogPresenter&) = delete;
    FileDialogPresenter(FileDialogPresenter&&) = delete;
    FileDialogPresenter& operator=(FileDialogPresenter&&) = delete;
    virtual ~FileDialogPresenter() = default;

    // The chosen file name, or nothing when the dialog was dismissed.
    virtual std::optional<QString> present(QFileDialog& dialog) = 0;
};

}  // namespace tolvane::window
