#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "commands/WindowPort.h"

namespace tolvane::cli {

// The window's boxes and tick box, filled from the command line. Messages are kept for the caller to
// report; progress is drawn on stderr when it is a terminal and the run lasts more than a moment.
class CliWindow final : public commands::WindowPort {
public:
    CliWindow(std::string patch, std::string image, std::string reversePatch, bool debug);

    std::string patchPath() const override { return m_patch; }
    std::string imagePath() const override { return m_image; }
    std::string reversePatchPath() const override { return m_reversePatch; }
    void setPatchPath(const std::string& path) override { m_patch = path; }
    void setImagePath(const std::string& path) override { m_image = path; }
    void setReversePatchPath(const std::string& path) override { m_reversePatch = path; }
    bool debugTicked() const override { return m_debug; }

    void setProgressMaximum(std::int64_t maximum) override;
    void setProgressValue(std::int64_t value) override;
    // False once a stop has been asked for (see StopSignals.h).
    bool pumpEvents() override;

    void showMessage(const std::string& text) override { m_messages.push_back(text); }
    std::optional<std::string> chooseFile(const commands::DialogRequest& /*request*/) override { return std::nullopt; }
    commands::StartedProgram startProgram(const std::string& program,
                                          const std::vector<std::string>& arguments) override;

    const std::vector<std::string>& messages() const { return m_messages; }
    // Clears the progress line, if one was drawn.
    void finishProgress();

private:
    std::string m_patch;
    std::string m_image;
    std::string m_reversePatch;
    bool m_debug;
    std::vector<std::string> m_messages;

    bool m_terminal;
    bool m_drawn = false;
    std::int64_t m_maximum = 0;
    std::uint32_t m_calls = 0;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastDraw;
};

}  // namespace tolvane::cli
