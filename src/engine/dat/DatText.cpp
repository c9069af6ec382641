/*
 * Works out which of two forms a DAT's bytes are in and hands them to the matching parser, and
 * holds the strict field readers and checks for parsers to build on. The field readers answer
 * false instead of throwing, so that the caller, which knows the rom and its line, can word the
 * refusal. datProblem gives such refusals one shape. refuseDuplicateGames runs once a DAT's games
 * are gathered and throws by itself.
 */
#include "engine/dat/DatText.h"

#include <string_view>
#include <unordered_map>

#include "engine/io/Error.h"
#include "engine/io/File.h"

namespace tolvane::engine::dat {

namespace {

// The result is 0 to 15, or -1 for any other character, so a caller must test the sign before
// using it as a nibble.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::string datProblem(const std::filesystem::path& path, std::size_t line, const std::string& what) {
    return quoted(path) + (line > 0 ? ", line " + std::to_string(line) : std::string()) + ": " + what +
           (what.ends_with('.') ? "" : ".");
}

// Signs, spaces and hex are refused, and leading zeros count toward the 19 digits. The largest
// accepted value, 9999999999999999999, is still below 2^64. `size` is written only on success.
bool readSize(std::string_view text, std::uint64_t& size) {
    // 20 digits reach past 2^64; anything that long is refused before it can wrap.
    if (text.empty() || text.size() > 19) {
        return false;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    size = value;
    return true;
}

// The length test keeps both text indexes in range. A bad digit midway leaves the earlier bytes of
// `out` already written, so the contents count only when this returns true.
bool readHex(std::string_view text, std::span<std::uint8_t> out) {
    if (text.size() != out.size() * 2) {
        return false;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = hexDigit(text[2 * i]);
        const int low = hexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

bool readCrc(std::string_view text, std::uint32_t& crc) {
    std::uint8_t bytes[4];
    if (!readHex(text, bytes)) {
        return false;
    }
    // The text is read most significant byte first: "0000ABCD" gives the bytes 00 00 AB CD and the
    // value 0xABCD.
    crc = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
          static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
    return true;
}

bool readStatus(std::string_view text, DumpStatus& status) {
    if (text == "good") {
        status = DumpStatus::Listed;
    } else if (text == "verified") {
        status = DumpStatus::Verified;
    } else if (text == "baddump") {
        status = DumpStatus::BadDump;
    } else if (text == "nodump") {
        status = DumpStatus::NoDump;
    } else {
        return false;
    }
    return true;
}

void refuseDuplicateGames(const std::vector<Game>& games, const std::vector<std::size_t>& lines,
                          const std::filesystem::path& path) {
    // The keys are views into the games' own names, so `games` must not change while the map
    // lives.
    std::unordered_map<std::string_view, std::size_t> seen;
    seen.reserve(games.size());
    for (std::size_t i = 0; i < games.size(); ++i) {
        // emplace keeps the entry already there, so on a repeat `at` still points to the first
        // game of that name.
        const auto [at, added] = seen.emplace(games[i].name, i);
        if (!added) {
            throw EngineError(datProblem(path, lines[i],
                                         "the game \"" + games[i].name + "\" is listed a second time (first on line " +
                                             std::to_string(lines[at->second]) + ")"),
                              EngineError::Kind::General, EngineError::Changes::None);
        }
    }
}

ParsedDat parseDat(std::span<std::uint8_t> bytes, const std::filesystem::path& path) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    // The marks are skipped just for this decision; the parser gets all of `bytes`. Empty or blank
    // input finds no '<' and goes to the clrmamepro parser.
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    // UTF-16 XML starts with a byte-order mark of its own, which only the XML reader knows what to do with.
    const bool xml = (first != std::string_view::npos && text[first] == '<') || text.starts_with("\xFF\xFE") ||
                     text.starts_with("\xFE\xFF");
    return xml ? parseLogiqx(bytes, path) : parseClrmamepro(bytes, path);
}

}  // namespace tolvane::engine::dat
