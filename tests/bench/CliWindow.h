/*
 * Stands in for the window by answering from four constructor arguments and dropping whatever
 * would be displayed. The command reads its paths and debug setting here, and paths it sets are
 * held in the same members, so later reads return them.
 */
#pragma once

#include <string>
#include <vector>

#include "commands/WindowPort.h"
#include "engine/io/StopRequest.h"

namespace tolvane::bench {

// The window's boxes filled from the command line, for the benchmark that times the window's Reverse command
// without a window.
class CliWindow final : public commands::WindowPort {
public:
    CliWindow(std::string patch, std::string image, std::string reversePatch, bool debug)
        : m_patch(std::move(patch)),
          m_image(std::move(image)),
          m_reversePatch(std::move(reversePatch)),
          m_debug(debug) {}

    std::string patchPath() const override { return m_patch; }
    std::string imagePath() const override { return m_image; }
    std::string reversePatchPath() const override { return m_reversePatch; }
    void setPatchPath(const std::string& path) override { m_patch = path; }
    void setImagePath(const std::string& path) override { m_image = path; }
    void setReversePatchPath(const std::string& path) override { m_reversePatch = path; }
    bool debugTicked() const override { return m_debug; }

    void setProgressMaximum(std::int64_t /*maximum*/) override {}
    void setProgressValue(std::int64_t /*value*/) override {}
    // Turns false once a stop has been requested, the one way this class passes an interruption on
    // to the command.
    bool pumpEvents() override { return !engine::stopRequested(); }

    void showMessage(const std::string& /*text*/) override {}
    // Nobody is there to pick a file, so the answer is no choice and the paths have to come from
    // the constructor.
    std::optional<std::string> chooseFile(const commands::DialogRequest& /*request*/) override { return std::nullopt; }
    commands::StartedProgram startProgram(const std::string& program,
                                          const std::vector<std::string>& /*arguments*/) override {
        // Reports failure with a reason, and nothing is launched.
        return commands::StartedProgram{false, 0, "the command-line tool does not start " + program};
    }

private:
    std::string m_patch;
    std::string m_image;
    std::string m_reversePatch;
    bool m_debug;
};

}  // namespace tolvane::bench
