#include "engine/io/CueSheet.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

#include "engine/io/CueText.h"

namespace tolvane::engine {

namespace {

using cuetext::sameLetters;
using cuetext::trimmed;

// The keywords a sheet's lines begin with; the CD-Text ones too, which rippers write.
constexpr std::array<std::string_view, 13> kKeywords{"FILE",      "TRACK",   "INDEX",      "REM",   "PREGAP",
                                                     "POSTGAP",   "CATALOG", "CDTEXTFILE", "FLAGS", "ISRC",
                                                     "PERFORMER", "TITLE",   "SONGWRITER"};

// FILE "name with blanks" TYPE, or FILE name TYPE, where some tools leave blanks in an unquoted name: all but the
// last word is the name then.
std::string fileName(std::string_view rest) {
    rest = trimmed(rest);
    if (!rest.empty() && rest.front() == '"') {
        rest.remove_prefix(1);
        return std::string(rest.substr(0, rest.find('"')));
    }
    const std::size_t lastBlank = rest.find_last_of(" \t");
    return std::string(lastBlank == std::string_view::npos ? rest : trimmed(rest.substr(0, lastBlank)));
}

}  // namespace

std::optional<CueSheet> CueSheet::parse(std::span<const std::uint8_t> bytes) {
    std::string_view text =
        cuetext::withoutByteOrderMark(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // Bytes past 0x7F are left alone: names come in UTF-8, Latin-1 and Shift JIS.
    if (std::any_of(text.begin(), text.end(), [](char c) { return c != '\n' && c != '\r' && cuetext::isControl(c); })) {
        return std::nullopt;
    }
    CueSheet sheet;
    while (!text.empty()) {
        const std::string_view line = trimmed(cuetext::nextLine(text));
        if (line.empty()) {
            continue;
        }
        const std::string_view word = line.substr(0, std::min(line.find_first_of(" \t"), line.size()));
        const auto keyword = std::find_if(kKeywords.begin(), kKeywords.end(),
                                          [word](std::string_view k) { return sameLetters(word, k); });
        if (keyword == kKeywords.end()) {
            return std::nullopt;
        }
        if (*keyword == "FILE") {
            sheet.files.push_back(fileName(line.substr(word.size())));
        }
    }
    if (sheet.files.empty()) {
        return std::nullopt;
    }
    return sheet;
}

std::optional<CueSheet> CueSheet::read(const File& file) {
    struct stat st {};
    if (::fstat(file.descriptor(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 || st.st_size > kMaxBytes) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t read =
            ::pread(file.descriptor(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read < 0) {
            return std::nullopt;
        }
        if (read == 0) {
            break;
        }
        got += static_cast<std::size_t>(read);
    }
    // One byte more than the size asked for: a file that grew past it in the meantime is not judged by its start.
    if (got != static_cast<std::size_t>(st.st_size)) {
        return std::nullopt;
    }
    bytes.resize(got);
    return parse(bytes);
}

}  // namespace tolvane::engine
