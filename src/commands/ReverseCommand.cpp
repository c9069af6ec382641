#include "commands/ReverseCommand.h"

#include <cctype>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/io/File.h"
#include "engine/io/ProgressObserver.h"
#include "engine/ppfops/ReverseFiles.h"

namespace tolvane::commands {

namespace {

namespace engine = tolvane::engine;

// The walk reports every record, far more often than a bar can move or a person can see: only every
// kStride-th position and the last one go to the window at once; the others wait for the next of those, or
// for a message, which shows the bar where the run got to.
class WindowProgress final : public engine::ProgressObserver {
public:
    explicit WindowProgress(WindowPort& window) : m_window(window) {}
    void started(std::int64_t maximum) override {
        m_maximum = maximum;
        m_calls = 0;
        m_pending.reset();
        m_window.setProgressMaximum(maximum);
    }
    bool advanced(std::int64_t position) override {
        if (++m_calls % kStride != 0 && position < m_maximum) {
            m_pending = position;
            return true;
        }
        m_pending.reset();
        m_window.setProgressValue(position);
        return m_window.pumpEvents();
    }
    void flush() {
        if (m_pending) {
            m_window.setProgressValue(*m_pending);
            m_pending.reset();
        }
    }

private:
    static constexpr std::uint32_t kStride = 64;

    WindowPort& m_window;
    std::int64_t m_maximum = 0;
    std::uint32_t m_calls = 0;
    std::optional<std::int64_t> m_pending;
};

// The command line's sentence, opening a message of its own.
std::string unflushedFolderWarning(const engine::FailedFolderFlush& failed) {
    std::string text = engine::unflushedFolderMessage(failed);
    if (!text.empty()) {
        text.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(text.front())));
    }
    return text;
}

}  // namespace

ReverseOutcome reverseFiles(const ReverseInputs& inputs, const ReverseOptions& options,
                            engine::ProgressObserver& progress, const ReverseReport& report) {
    engine::PpfReverseOptions ours;
    ours.everyVersion = options.everyVersion;
    ours.logNameOnlyForDebug = options.logNameOnlyForDebug;
    ours.check = options.check;
    ours.checked = options.checked;
    ours.withEdc = options.withEdc;
    ours.summary = options.summary;
    const engine::PpfReverseOutcome done =
        engine::reversePpfFiles({inputs.source, inputs.image, inputs.reversePatch, inputs.debug}, ours, progress,
                                {report.message, report.reversePatchNamed});
    ReverseOutcome outcome;
    outcome.ok = done.ok;
    outcome.message = done.message;
    outcome.misfitRefused = done.misfitRefused;
    outcome.keptUndoData = done.keptUndoData;
    return outcome;
}

CommandOutcome reverseCommand(WindowPort& window) {
    ReverseInputs inputs;
    inputs.source = window.patchPath();
    inputs.image = window.imagePath();
    inputs.reversePatch = window.reversePatchPath();
    inputs.debug = window.debugTicked();
    WindowProgress progress(window);
    ReverseReport report;
    report.message = [&window, &progress](const std::string& text) {
        progress.flush();
        window.showMessage(text);
    };
    report.reversePatchNamed = [&window](const std::string& path) { window.setReversePatchPath(path); };
    // Only the folders this run failed to flush are its to tell.
    (void)engine::takeFailedFolderFlushes();
    CommandOutcome outcome = reverseFiles(inputs, ReverseOptions{}, progress, report);
    const std::vector<engine::FailedFolderFlush> unflushed = engine::takeFailedFolderFlushes();
    if (!outcome.ok) {
        return outcome;
    }
    // The files are in place, but a power cut may still take the change back: a failed write, as the command line
    // counts it, told after the run's own words; the bar stays full, as after any failure it stays where it got to.
    for (const engine::FailedFolderFlush& folder : unflushed) {
        outcome.ok = false;
        outcome.message = unflushedFolderWarning(folder);
        window.showMessage(outcome.message);
    }
    if (outcome.ok) {
        window.setProgressValue(0);
    }
    return outcome;
}

}  // namespace tolvane::commands
