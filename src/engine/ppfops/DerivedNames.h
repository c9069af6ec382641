#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tolvane::engine {

// How an output is named after its input when the caller names none: the input less its last four characters
// (".ppf" as the window's user types it), plus an ending. Every command that derives a name does it here.

// `path` without its last `count` Unicode characters; nothing when it has fewer.
std::optional<std::string> withoutLastCharacters(const std::string& path, std::size_t count);

// The reverse-patch name derived from the source patch's, and the debug-log name from the reverse patch's.
std::optional<std::string> derivedReversePatchPath(const std::string& sourcePath);
std::optional<std::string> derivedDebugLogPath(const std::string& reversePatchPath);
// The name of the PPF 3.0 patch with undo data that add-undo writes for a source.
std::optional<std::string> derivedUndoPatchPath(const std::string& sourcePath);

}  // namespace tolvane::engine
