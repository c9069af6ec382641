#pragma once

#include <optional>
#include <string>

#include "commands/WindowPort.h"

namespace tolvane::engine {
class BatchObserver;
}

namespace tolvane::commands {

inline constexpr const char* kReversedOk = "Reversed Ok";

// How a caller other than the window wants the reversal done.
struct ReverseOptions {
    // Take PPF 1.0 and 3.0 patches too, not only PPF 2.0 ones.
    bool everyVersion = false;
    // Sees the source's records with their image bytes as the reversal walks them.
    tolvane::engine::BatchObserver* alsoSee = nullptr;
};

// What the Reverse button (Command1) does: check the inputs, derive the missing names, build the reverse patch.
// Every message goes to the window; the outcome repeats the last one.
CommandOutcome reverseCommand(WindowPort& window);
CommandOutcome reverseCommand(WindowPort& window, const ReverseOptions& options);

// `path` without its last `count` Unicode characters; nothing when it has fewer.
std::optional<std::string> withoutLastCharacters(const std::string& path, std::size_t count);

// The reverse-patch name derived from the source patch's, and the debug-log name from the reverse patch's.
std::optional<std::string> derivedReversePatchPath(const std::string& sourcePath);
std::optional<std::string> derivedDebugLogPath(const std::string& reversePatchPath);

}  // namespace tolvane::commands
