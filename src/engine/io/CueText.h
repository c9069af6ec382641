#pragma once

#include <algorithm>
#include <string>
#include <string_view>

// The small text rules of a CUE sheet, shared by the sniff that tells a sheet by its text (CueSheet) and the strict
// reader of the cue room, so that the two split lines, trim them and fold keywords alike.
namespace tolvane::engine::cuetext {

// The blanks between a sheet's words.
inline bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

inline std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// ASCII letters only: names and bytes past 0x7F come in UTF-8, Latin-1 and Shift JIS.
inline char upperLetter(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), upperLetter);
    return out;
}

// Whether `word` is `keyword` (in capitals) in any case.
inline bool sameLetters(std::string_view word, std::string_view keyword) {
    return word.size() == keyword.size() &&
           std::equal(word.begin(), word.end(), keyword.begin(), [](char a, char b) { return upperLetter(a) == b; });
}

// A control byte other than a tab, which a sheet's lines do not hold.
inline bool isControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7F;
}

// The text without its UTF-8 byte-order mark, where it begins with one.
inline std::string_view withoutByteOrderMark(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    return text;
}

// Takes the first line off `text` and gives it as it stands: CRLF is one line end; CR or LF alone, each one.
inline std::string_view nextLine(std::string_view& text) {
    const std::size_t end = std::min(text.find_first_of("\r\n"), text.size());
    const std::string_view line = text.substr(0, end);
    const std::size_t ending = text.substr(end).starts_with("\r\n") ? 2 : 1;
    text.remove_prefix(std::min(end + ending, text.size()));
    return line;
}

}  // namespace tolvane::engine::cuetext
