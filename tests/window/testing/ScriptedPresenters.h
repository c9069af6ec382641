#pragma once

// Stand-ins for the person in front of the window: they read each message box and answer each file dialog
// from a script, so that click flows run through the real window without waiting.

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QMessageBox>
#include <QProgressBar>
#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

#include "window/FileDialogPresenter.h"
#include "window/MessagePresenter.h"

// Readable failure output for Qt strings (found by argument-dependent lookup, so it lives beside QString).
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace tolvane::window::testing {

struct ShownMessage {
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    int buttonCount = 0;
    Qt::WindowModality modality = Qt::NonModal;
    Qt::TextFormat format = Qt::AutoText;
    Qt::WindowFlags flags;
    int progressValue = -1;  // what the window's progress bar showed meanwhile
};

class ScriptedMessages final : public MessagePresenter {
public:
    explicit ScriptedMessages(const QProgressBar* bar = nullptr) : m_bar(bar) {}

    void present(QMessageBox& box) override {
        m_shown.push_back(ShownMessage{box.windowTitle(), box.text(), box.standardButtons(),
                                       static_cast<int>(box.buttons().size()), box.windowModality(), box.textFormat(),
                                       box.windowFlags(), m_bar != nullptr ? m_bar->value() : -1});
        if (onMessage) {
            onMessage(box);
        }
    }

    const std::vector<ShownMessage>& shown() const { return m_shown; }
    QStringList texts() const {
        QStringList all;
        for (const auto& message : m_shown) {
            all << message.text;
        }
        return all;
    }

    std::function<void(QMessageBox&)> onMessage;

private:
    const QProgressBar* m_bar;
    std::vector<ShownMessage> m_shown;
};

struct PresentedDialog {
    const QFileDialog* dialog = nullptr;
    QString name;
    QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptOpen;
    QFileDialog::FileMode fileMode = QFileDialog::AnyFile;
    QStringList nameFilters;
    QStringList selectedFiles;
    QFileDialog::Options options;
};

class ScriptedFileDialogs final : public FileDialogPresenter {
public:
    // The answers in order: a file name, or nothing for a dismissal.
    void answer(std::optional<QString> choice) { m_answers.push_back(std::move(choice)); }

    std::optional<QString> present(QFileDialog& dialog) override {
        m_presented.push_back(PresentedDialog{&dialog, dialog.objectName(), dialog.acceptMode(), dialog.fileMode(),
                                              dialog.nameFilters(), dialog.selectedFiles(), dialog.options()});
        if (onPresent) {
            return onPresent(dialog);
        }
        if (m_answers.empty()) {
            ADD_FAILURE() << "unexpected file dialog " << dialog.objectName().toStdString();
            return std::nullopt;
        }
        auto next = m_answers.front();
        m_answers.pop_front();
        return next;
    }

    const std::vector<PresentedDialog>& presented() const { return m_presented; }

    // Takes over answering, for tests that work the real dialog.
    std::function<std::optional<QString>(QFileDialog&)> onPresent;

private:
    std::deque<std::optional<QString>> m_answers;
    std::vector<PresentedDialog> m_presented;
};

}  // namespace tolvane::window::testing
