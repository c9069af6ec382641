#include "commands/ReverseCommand.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "engine/formats/Formats.h"
#include "engine/image/Images.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/ops/ImageCheck.h"
#include "engine/ops/Reverse.h"
#include "engine/ppf/PatchLayout.h"

namespace tolvane::commands {

namespace {

namespace engine = tolvane::engine;

// Why `path` cannot be read as a file; nothing when a file (or something that is not a folder) is there. Only a
// missing file gets the window's own "NOT Found"; other failures are left to the open, which names them.
std::optional<std::string> notAFile(const std::string& path) {
    struct stat st {};
    if (!path.empty() && ::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            return "\"" + path + "\" is a folder, not a file.";
        }
        return std::nullopt;
    }
    if (!path.empty() && errno == ELOOP) {
        return "\"" + path + "\" is a loop of symbolic links, not a file.";
    }
    if (path.empty() || errno == ENOENT || errno == ENOTDIR) {
        return "File  " + path + "  NOT Found";
    }
    return std::nullopt;
}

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

}  // namespace

ReverseOutcome reverseFiles(const ReverseInputs& inputs, const ReverseOptions& options,
                            engine::ProgressObserver& progress, const ReverseReport& report) {
    const auto tell = [&report](bool ok, const std::string& message) {
        if (report.message) {
            report.message(message);
        }
        ReverseOutcome outcome;
        outcome.ok = ok;
        outcome.message = message;
        return outcome;
    };
    const std::string& source = inputs.source;
    if (const auto why = notAFile(source)) {
        return tell(false, *why);
    }
    const std::string& image = inputs.image;
    if (const auto why = notAFile(image)) {
        return tell(false, *why);
    }
    try {
        const engine::File patch = engine::File::openForReading(source);
        const engine::PatchStart start = engine::readPatchStart(patch);
        // Each byte one character (Latin-1), so that any bytes make valid UTF-8.
        const std::string signature = engine::latin1Text(start.bytes);
        if (report.message) {
            report.message(signature);
        }
        if (options.everyVersion) {
            if (!engine::ppfVersionOf(start.bytes)) {
                return tell(false, engine::notAPatchMessage(patch, start.bytes));
            }
        } else if (engine::ppfVersionOf(start.bytes) != engine::PpfVersion::Ppf20) {
            return tell(false, "File is not PPF2.0 file its a " + signature + " file");
        }
        engine::image::refuseMisreadImage(image, {"PPF", true});

        // A check before writing answers first, whatever is wrong with the names: the reversal runs it itself once
        // the names are there, and only a name that cannot be derived needs it here.
        const auto misfitFirst = [&]() -> std::optional<ReverseOutcome> {
            if (options.check != engine::ImageCheckWhen::BeforeWriting) {
                return std::nullopt;
            }
            std::optional<engine::ImageFit> fit;
            try {
                fit = engine::checkImage(source, image);
            } catch (const std::exception&) {
                return std::nullopt;
            }
            if (options.checked) {
                options.checked(*fit);
            }
            if (fit->fits()) {
                return std::nullopt;
            }
            ReverseOutcome refused;
            refused.misfitRefused = true;
            return refused;
        };
        std::string reversePatch = inputs.reversePatch;
        if (reversePatch.empty()) {
            const auto derived = derivedReversePatchPath(source);
            if (!derived) {
                if (auto refused = misfitFirst()) {
                    return *refused;
                }
                return tell(false,
                            "The patch path \"" + source +
                                "\" is too short to name the reverse patch after it; enter a reverse patch name.");
            }
            reversePatch = *derived;
            if (report.reversePatchNamed) {
                report.reversePatchNamed(reversePatch);
            }
        }
        const auto debugLog = derivedDebugLogPath(reversePatch);
        if (!debugLog && (inputs.debug || !options.logNameOnlyForDebug)) {
            if (auto refused = misfitFirst()) {
                return *refused;
            }
            return tell(false, "The reverse patch path \"" + reversePatch +
                                   "\" is too short to name the debug log after it; enter a longer name.");
        }

        engine::ReverseJob job{source, image, reversePatch, std::nullopt};
        if (inputs.debug) {
            job.debugLog = *debugLog;
        }
        if (!options.everyVersion) {
            job.readAs = engine::PpfVersion::Ppf20;
        }
        job.check = options.check;
        job.withEdc = options.withEdc;
        const engine::ReverseResult result = engine::reversePatch(patch, job, progress);
        if (result.fit && options.checked) {
            options.checked(*result.fit);
        }
        if (options.summary != nullptr) {
            *options.summary = result.summary;
        }
        if (!result.written) {
            ReverseOutcome refused;
            refused.misfitRefused = true;
            return refused;
        }
        ReverseOutcome done = tell(true, kReversedOk);
        done.keptUndoData = result.summary.undoData;
        return done;
    } catch (const engine::EngineError& e) {
        return tell(false, e.what());
    } catch (const std::exception& e) {
        return tell(false, std::string("The reversal failed: ") + e.what());
    }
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
    CommandOutcome outcome = reverseFiles(inputs, ReverseOptions{}, progress, report);
    if (outcome.ok) {
        window.setProgressValue(0);
    }
    return outcome;
}

}  // namespace tolvane::commands
