/*
 * Builds the lists of patch formats that help texts show, walking the engine's registry afresh on
 * every call, so the names come in the registry's order. Each public list function gathers one
 * string per format, filtered or decorated, and leaves the commas and the last word to
 * joinedWords. Where versions are shown, `last` serves twice: within one format's versions and
 * between the formats.
 */
#include "cli/FormatNames.h"

#include <span>
#include <string_view>
#include <vector>

#include "engine/formats/Formats.h"

namespace tolvane::cli {

namespace {

// Empty for a format without versions; both callers test for that to leave out the space or the
// brackets.
std::string versionsOf(const engine::FormatDescriptor& format, const char* last) {
    return joinedWords(std::vector<std::string>(format.versions.begin(), format.versions.end()), last);
}

template <typename Name>
std::string eachFormat(const char* last, Name name) {
    std::vector<std::string> names;
    for (const engine::FormatDescriptor* format : engine::patchFormats()) {
        names.push_back(name(*format));
    }
    return joinedWords(names, last);
}

template <typename Keep>
std::string namesOf(const char* last, Keep keep) {
    std::vector<std::string> names;
    for (const engine::FormatDescriptor* format : engine::patchFormats()) {
        if (keep(*format)) {
            names.emplace_back(format->name);
        }
    }
    return joinedWords(names, last);
}

std::string withVersions(const engine::FormatDescriptor& format, const char* last) {
    const std::string versions = versionsOf(format, last);
    return std::string(format.name) + (versions.empty() ? "" : " " + versions);
}

}  // namespace

std::string joinedWords(const std::vector<std::string>& words, const char* last) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) {
            // With three words and "or", i = 1 adds ", " and i = 2, the last, adds " or ": "a, b
            // or c". Two words give "a or b", one stands alone, and an empty list gives an empty
            // string.
            out += i + 1 == words.size() ? std::string(" ") + last + " " : std::string(", ");
        }
        out += words[i];
    }
    return out;
}

std::string formatNames(const char* last) {
    return eachFormat(last, [](const engine::FormatDescriptor& format) { return std::string(format.name); });
}

std::string formatNamesThat(bool engine::FormatAbilities::*ability, const char* last) {
    // The member pointer picks which flag of `can` is read, so one function serves each ability.
    return namesOf(last, [ability](const engine::FormatDescriptor& format) { return format.can.*ability; });
}

std::string formatNamesWithVersions(const char* last) {
    return eachFormat(last, [last](const engine::FormatDescriptor& format) { return withVersions(format, last); });
}

std::string formatNamesWithVersionsThat(bool engine::FormatAbilities::*ability, const char* last) {
    std::vector<std::string> names;
    for (const engine::FormatDescriptor* format : engine::patchFormats()) {
        if (format->can.*ability) {
            names.push_back(withVersions(*format, last));
        }
    }
    return joinedWords(names, last);
}

std::string formatNamesInFull(const char* last) {
    return eachFormat(last, [last](const engine::FormatDescriptor& format) {
        std::string brackets = versionsOf(format, last);
        // The other name is only a fallback: a format with versions never shows its knownAs.
        if (brackets.empty()) {
            brackets = std::string(format.knownAs);
        }
        return std::string(format.name) + (brackets.empty() ? "" : " (" + brackets + ")");
    });
}

}  // namespace tolvane::cli
