#pragma once

#include <optional>
#include <string>

#include "commands/WindowPort.h"

namespace tolvane::commands {

inline constexpr const char* kReversedOk = "Reversed Ok";

// What the Reverse button (Command1) does: check the inputs, derive the missing names, build the reverse patch.
// Every message goes to the window; the outcome repeats the last one.
CommandOutcome reverseCommand(WindowPort& window);

// `path` without its last `count` Unicode characters; nothing when it has fewer.
std::optional<std::string> withoutLastCharacters(const std::string& path, std::size_t count);

// The reverse-patch name derived from the source patch's, and the debug-log name from the reverse patch's.
std::optional<std::string> derivedReversePatchPath(const std::string& sourcePath);
std::optional<std::string> derivedDebugLogPath(const std::string& reversePatchPath);

}  // namespace tolvane::commands
