#pragma once

#include <functional>
#include <optional>
#include <string>

#include "commands/WindowPort.h"

namespace tolvane::engine {
class BatchObserver;
class ProgressObserver;
}  // namespace tolvane::engine

namespace tolvane::commands {

inline constexpr const char* kReversedOk = "Reversed Ok";

// How a caller other than the window wants the reversal done.
struct ReverseOptions {
    // Take PPF 1.0 and 3.0 patches too, not only PPF 2.0 ones.
    bool everyVersion = false;
    // Name the debug log only when one is asked for; the window derives its name on every run.
    bool logNameOnlyForDebug = false;
    // Sees the source's records with their image bytes as the reversal walks them.
    tolvane::engine::BatchObserver* alsoSee = nullptr;
};

// The three boxes and the tick box, as a caller without a window has them.
struct ReverseInputs {
    std::string source;
    std::string image;
    std::string reversePatch;  // empty: named after the source
    bool debug = false;
};

// What a reversal says on its way, for a caller that shows it. Either may be left empty.
struct ReverseReport {
    // Every message in order; the outcome's is the last.
    std::function<void(const std::string&)> message;
    // The reverse patch's name, when it had to be derived from the source's.
    std::function<void(const std::string&)> reversePatchNamed;
};

// The Reverse command for callers without a window: check the inputs, derive the missing names, build the
// reverse patch. The outcome holds the last message.
CommandOutcome reverseFiles(const ReverseInputs& inputs, const ReverseOptions& options,
                            tolvane::engine::ProgressObserver& progress, const ReverseReport& report = {});

// What the Reverse button (Command1) does: reverseFiles over the window's boxes, every message shown in it, the
// progress bar emptied after a success.
CommandOutcome reverseCommand(WindowPort& window);

// `path` without its last `count` Unicode characters; nothing when it has fewer.
std::optional<std::string> withoutLastCharacters(const std::string& path, std::size_t count);

// The reverse-patch name derived from the source patch's, and the debug-log name from the reverse patch's.
std::optional<std::string> derivedReversePatchPath(const std::string& sourcePath);
std::optional<std::string> derivedDebugLogPath(const std::string& reversePatchPath);

}  // namespace tolvane::commands
