/*
 * Runs the file dialogs behind the window's path boxes. Each chooser asks through the window port
 * and writes to its box only when a path comes back. The save chooser also passes its path through
 * withPpfExtension first.
 */
#include "commands/FileChoosers.h"

#include <algorithm>

#include "engine/ppfops/DerivedNames.h"

namespace tolvane::commands {

namespace {

constexpr std::string_view kPpfExtension = ".ppf";

std::optional<std::string> ask(WindowPort& window, Dialog dialog, DialogKind kind,
                               const std::vector<FileFilter>& filters) {
    return window.chooseFile(DialogRequest{dialog, kind, filters});
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

const std::vector<FileFilter>& patchFilters() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<FileFilter> filters{{"Ppf 2.0 (*.ppf)", "*.ppf"}, {"All Files (*)", "*"}};
    return filters;
}

const std::vector<FileFilter>& imageFilters() {
    static const std::vector<FileFilter> filters{{"CDRWin Image (*.bin)", "*.bin"}, {"All Files (*)", "*"}};
    return filters;
}

std::string withPpfExtension(const std::string& name) {
    // Counted in characters, not bytes: a name ending in a multi-byte character must not pass for ".ppf".
    const auto stem = engine::withoutLastCharacters(name, kPpfExtension.size());
    if (stem) {
        const std::string_view tail = std::string_view(name).substr(stem->size());
        // The four-iterator form compares lengths too, so a tail longer than four bytes cannot
        // match. "Track.PPF" leaves the tail ".PPF" and is returned with its case kept;
        // "Track.bin" becomes "Track.bin.ppf".
        if (std::equal(tail.begin(), tail.end(), kPpfExtension.begin(), kPpfExtension.end(),
                       [](char a, char b) { return asciiLower(a) == b; })) {
            return name;
        }
    }
    return name + std::string(kPpfExtension);
}

void choosePatchFile(WindowPort& window) {
    if (const auto chosen = ask(window, Dialog::CommonDialog1, DialogKind::Open, patchFilters())) {
        window.setPatchPath(*chosen);
    }
}

void chooseImageFile(WindowPort& window) {
    if (const auto chosen = ask(window, Dialog::CommonDialog2, DialogKind::Open, imageFilters())) {
        window.setImagePath(*chosen);
    }
}

void chooseReversePatchFile(WindowPort& window) {
    if (const auto chosen = ask(window, Dialog::CommonDialog3, DialogKind::Save, patchFilters())) {
        window.setReversePatchPath(withPpfExtension(*chosen));
    }
}

}  // namespace tolvane::commands
