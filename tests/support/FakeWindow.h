#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/WindowPort.h"

namespace tolvane::testing {

// A scripted stand-in for the window: boxes and tick box are plain fields, and everything the commands do to
// the window is written down in order as short lines ("text3: ...", "maximum: N", "value: N", "message: ...",
// "start: PROGRAM"). Strict: a file dialog with no scripted answer, a program start with no scripted result and
// a message the test did not allow each fail the test.
class FakeWindow : public commands::WindowPort {
public:
    std::string text1, text2, text3;
    bool check1 = false;
    std::vector<std::string> events;
    std::int64_t progressValue = 0;
    std::int64_t progressMaximum = 100;
    bool messagesAllowed = false;
    std::function<bool()> onPump;                          // runs on every pump; its answer is the pump's
    std::deque<std::optional<std::string>> dialogAnswers;  // taken in order; nothing: the user dismissed it
    std::vector<commands::DialogRequest> dialogRequests;
    std::optional<commands::StartedProgram> startAnswer;
    std::vector<std::pair<std::string, std::vector<std::string>>> started;

    std::string patchPath() const override { return text1; }
    std::string imagePath() const override { return text2; }
    std::string reversePatchPath() const override { return text3; }
    void setPatchPath(const std::string& path) override { setBox(text1, "text1: ", path); }
    void setImagePath(const std::string& path) override { setBox(text2, "text2: ", path); }
    void setReversePatchPath(const std::string& path) override { setBox(text3, "text3: ", path); }
    bool debugTicked() const override { return check1; }
    void setProgressMaximum(std::int64_t maximum) override {
        progressMaximum = maximum;
        events.push_back("maximum: " + std::to_string(maximum));
    }
    void setProgressValue(std::int64_t value) override {
        progressValue = value;
        events.push_back("value: " + std::to_string(value));
    }
    bool pumpEvents() override { return onPump ? onPump() : true; }
    void showMessage(const std::string& text) override {
        if (!messagesAllowed) {
            ADD_FAILURE() << "unexpected message: " << text;
        }
        events.push_back("message: " + text);
    }
    std::optional<std::string> chooseFile(const commands::DialogRequest& request) override {
        dialogRequests.push_back(request);
        if (dialogAnswers.empty()) {
            ADD_FAILURE() << "file dialog shown with no answer scripted";
            return std::nullopt;
        }
        auto answer = dialogAnswers.front();
        dialogAnswers.pop_front();
        return answer;
    }
    commands::StartedProgram startProgram(const std::string& program,
                                          const std::vector<std::string>& arguments) override {
        started.emplace_back(program, arguments);
        events.push_back("start: " + program);
        if (!startAnswer) {
            ADD_FAILURE() << "unexpected start of " << program;
            return commands::StartedProgram{false, 0, "no start scripted"};
        }
        return *startAnswer;
    }

    // Only the messages, in order.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& e : events) {
            if (e.rfind("message: ", 0) == 0) {
                out.push_back(e.substr(9));
            }
        }
        return out;
    }

private:
    void setBox(std::string& box, const char* event, const std::string& path) {
        box = path;
        events.push_back(event + path);
    }
};

}  // namespace tolvane::testing
