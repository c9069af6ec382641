#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::engine::dat {

// What a DAT says of a dump it lists.
enum class DumpStatus {
    Listed,    // no status given: a dump as the group lists it
    Verified,  // status="verified"
    BadDump,   // status="baddump": known not to be a good dump
    NoDump,    // status="nodump": no checksums are known
};

// One file of a game, as a DAT lists it. A checksum the DAT does not give is empty.
struct Rom {
    std::string name;  // the file's name in the set ("Game (USA) (Track 01).bin"), entities decoded
    std::uint64_t size = 0;
    std::optional<std::uint32_t> crc32;
    std::optional<std::array<std::uint8_t, 16>> md5;
    std::optional<std::array<std::uint8_t, 20>> sha1;
    std::optional<std::array<std::uint8_t, 32>> sha256;
    DumpStatus status = DumpStatus::Listed;
};

// One game (or machine) of a DAT: a dump and the files it is made of, in the DAT's order.
struct Game {
    std::string name;         // "Game (USA) (Rev 1)"
    std::string description;  // as the DAT gives it; may be empty
    std::vector<Rom> roms;
    std::size_t dat = 0;  // index into Catalog::dats() of the DAT that lists it
};

// A file of a game, as the indexes hand it out.
struct RomRef {
    const Game* game = nullptr;
    const Rom* rom = nullptr;
};

// Where a DAT came from and what its header calls it.
struct DatSource {
    std::filesystem::path path;  // the file, or "archive.zip/inner.dat" for a DAT inside a zip
    std::string name;            // the header's name ("Sony - PlayStation"), or empty
};

// Every game of the DATs a run loaded, indexed by what a hash of a file can be looked up by.
class Catalog {
public:
    std::span<const DatSource> dats() const;
    std::span<const Game> games() const;
    bool empty() const;

    // The files of every game with this size and CRC-32, in load order.
    std::vector<RomRef> bySizeAndCrc(std::uint64_t size, std::uint32_t crc32) const;
    // The files of every game with this SHA-1.
    std::vector<RomRef> bySha1(const std::array<std::uint8_t, 20>& sha1) const;
    // The files of every game with this size: what a file that matches no checksum is held against.
    std::vector<RomRef> bySize(std::uint64_t size) const;
    // Whether any file lists a SHA-256, so that a run hashes it too.
    bool anySha256() const;

    // Loading: the DATs of one file (.dat or .xml, Logiqx XML or clrmamepro text, told by content), of a .zip
    // (each member that is a DAT), or of a folder (each such file in it, not descending). Refuses, with an
    // EngineError naming the file (and line where there is one), what cannot be read as a DAT.
    // Loading a file that is already loaded (however the path is spelled, or from a folder loaded before) adds
    // nothing. A load that is refused leaves the catalog as it was.
    void load(const std::filesystem::path& path);
    // The DATs of `bytes` held in memory, a DAT or a .zip told by content, named `name` in messages and in dats().
    void loadBytes(std::span<const std::uint8_t> bytes, const std::filesystem::path& name);

private:
    struct Index;
    void add(std::vector<std::pair<DatSource, std::vector<Game>>>&& loaded);
    std::vector<DatSource> dats_;
    std::vector<Game> games_;
    std::shared_ptr<const Index> index_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> files_;  // device and inode of each file loaded
};

// Where DATs are kept when a run names none: $XDG_DATA_HOME/tolvane/dats, or ~/.local/share/tolvane/dats.
std::filesystem::path defaultDatFolder();

}  // namespace tolvane::engine::dat
