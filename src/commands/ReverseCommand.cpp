#include "commands/ReverseCommand.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/ops/Ppf20.h"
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

// The patch's first bytes, as many as a signature has (fewer when the file is shorter).
std::vector<std::uint8_t> readSignature(const engine::File& patch) {
    std::vector<std::uint8_t> bytes(engine::ppf::kSignature.size());
    bytes.resize(patch.readAt(engine::ppf::kSignatureOffset, bytes));
    return bytes;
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

std::optional<std::string> withoutLastCharacters(const std::string& path, std::size_t count) {
    std::size_t end = path.size();
    for (std::size_t dropped = 0; dropped < count; ++dropped) {
        if (end == 0) {
            return std::nullopt;
        }
        // Step back over continuation bytes to the start of the last character.
        do {
            --end;
        } while (end > 0 && (static_cast<unsigned char>(path[end]) & 0xC0) == 0x80);
    }
    return path.substr(0, end);
}

std::optional<std::string> derivedReversePatchPath(const std::string& sourcePath) {
    auto stem = withoutLastCharacters(sourcePath, 4);
    if (!stem) {
        return std::nullopt;
    }
    return *stem + "-rev.ppf";
}

std::optional<std::string> derivedDebugLogPath(const std::string& reversePatchPath) {
    auto stem = withoutLastCharacters(reversePatchPath, 4);
    if (!stem) {
        return std::nullopt;
    }
    return *stem + "-debug.txt";
}

CommandOutcome reverseFiles(const ReverseInputs& inputs, const ReverseOptions& options,
                            engine::ProgressObserver& progress, const ReverseReport& report) {
    const auto tell = [&report](bool ok, const std::string& message) {
        if (report.message) {
            report.message(message);
        }
        return CommandOutcome{ok, message};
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
        {
            const engine::File patch = engine::File::openForReading(source);
            const std::vector<std::uint8_t> first = readSignature(patch);
            // Each byte one character (Latin-1), so that any bytes make valid UTF-8.
            const std::string signature = engine::latin1Text(first);
            if (report.message) {
                report.message(signature);
            }
            if (options.everyVersion) {
                if (!engine::versionFromSignature(first)) {
                    return tell(false, engine::notAPatchMessage(patch, first));
                }
            } else if (signature != engine::ppf::kSignature) {
                return tell(false, "File is not PPF2.0 file its a " + signature + " file");
            }
        }

        std::string reversePatch = inputs.reversePatch;
        if (reversePatch.empty()) {
            const auto derived = derivedReversePatchPath(source);
            if (!derived) {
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
        if (!debugLog) {
            return tell(false, "The reverse patch path \"" + reversePatch +
                                   "\" is too short to name the debug log after it; enter a longer name.");
        }

        engine::Ppf20Job job{source, image, reversePatch, std::nullopt};
        if (inputs.debug) {
            job.debugPpf = *debugLog;
        }
        job.alsoSee = options.alsoSee;
        if (options.everyVersion) {
            engine::reversePatch(job, progress);
        } else {
            engine::ppf20(job, progress);
        }
        return tell(true, kReversedOk);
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
