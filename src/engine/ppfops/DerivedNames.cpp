/*
 * Derives output names by cutting four characters off a path and adding an ending. The count is in
 * UTF-8 characters, not bytes, and a path that is too short gives no name at all.
 */
#include "engine/ppfops/DerivedNames.h"

namespace tolvane::engine {

namespace {

std::optional<std::string> withEnding(const std::string& path, const char* ending) {
    auto stem = withoutLastCharacters(path, 4);
    if (!stem) {
        return std::nullopt;
    }
    return *stem + ending;
}

}  // namespace

std::optional<std::string> withoutLastCharacters(const std::string& path, std::size_t count) {
    std::size_t end = path.size();
    for (std::size_t dropped = 0; dropped < count; ++dropped) {
        // Tested before each step, so a path of exactly count characters yields an empty stem, not
        // nullopt: ".ppf" becomes "-rev.ppf".
        if (end == 0) {
            return std::nullopt;
        }
        // Step back over continuation bytes to the start of the last character.
        do {
            // For a two-byte character such as C3 A9, the first step lands on A9, a continuation
            // byte, and the loop goes on to C3.
            --end;
        } while (end > 0 && (static_cast<unsigned char>(path[end]) & 0xC0) == 0x80);
    }
    return path.substr(0, end);
}

std::optional<std::string> derivedReversePatchPath(const std::string& sourcePath) {
    return withEnding(sourcePath, "-rev.ppf");
}

std::optional<std::string> derivedDebugLogPath(const std::string& reversePatchPath) {
    return withEnding(reversePatchPath, "-debug.txt");
}

std::optional<std::string> derivedUndoPatchPath(const std::string& sourcePath) {
    return withEnding(sourcePath, "-undo.ppf");
}

}  // namespace tolvane::engine
