#pragma once

#include <QWidget>
#include <array>
#include <chrono>
#include <memory>
#include <optional>

#include "commands/WindowPort.h"
#include "window/CommonDialog.h"
#include "window/ProgressScale.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace tolvane::window {

class FileDialogPresenter;
class MessagePresenter;
class ModalPresenter;

// The main window: the three path boxes, the debug tick box, the five buttons and the progress bar, laid out
// in twips as the design gives them. It is also the commands' view of the window.
//
// Every control carries its design name as its object name ("Text1", "Command4", ...), so that tests can find
// it with findChild.
class Form1 final : public QWidget, public commands::WindowPort {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Form1)

public:
    explicit Form1(QWidget* parent = nullptr);
    ~Form1() override;

    // Where message boxes and file dialogs go; nullptr (the default) shows them modally to the user. The
    // presenters are not owned and must outlive their use.
    void setMessagePresenter(MessagePresenter* presenter);
    void setFileDialogPresenter(FileDialogPresenter* presenter);

    void setDebugTicked(bool ticked);
    // True while the Reverse command runs; the buttons' commands are held back then.
    bool running() const { return m_running; }

    // What the five buttons do when clicked. While a reversal runs they do nothing (and runReverse gives
    // nothing back).
    std::optional<commands::CommandOutcome> runReverse();  // Command1
    void runPatchFileChooser();                            // Command2
    void runImageFileChooser();                            // Command3
    void runReversePatchFileChooser();                     // Command4
    void runApply();                                       // Command5

    const CommonDialog& commonDialog(commands::Dialog which) const;

    // commands::WindowPort
    std::string patchPath() const override;
    std::string imagePath() const override;
    std::string reversePatchPath() const override;
    void setPatchPath(const std::string& path) override;
    void setImagePath(const std::string& path) override;
    void setReversePatchPath(const std::string& path) override;
    bool debugTicked() const override;
    void setProgressMaximum(std::int64_t maximum) override;
    void setProgressValue(std::int64_t value) override;
    bool pumpEvents() override;
    void showMessage(const std::string& text) override;
    std::optional<std::string> chooseFile(const commands::DialogRequest& request) override;
    commands::StartedProgram startProgram(const std::string& program,
                                          const std::vector<std::string>& arguments) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    using Clock = std::chrono::steady_clock;

    void createControls();
    void fitFont();
    void setTabOrderFromIndexes();
    void connectButtons();
    void formLoad();
    // Puts the latest value on the bar; `settle` ends the busy look for good, as before any message.
    void showProgress(bool settle = false);

    std::unique_ptr<ModalPresenter> m_modal;
    MessagePresenter* m_messages;
    FileDialogPresenter* m_fileDialogs;

    QGroupBox* m_frame1 = nullptr;
    QLineEdit* m_text1 = nullptr;
    QLineEdit* m_text2 = nullptr;
    QLineEdit* m_text3 = nullptr;
    QCheckBox* m_check1 = nullptr;
    QProgressBar* m_progressBar1 = nullptr;
    std::array<QPushButton*, 5> m_commands{};  // Command1 to Command5

    std::array<CommonDialog, 3> m_commonDialogs;  // CommonDialog1 to CommonDialog3

    bool m_running = false;
    bool m_stopRequested = false;
    // The window is gone: nobody is left to read a message.
    bool m_closedDuringRun = false;

    ProgressScale m_progressScale{100};
    std::int64_t m_progressValue = 0;
    bool m_progressPending = false;
    // The bar runs its busy animation until the walk's value fills enough of it to be seen.
    bool m_progressBusy = false;
    Clock::time_point m_lastPump;
};

}  // namespace tolvane::window
