#pragma once

class QMessageBox;

namespace tolvane::window {

// Shows the window's message boxes. The window sets each box up; tests and benchmarks put in a presenter that
// reads the box instead of waiting for a person.
class MessagePresenter {
public:
    MessagePresenter() = default;
    MessagePresenter(const MessagePresenter&) = delete;
    MessagePresenter& operator=(const MessagePresenter&) = delete;
    MessagePresenter(MessagePresenter&&) = delete;
    MessagePresenter& operator=(MessagePresenter&&) = delete;
    virtual ~MessagePresenter() = default;

    // Returns once the message counts as dismissed.
    virtual void present(QMessageBox& box) = 0;
};

}  // namespace tolvane::window
