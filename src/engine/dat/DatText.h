#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/dat/Dat.h"

namespace tolvane::engine::dat {

// One DAT file as read, before its games join a catalog.
struct ParsedDat {
    std::string name;  // the header's name, or empty
    std::vector<Game> games;
};

// A DAT read from a file or a zip's member: where it came from, and its games.
using LoadedDat = std::pair<DatSource, std::vector<Game>>;

// The most bytes one DAT may hold, read from a file or inflated from a zip: the largest published DATs are tens of
// MB, and the parsed tree takes a few times the text.
inline constexpr std::uint64_t kMaxDatBytes = 512ULL << 20;
// The most bytes inflated from one zip archive, its DATs together.
inline constexpr std::uint64_t kMaxZipBytes = 1024ULL << 20;
// The longest name or description taken from a DAT: names are file and folder names.
inline constexpr std::size_t kMaxNameBytes = 4096;

// A DAT's text, Logiqx XML or clrmamepro text, told by its first characters. `path` names it in messages. The XML
// is parsed in place: `bytes` is left overwritten.
ParsedDat parseDat(std::span<std::uint8_t> bytes, const std::filesystem::path& path);
ParsedDat parseLogiqx(std::span<std::uint8_t> bytes, const std::filesystem::path& path);
ParsedDat parseClrmamepro(std::span<const std::uint8_t> bytes, const std::filesystem::path& path);

// Whether `start`, a file's first bytes, begins a zip archive.
bool looksLikeZip(std::span<const std::uint8_t> start);
// The DATs of a zip archive, each member named .dat or .xml, as the file at `path` or as `bytes` named `path`. A
// member's claimed size is held to the caps before anything is inflated, and what is inflated to its claim.
std::vector<LoadedDat> readZipFile(const std::filesystem::path& path);
std::vector<LoadedDat> readZipBytes(std::span<const std::uint8_t> bytes, const std::filesystem::path& path);
// Whether a file or member named `name` is taken for a DAT: .dat or .xml, in any case.
bool datName(const std::filesystem::path& name);

// The message for what line `line` (from 1; 0 when none is known) of the DAT at `path` holds that cannot be read.
std::string datProblem(const std::filesystem::path& path, std::size_t line, const std::string& what);

// The fields both forms give as text, read strictly; each returns false where the text is not what it should be.
bool readSize(std::string_view text, std::uint64_t& size);
bool readHex(std::string_view text, std::span<std::uint8_t> out);
bool readCrc(std::string_view text, std::uint32_t& crc);
// A rom's status word ("baddump", "nodump", "verified", "good"); false for any other.
bool readStatus(std::string_view text, DumpStatus& status);

// Refuses, naming the line of the second, a game whose name an earlier game of the same DAT has. `lines` gives each
// game's line, in the order of `games`.
void refuseDuplicateGames(const std::vector<Game>& games, const std::vector<std::size_t>& lines,
                          const std::filesystem::path& path);

}  // namespace tolvane::engine::dat
