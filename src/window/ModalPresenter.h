#pragma once

#include "window/FileDialogPresenter.h"
#include "window/MessagePresenter.h"

namespace tolvane::window {

// What a person gets: every box and dialog runs modally until it is dismissed.
class ModalPresenter final : public MessagePresenter, public FileDialogPresenter {
public:
    void present(QMessageBox& box) override;
    std::optional<QString> present(QFileDialog& dialog) override;
};

}  // namespace tolvane::window
