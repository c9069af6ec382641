// Logiqx XML DATs through pugixml. pugixml decodes the predefined entities and character references and expands no
// entity a DTD declares, so a document that declares its own is refused: its names would hold the references
// unexpanded, and expanding them is what a billion-laughs document counts on.

#include <algorithm>
#include <cstring>
#include <pugixml.hpp>
#include <string_view>
#include <vector>

#include "engine/dat/DatText.h"
#include "engine/io/Error.h"

namespace tolvane::engine::dat {

namespace {

// Line numbers of the document's nodes, from where its line ends were before the parse overwrote the text.
class LineCounter {
public:
    // The offsets are stored in rising order, which the binary search in lineAt relies on.
    explicit LineCounter(std::string_view text) {
        for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
            m_ends.push_back(at);
        }
    }

    std::size_t lineAt(std::ptrdiff_t offset) const {
        const std::size_t at = offset < 0 ? 0 : static_cast<std::size_t>(offset);
        return 1 + static_cast<std::size_t>(std::lower_bound(m_ends.begin(), m_ends.end(), at) - m_ends.begin());
    }

private:
    std::vector<std::size_t> m_ends;
};

// Reads one DAT: the constructor records the line ends, then read() parses the same bytes and
// walks the tree. Any problem leaves through refuse() as an exception, so a half-read DAT is never
// returned.
class Reader {
public:
    // This must run before read() is given the same bytes, since the scan for line ends needs the
    // text as it was. The path is kept by reference and has to outlive the reader.
    Reader(std::span<const std::uint8_t> bytes, const std::filesystem::path& path)
        : m_path(path), m_lines({reinterpret_cast<const char*>(bytes.data()), bytes.size()}) {}

    [[noreturn]] void refuse(std::size_t line, const std::string& what) const {
        throw EngineError(datProblem(m_path, line, what), EngineError::Kind::General, EngineError::Changes::None);
    }

    // Works for an absent node as well: its offset is negative, so the line comes out as 1.
    std::size_t lineOf(const pugi::xml_node& node) const { return m_lines.lineAt(node.offset_debug()); }

    // Returns a copy because pugixml's values point into the parsed buffer and tree, while the
    // games outlive both. The limit counts bytes after entities are decoded, and `what` names the
    // field in the message.
    std::string text(std::string_view value, std::size_t line, const char* what) const {
        if (value.size() > kMaxNameBytes) {
            refuse(line, std::string("a ") + what + " of " + std::to_string(value.size()) + " bytes, longer than " +
                             std::to_string(kMaxNameBytes));
        }
        return std::string(value);
    }

    Rom rom(const pugi::xml_node& node) {
        const std::size_t line = lineOf(node);
        Rom rom;
        const pugi::xml_attribute name = node.attribute("name");
        // pugixml gives an empty string for a missing attribute, so the attribute itself is tested
        // as well; a missing name and name="" are refused alike.
        if (!name || *name.value() == '\0') {
            refuse(line, "a <rom> with no name");
        }
        rom.name = text(name.value(), line, "rom name");
        const pugi::xml_attribute size = node.attribute("size");
        if (!size) {
            refuse(line, "the rom \"" + rom.name + "\" has no size");
        }
        // An attribute that is present but empty gets past the test above and is refused here,
        // because readSize takes no empty text.
        if (!readSize(size.value(), rom.size)) {
            refuse(line, "the rom \"" + rom.name + "\" has size=\"" + shown(size.value()) +
                             "\", which is not a size in bytes");
        }
        // A missing crc and crc="" both read as empty here and leave the checksum unset, while
        // text that is there but malformed refuses the whole DAT.
        if (const std::string_view crc = node.attribute("crc").value(); !crc.empty()) {
            std::uint32_t value = 0;
            if (!readCrc(crc, value)) {
                refuse(line, badHex(rom.name, "crc", crc, 8));
            }
            rom.crc32 = value;
        }
        digest(node, "md5", rom.name, line, rom.md5);
        digest(node, "sha1", rom.name, line, rom.sha1);
        digest(node, "sha256", rom.name, line, rom.sha256);
        // Without the attribute the rom keeps the default, Listed, which is also what "good"
        // gives.
        if (const pugi::xml_attribute status = node.attribute("status")) {
            if (!readStatus(status.value(), rom.status)) {
                refuse(line, "the rom \"" + rom.name + "\" has status=\"" + shown(status.value()) +
                                 "\", which is none of good, verified, baddump and nodump");
            }
        }
        return rom;
    }

    // `bytes` must be the buffer the reader was built on, or the reported lines would belong to
    // another text. The tree points into that buffer and dies with `document` on return, so what
    // goes into the result is copied out first.
    ParsedDat read(std::span<std::uint8_t> bytes) {
        pugi::xml_document document;
        // The default options drop the DOCTYPE node. parse_doctype keeps it in the tree, and
        // without it the search for entity declarations below would find nothing.
        const pugi::xml_parse_result result =
            document.load_buffer_inplace(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_doctype);
        if (!result) {
            refuse(m_lines.lineAt(result.offset), std::string("not well-formed XML: ") + result.description());
        }
        for (const pugi::xml_node& node : document.children()) {
            if (node.type() == pugi::node_doctype && std::strstr(node.value(), "<!ENTITY") != nullptr) {
                refuse(lineOf(node), "the document declares entities of its own, which are not expanded");
            }
        }
        const pugi::xml_node root = document.document_element();
        const std::string_view rootName = root.name();
        if (rootName != "datafile" && rootName != "mame") {
            refuse(lineOf(root), "XML, but not a DAT file: its root is <" + shown(rootName) + ">, not <datafile>");
        }
        ParsedDat dat;
        // A DAT with no header, or a header with no name, gives an empty name: pugixml passes an
        // absent node along and ends in an empty string.
        dat.name = text(root.child("header").child_value("name"), lineOf(root.child("header")), "header name");
        std::vector<std::size_t> lines;
        for (const pugi::xml_node& node : root.children()) {
            const std::string_view kind = node.name();
            // The type is tested along with the name because a processing instruction has a name
            // too. Other children of the root, the header among them, are passed over without
            // complaint.
            if (node.type() != pugi::node_element || (kind != "game" && kind != "machine")) {
                continue;
            }
            const std::size_t line = lineOf(node);
            Game game;
            const pugi::xml_attribute name = node.attribute("name");
            if (!name || *name.value() == '\0') {
                refuse(line, "a <" + std::string(kind) + "> with no name");
            }
            game.name = text(name.value(), line, "game name");
            game.description = text(node.child_value("description"), line, "description");
            for (const pugi::xml_node& rom : node.children("rom")) {
                // The loop variable hides the method of the same name, hence `this->`.
                game.roms.push_back(this->rom(rom));
            }
            dat.games.push_back(std::move(game));
            // Pushed in step with the game, so that lines[i] is the line of games[i], as
            // refuseDuplicateGames expects.
            lines.push_back(line);
        }
        refuseDuplicateGames(dat.games, lines, m_path);
        return dat;
    }

private:
    // Keeps a message short whatever the file holds: a value of 200 bytes is shown as its first 80
    // and "...", one of exactly 80 in full.
    static std::string shown(std::string_view value) {
        constexpr std::size_t kShown = 80;
        return value.size() > kShown ? std::string(value.substr(0, kShown)) + "..." : std::string(value);
    }

    static std::string badHex(const std::string& rom, const char* field, std::string_view value, std::size_t digits) {
        return "the rom \"" + rom + "\" has " + field + "=\"" + shown(value) + "\", which is not " +
               std::to_string(digits) + " hex digits";
    }

    // N is deduced from the field's array, which sets the length asked for: md5 has 16 bytes and
    // so needs 32 hex digits, sha1 40 and sha256 64. An absent or empty attribute leaves `out`
    // unset.
    template <std::size_t N>
    void digest(const pugi::xml_node& node, const char* field, const std::string& rom, std::size_t line,
                std::optional<std::array<std::uint8_t, N>>& out) const {
        const std::string_view value = node.attribute(field).value();
        if (value.empty()) {
            return;
        }
        std::array<std::uint8_t, N> bytes{};
        if (!readHex(value, bytes)) {
            refuse(line, badHex(rom, field, value, 2 * N));
        }
        out = bytes;
    }

    const std::filesystem::path& m_path;
    LineCounter m_lines;
};

}  // namespace

// The temporary Reader lives until read() has returned, so its reference to `path` stays good
// throughout, and its constructor has scanned the text before read() overwrites it.
ParsedDat parseLogiqx(std::span<std::uint8_t> bytes, const std::filesystem::path& path) {
    return Reader(bytes, path).read(bytes);
}

}  // namespace tolvane::engine::dat
