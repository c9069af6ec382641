#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::commands {

// The three file dialogs of the window, one per File button; each remembers its own last choice.
enum class Dialog {
    CommonDialog1,  // source patch, for Command2
    CommonDialog2,  // disc image, for Command3
    CommonDialog3,  // reverse patch, for Command4
};

enum class DialogKind { Open, Save };

struct FileFilter {
    std::string description;  // e.g. "Ppf 2.0 (*.ppf)"
    std::string pattern;      // e.g. "*.ppf"; matched regardless of case
};

struct DialogRequest {
    Dialog dialog = Dialog::CommonDialog1;
    DialogKind kind = DialogKind::Open;
    std::vector<FileFilter> filters;
};

struct StartedProgram {
    bool started = false;
    std::int64_t id = 0;  // the process identifier, when started
    std::string error;    // why it could not be started, otherwise
};

// What the commands need of the window. The window implements it with Qt; tests and the command-line tool
// implement it with plain code. Paths are UTF-8.
class WindowPort {
public:
    WindowPort() = default;
    WindowPort(const WindowPort&) = delete;
    WindowPort& operator=(const WindowPort&) = delete;
    WindowPort(WindowPort&&) = delete;
    WindowPort& operator=(WindowPort&&) = delete;
    virtual ~WindowPort() = default;

    virtual std::string patchPath() const = 0;         // Text1
    virtual std::string imagePath() const = 0;         // Text2
    virtual std::string reversePatchPath() const = 0;  // Text3
    virtual void setPatchPath(const std::string& path) = 0;
    virtual void setImagePath(const std::string& path) = 0;
    virtual void setReversePatchPath(const std::string& path) = 0;

    virtual bool debugTicked() const = 0;  // Check1

    virtual void setProgressMaximum(std::int64_t maximum) = 0;  // ProgressBar1
    virtual void setProgressValue(std::int64_t value) = 0;
    // Lets the window repaint and handle input during a run. Returns false when the run must stop
    // (the window is closing).
    virtual bool pumpEvents() = 0;

    // A modal message with one OK button; returns when the user has dismissed it.
    virtual void showMessage(const std::string& text) = 0;

    // Shows a file dialog; nothing when the user dismissed it.
    virtual std::optional<std::string> chooseFile(const DialogRequest& request) = 0;

    // Starts a program detached, with exactly these arguments (no shell, no splitting).
    virtual StartedProgram startProgram(const std::string& program, const std::vector<std::string>& arguments) = 0;
};

// How a command ended, for callers that report it themselves (the command-line tool).
struct CommandOutcome {
    bool ok = false;
    std::string message;  // the last message shown: the success text or what went wrong
};

}  // namespace tolvane::commands
