// The clrmamepro text form: blocks of `key value` pairs, `game ( name "..." rom ( name "..." size N crc X ) )`.
// Read strictly: every string closed on its line, every block closed, sizes and checksums as they must be written;
// keys it does not use are passed over with their values, blocks of any depth among them.

#include <string_view>

#include "engine/dat/DatText.h"
#include "engine/io/Error.h"

namespace tolvane::engine::dat {

namespace {

// `text` is a view into the DAT's bytes, without the quotes for a String, so a token must not
// outlive them. A token left unfilled has the kind End.
struct Token {
    enum class Kind { End, Open, Close, Word, String };
    Kind kind = Kind::End;
    std::string_view text;
    std::size_t line = 0;
};

// A recursive descent parser: read() calls game(), which calls rom(), and they all take tokens
// from next(). A function given `open` starts just after that "(" and returns once the matching
// ")" has been taken, so its caller goes on with the next key. The path is held by reference and
// must outlive the reader.
class Reader {
public:
    Reader(std::string_view text, const std::filesystem::path& path) : m_text(text), m_path(path) {}

    [[noreturn]] void refuse(std::size_t line, const std::string& what) const {
        throw EngineError(datProblem(m_path, line, what), EngineError::Kind::General, EngineError::Changes::None);
    }

    ParsedDat read() {
        ParsedDat dat;
        // Runs parallel to dat.games: lines[i] is where games[i] begins, for the report on
        // duplicates.
        std::vector<std::size_t> lines;
        bool first = true;
        // A file of nothing but white space ends here too, since next() skips it before looking
        // for a token.
        if (peek().kind == Token::Kind::End) {
            refuse(0, "an empty file, neither Logiqx XML nor clrmamepro text");
        }
        for (Token key = next(); key.kind != Token::Kind::End; key = next(), first = false) {
            if (key.kind != Token::Kind::Word || peek().kind != Token::Kind::Open) {
                // A bad first token suggests another format altogether, while a later one is a
                // mistake in a DAT, hence the two messages.
                refuse(key.line, first ? "neither Logiqx XML nor clrmamepro text (a DAT begins with <datafile> or "
                                         "with a block such as \"clrmamepro (\")"
                                       : "expected a block such as \"game (\", found " + describe(key));
            }
            const Token open = next();
            if (key.text == "clrmamepro") {
                header(open, dat);
            } else if (key.text == "game" || key.text == "machine" || key.text == "resource") {
                lines.push_back(key.line);
                dat.games.push_back(game(open));
            } else {
                skipBlock(open);
            }
        }
        refuseDuplicateGames(dat.games, lines, m_path);
        return dat;
    }

private:
    static std::string describe(const Token& token) {
        switch (token.kind) {
            case Token::Kind::End:
                return "the end of the file";
            case Token::Kind::Open:
                return "\"(\"";
            case Token::Kind::Close:
                return "\")\"";
            case Token::Kind::Word:
            case Token::Kind::String:
                break;
        }
        constexpr std::size_t kShown = 80;
        // Keeps a message short: a token of 100 bytes is shown as its first 80 and "...".
        return "\"" + std::string(token.text.substr(0, kShown)) + (token.text.size() > kShown ? "...\"" : "\"");
    }

    // Reads a token with next() and then puts position and line back. It can therefore refuse bad
    // text just as next() does.
    Token peek() {
        const std::size_t at = m_at;
        const std::size_t line = m_line;
        const Token token = next();
        m_at = at;
        m_line = line;
        return token;
    }

    // Each call that returns a token other than End moves m_at forward, which is what lets the
    // loops over tokens finish. No token contains a newline, so the white space loop is the only
    // place that has to count lines.
    Token next() {
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c == '\n') {
                ++m_line;
            } else if (c != ' ' && c != '\t' && c != '\r' && c != '\f' && c != '\v') {
                break;
            }
            ++m_at;
        }
        Token token;
        token.line = m_line;
        if (m_at == m_text.size()) {
            return token;
        }
        const char c = m_text[m_at];
        if (c == '(' || c == ')') {
            token.kind = c == '(' ? Token::Kind::Open : Token::Kind::Close;
            token.text = m_text.substr(m_at++, 1);
            return token;
        }
        if (c == '"') {
            // Stops at whichever comes first, a quote or a newline. There are no escapes: a
            // backslash before a quote does not keep the string open. Parentheses inside the
            // quotes are plain text.
            const std::size_t close = m_text.find_first_of("\"\n", m_at + 1);
            if (close == std::string_view::npos || m_text[close] != '"') {
                refuse(m_line, "a string that is not closed on its line");
            }
            token.kind = Token::Kind::String;
            // With the opening quote at 10 and the closing one at 15, this takes the 4 bytes from
            // 11, and reading goes on at 16.
            token.text = m_text.substr(m_at + 1, close - m_at - 1);
            m_at = close + 1;
            refuseControlBytes(token);
            return token;
        }
        // A parenthesis or quote ends a word without a space between them, so "rom(" gives the
        // word "rom" and then an Open token.
        const std::size_t end = m_text.find_first_of(" \t\r\n\f\v()\"", m_at);
        token.kind = Token::Kind::Word;
        token.text = m_text.substr(m_at, end == std::string_view::npos ? std::string_view::npos : end - m_at);
        m_at = end == std::string_view::npos ? m_text.size() : end;
        refuseControlBytes(token);
        return token;
    }

    void refuseControlBytes(const Token& token) const {
        for (const char b : token.text) {
            // The cast keeps bytes from 0x80 up, as in UTF-8 names, from counting as negative and
            // so as control bytes. A tab can only occur inside a string, as it ends a word.
            if ((static_cast<unsigned char>(b) < 0x20 && b != '\t') || b == 0x7F) {
                refuse(token.line, "a control byte in the text");
            }
        }
    }

    // The next key of the block opened by `open`, or a Close token where the block ends.
    Token key(const Token& open) {
        const Token token = next();
        if (token.kind == Token::Kind::End) {
            // Names the line of the opening parenthesis, since the end of the file would not show
            // which block was left open.
            refuse(open.line, "a block opened here is not closed before the file ends");
        }
        if (token.kind != Token::Kind::Word && token.kind != Token::Kind::Close) {
            refuse(token.line, "expected a key such as \"name\", found " + describe(token));
        }
        return token;
    }

    // A key's value: a string or word, returned, or a block, passed over (an empty text).
    Token value(const Token& keyToken) {
        const Token token = next();
        if (token.kind == Token::Kind::Open) {
            skipBlock(token);
            // The Open token is handed back so that string() can tell a block from an empty
            // string, which has the kind String.
            return token;
        }
        if (token.kind != Token::Kind::Word && token.kind != Token::Kind::String) {
            refuse(token.line, "\"" + std::string(keyToken.text) + "\" has no value");
        }
        return token;
    }

    std::string string(const Token& keyToken) {
        const Token token = value(keyToken);
        if (token.kind == Token::Kind::Open) {
            refuse(token.line, "\"" + std::string(keyToken.text) + "\" is a block, not a string");
        }
        // Checked on the view, before the text is copied. The limit holds for whatever is read
        // through string(), sizes and checksums included, but not for values passed over.
        if (token.text.size() > kMaxNameBytes) {
            refuse(token.line, "a " + std::string(keyToken.text) + " of " + std::to_string(token.text.size()) +
                                   " bytes, longer than " + std::to_string(kMaxNameBytes));
        }
        return std::string(token.text);
    }

    // Passes over the rest of a block whose "(" is `open`, however deep its blocks go, without recursing.
    void skipBlock(const Token& open) {
        // Counts the "(" already taken. For "( a ( b ) c )" the depth goes 1, 2, 1, 0. Parentheses
        // inside strings do not count, because next() returns the string as one token.
        std::size_t depth = 1;
        while (depth > 0) {
            const Token token = next();
            if (token.kind == Token::Kind::End) {
                refuse(open.line, "a block opened here is not closed before the file ends");
            }
            if (token.kind == Token::Kind::Open) {
                ++depth;
            } else if (token.kind == Token::Kind::Close) {
                --depth;
            }
        }
    }

    void header(const Token& open, ParsedDat& dat) {
        for (Token k = key(open); k.kind != Token::Kind::Close; k = key(open)) {
            if (k.text == "name") {
                // If the key is repeated, the last name stands.
                dat.name = string(k);
            } else {
                value(k);
            }
        }
    }

    Game game(const Token& open) {
        Game game;
        bool named = false;
        for (Token k = key(open); k.kind != Token::Kind::Close; k = key(open)) {
            if (k.text == "name") {
                game.name = string(k);
                // Follows the latest name, so an empty one counts as no name even after a good
                // one.
                named = !game.name.empty();
            } else if (k.text == "description") {
                game.description = string(k);
            } else if (k.text == "rom") {
                // Taken with next() because value() would pass over the block that rom() has to
                // read.
                const Token romOpen = next();
                if (romOpen.kind != Token::Kind::Open) {
                    refuse(romOpen.line, "\"rom\" is not followed by \"(\"");
                }
                game.roms.push_back(rom(romOpen));
            } else {
                value(k);
            }
        }
        // Checked after the block has ended, as the keys may come in any order.
        if (!named) {
            refuse(open.line, "a game with no name");
        }
        return game;
    }

    Rom rom(const Token& open) {
        Rom rom;
        // Needed because rom.size alone cannot tell a size that was read from one that was never
        // given.
        bool sized = false;
        for (Token k = key(open); k.kind != Token::Kind::Close; k = key(open)) {
            if (k.text == "name") {
                rom.name = string(k);
            } else if (k.text == "size") {
                const std::string text = string(k);
                if (!readSize(text, rom.size)) {
                    refuse(k.line, "size " + text + " is not a size in bytes");
                }
                sized = true;
            } else if (k.text == "crc") {
                const std::string text = string(k);
                std::uint32_t crc = 0;
                if (!readCrc(text, crc)) {
                    refuse(k.line, "crc " + text + " is not 8 hex digits");
                }
                // Set only when the key is present. A rom without it keeps an empty crc32, and the
                // catalog then leaves it out of its lookup by size and CRC.
                rom.crc32 = crc;
            } else if (k.text == "md5") {
                digest(k, rom.md5);
            } else if (k.text == "sha1") {
                digest(k, rom.sha1);
            } else if (k.text == "sha256") {
                // "flags" and "status" fill the same field, so where both appear the later one
                // stands.
                digest(k, rom.sha256);
            } else if (k.text == "flags" || k.text == "status") {
                const std::string text = string(k);
                if (!readStatus(text, rom.status)) {
                    refuse(k.line, std::string(k.text) + " " + text + " is none of good, verified, baddump and nodump");
                }
            } else {
                value(k);
            }
        }
        if (rom.name.empty()) {
            refuse(open.line, "a rom with no name");
        }
        if (!sized) {
            refuse(open.line, "the rom \"" + rom.name + "\" has no size");
        }
        return rom;
    }

    // N comes from the field, so the length to expect follows its type: the 20 bytes of a SHA-1
    // need 40 hex digits. `out` is set only once the whole text has been read, so an absent key
    // leaves it empty.
    template <std::size_t N>
    void digest(const Token& k, std::optional<std::array<std::uint8_t, N>>& out) {
        const std::string text = string(k);
        std::array<std::uint8_t, N> bytes{};
        if (!readHex(text, bytes)) {
            refuse(k.line, std::string(k.text) + " " + text + " is not " + std::to_string(2 * N) + " hex digits");
        }
        out = bytes;
    }

    std::string_view m_text;
    const std::filesystem::path& m_path;
    std::size_t m_at = 0;
    // Lines count from 1; read() passes 0 for an empty file, where there is no line to name.
    std::size_t m_line = 1;
};

}  // namespace

ParsedDat parseClrmamepro(std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // A UTF-8 byte order mark would otherwise become part of the first word, and "clrmamepro"
    // would not be recognised. The tokens are views into `bytes`, but string() copies what it
    // returns.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    return Reader(text, path).read();
}

}  // namespace tolvane::engine::dat
