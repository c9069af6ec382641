/*
 * Holds the games of loaded DATs in one list and answers lookups by size, by size and CRC-32, or
 * by SHA-1. A load turns a path into a list of files, parses them into pairs of source and games,
 * and hands the pairs to add(), which builds a new index before it changes the catalog. The index
 * stores positions in the game list, and lookUp() turns them into pointers to games and roms.
 * Those pointers lead into the list itself, so callers must not keep them across a later load,
 * which may move it.
 */
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

#include "engine/dat/Dat.h"
#include "engine/dat/DatText.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"

namespace tolvane::engine::dat {

// Arrays of (key, game, rom) sorted by key: a lookup is two binary searches, and entries with one key stay in load
// order.
struct Catalog::Index {
    // Positions rather than pointers, because the index is built before the new games reach their
    // final addresses. 32 bits are enough since add() refuses larger counts.
    struct Place {
        std::uint32_t game = 0;
        std::uint32_t rom = 0;
    };
    struct SizeCrc {
        std::uint64_t size = 0;
        std::uint32_t crc = 0;
        Place place;
        // Pairs compare by size first, then CRC: (100, 9) sorts before (200, 1).
        std::pair<std::uint64_t, std::uint32_t> key() const { return {size, crc}; }
    };
    struct Sha1 {
        std::array<std::uint8_t, 20> sha1{};
        Place place;
        const std::array<std::uint8_t, 20>& key() const { return sha1; }
    };
    struct Size {
        std::uint64_t size = 0;
        Place place;
        std::uint64_t key() const { return size; }
    };
    // A rom is listed here only if its DAT gives a CRC, and in bySha1 only if it gives a SHA-1;
    // bySize lists every rom.
    std::vector<SizeCrc> bySizeAndCrc;
    std::vector<Sha1> bySha1;
    std::vector<Size> bySize;
    bool anySha256 = false;
};

namespace {

[[noreturn]] void refuse(const std::filesystem::path& path, const std::string& what) {
    throw EngineError(datProblem(path, 0, what), EngineError::Kind::General, EngineError::Changes::None);
}

std::vector<std::uint8_t> readDatFile(const File& file) {
    const std::int64_t size = file.size();
    // Checked before the buffer is allocated, so an oversized file costs no memory. The cast also
    // turns a negative size into a huge one, which is refused.
    if (static_cast<std::uint64_t>(size) > kMaxDatBytes) {
        refuse(file.path(), "a file of " + std::to_string(size) + " bytes, more than the " +
                                std::to_string(kMaxDatBytes >> 20) + " MiB a DAT is read to");
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    file.readExactlyAt(0, bytes);
    return bytes;
}

std::vector<LoadedDat> readBytes(std::span<const std::uint8_t> bytes, const std::filesystem::path& name) {
    // The zip test comes first, so the limit below applies to plain DAT text and not to the
    // archive's own size.
    if (looksLikeZip(bytes)) {
        return readZipBytes(bytes, name);
    }
    if (bytes.size() > kMaxDatBytes) {
        refuse(name, "more than the " + std::to_string(kMaxDatBytes >> 20) + " MiB a DAT is read to");
    }
    std::vector<std::uint8_t> text(bytes.begin(), bytes.end());
    ParsedDat dat = parseDat(text, name);
    std::vector<LoadedDat> dats;
    dats.emplace_back(DatSource{name, std::move(dat.name)}, std::move(dat.games));
    return dats;
}

std::vector<LoadedDat> readFile(const File& file) {
    std::uint8_t start[4] = {};
    // A file shorter than four bytes cannot fill `start` and goes on to the text parser.
    if (file.readAt(0, start) == sizeof start && looksLikeZip(start)) {
        return readZipFile(file.path());
    }
    std::vector<std::uint8_t> bytes = readDatFile(file);
    ParsedDat dat = parseDat(bytes, file.path());
    std::vector<LoadedDat> dats;
    dats.emplace_back(DatSource{file.path(), std::move(dat.name)}, std::move(dat.games));
    return dats;
}

bool datOrZipName(const std::filesystem::path& name) {
    std::string extension = name.extension().string();
    // Lowers ASCII letters only, whatever the locale, so ".ZIP" matches ".zip". load() applies
    // this test to a folder's entries, not to a file named directly.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return datName(name) || extension == ".zip";
}

template <typename Entry>
void sortByKey(std::vector<Entry>& entries) {
    // Stable: entries are made in load order, which one key's entries keep.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key() < b.key(); });
}

// Needs `entries` sorted by key. With keys 3, 5, 5, 8 and key 5, `from` is position 1 and `to` is
// position 3, giving two refs; for key 6 both are position 3 and the result is empty.
template <typename Entry, typename Key>
std::vector<RomRef> lookUp(const std::vector<Entry>& entries, const Key& key, const std::vector<Game>& games) {
    const auto from =
        std::partition_point(entries.begin(), entries.end(), [&](const Entry& e) { return e.key() < key; });
    const auto to = std::partition_point(from, entries.end(), [&](const Entry& e) { return !(key < e.key()); });
    std::vector<RomRef> refs;
    refs.reserve(static_cast<std::size_t>(to - from));
    for (auto at = from; at != to; ++at) {
        const Game& game = games[at->place.game];
        refs.push_back({&game, &game.roms[at->place.rom]});
    }
    return refs;
}

}  // namespace

std::span<const DatSource> Catalog::dats() const {
    return dats_;
}

std::span<const Game> Catalog::games() const {
    return games_;
}

bool Catalog::empty() const {
    return games_.empty();
}

std::vector<RomRef> Catalog::bySizeAndCrc(std::uint64_t size, std::uint32_t crc32) const {
    // There is no index until the first add(), so a lookup before then finds nothing.
    if (!index_) {
        return {};
    }
    return lookUp(index_->bySizeAndCrc, std::pair{size, crc32}, games_);
}

std::vector<RomRef> Catalog::bySha1(const std::array<std::uint8_t, 20>& sha1) const {
    if (!index_) {
        return {};
    }
    return lookUp(index_->bySha1, sha1, games_);
}

std::vector<RomRef> Catalog::bySize(std::uint64_t size) const {
    if (!index_) {
        return {};
    }
    return lookUp(index_->bySize, size, games_);
}

bool Catalog::anySha256() const {
    return index_ && index_->anySha256;
}

// Loads a file, or the matching files directly inside a folder. The files are parsed before add()
// is called, so one bad file refuses the whole folder and the catalog stays as it was.
void Catalog::load(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    // A missing path may also set `error`; it is let through here to get the plainer message
    // below.
    if (error && error != std::errc::no_such_file_or_directory) {
        refuse(path, "cannot be looked at: " + error.message());
    }
    if (!std::filesystem::exists(status)) {
        refuse(path, "no such file or folder");
    }
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(status)) {
        std::filesystem::directory_iterator entry(path, error);
        for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
            // Kept apart from `error`, so that an entry whose type cannot be read is skipped
            // instead of ending the loop as a folder failure.
            std::error_code typeError;
            if (entry->is_regular_file(typeError) && datOrZipName(entry->path().filename())) {
                files.push_back(entry->path());
            }
        }
        // A failed increment also ends the loop, so only this check tells a broken listing from a
        // complete one.
        if (error) {
            refuse(path, "the folder cannot be read: " + error.message());
        }
        // The order of a folder's entries is the file system's; names give every run the same order.
        std::sort(files.begin(), files.end());
    } else {
        files.push_back(path);
    }
    std::vector<LoadedDat> loaded;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ids;
    for (const std::filesystem::path& name : files) {
        const File file = File::openForReading(name);
        const FileId id = file.id();
        // Device and inode identify the file itself, so a second name or link to it is not loaded
        // again, whether it was met in an earlier load (files_) or in this one (ids).
        const std::pair key{id.device, id.inode};
        if (std::find(files_.begin(), files_.end(), key) != files_.end() ||
            std::find(ids.begin(), ids.end(), key) != ids.end()) {
            continue;
        }
        std::vector<LoadedDat> dats = readFile(file);
        ids.push_back(key);
        std::move(dats.begin(), dats.end(), std::back_inserter(loaded));
    }
    add(std::move(loaded));
    // Recorded only after add() has succeeded; otherwise a refused load would make the next try
    // skip these files.
    files_.insert(files_.end(), ids.begin(), ids.end());
}

// Bytes have no device and inode to compare, so loading the same bytes twice adds their games
// twice.
void Catalog::loadBytes(std::span<const std::uint8_t> bytes, const std::filesystem::path& name) {
    add(readBytes(bytes, name));
}

void Catalog::add(std::vector<std::pair<DatSource, std::vector<Game>>>&& loaded) {
    // Everything that can fail comes first, the new index built over the games as they will stand, so that a
    // refusal or a failed allocation leaves the catalog as it was; the games themselves are moved, never copied.
    std::size_t gameCount = games_.size();
    for (const auto& [source, games] : loaded) {
        gameCount += games.size();
        for (const Game& game : games) {
            if (game.roms.size() > std::numeric_limits<std::uint32_t>::max()) {
                refuse(source.path, "more files in one game than can be indexed");
            }
        }
        if (gameCount > std::numeric_limits<std::uint32_t>::max()) {
            refuse(source.path, "more games than can be indexed");
        }
    }
    auto index = std::make_shared<Index>();
    // The position the game will have in games_. With 3 games held and DATs of 2 and 1 games
    // loaded, the new ones get 3, 4 and 5. This holds only while the indexing and the moving loops
    // go through `loaded` in the same order.
    std::size_t g = 0;
    const auto indexGame = [&](const Game& game) {
        for (std::size_t r = 0; r < game.roms.size(); ++r) {
            const Rom& rom = game.roms[r];
            const Index::Place place{static_cast<std::uint32_t>(g), static_cast<std::uint32_t>(r)};
            index->bySize.push_back({rom.size, place});
            if (rom.crc32) {
                index->bySizeAndCrc.push_back({rom.size, *rom.crc32, place});
            }
            if (rom.sha1) {
                index->bySha1.push_back({*rom.sha1, place});
            }
            index->anySha256 = index->anySha256 || rom.sha256.has_value();
        }
        ++g;
    };
    std::for_each(games_.begin(), games_.end(), indexGame);
    for (const auto& [source, games] : loaded) {
        std::for_each(games.begin(), games.end(), indexGame);
    }
    sortByKey(index->bySize);
    sortByKey(index->bySizeAndCrc);
    sortByKey(index->bySha1);
    // Room is made before the first move, so the push_backs below need no allocation that could
    // fail halfway.
    dats_.reserve(dats_.size() + loaded.size());
    games_.reserve(gameCount);

    for (auto& [source, games] : loaded) {
        for (Game& game : games) {
            // The source is pushed after its games, so the present size is the position it will
            // take: with 2 DATs held, its games get 2.
            game.dat = dats_.size();
            games_.push_back(std::move(game));
        }
        dats_.push_back(std::move(source));
    }
    // Swapped in last, when the positions it holds are valid in games_.
    index_ = std::move(index);
}

// Tries XDG_DATA_HOME, then HOME, then the user's passwd entry. Returns an empty path if none
// gives a folder, and does not check that the folder exists.
std::filesystem::path defaultDatFolder() {
    // The XDG base directory rules ignore a relative XDG_DATA_HOME.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
        return std::filesystem::path(data) / "tolvane" / "dats";
    }
    std::filesystem::path home;
    if (const char* env = std::getenv("HOME"); env != nullptr && env[0] != '\0') {
        home = env;
    } else if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr) {
        home = user->pw_dir;
    }
    if (home.empty()) {
        return {};
    }
    return home / ".local" / "share" / "tolvane" / "dats";
}

}  // namespace tolvane::engine::dat
