#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/dat/Dat.h"
#include "engine/identify/Digests.h"
#include "engine/io/ProgressObserver.h"
#include "engine/ops/SectorCheck.h"

namespace tolvane::engine::identification {

enum class Verdict {
    Matched,  // every file of a game, each as the DAT lists it
    Part,     // a file (or files) of a game as the DAT lists it, the game's other files not in the image
    Closest,  // no game matched whole: the one nearest, with what differs
    Unknown,  // nothing of any DAT's games
};

// One file of the image held against one file of the game.
struct FileMatch {
    std::string name;  // the image's own: a track file's name, the image's, or "track N" of a CHD or a split BIN
    std::optional<Digests> digests;  // nothing where the game lists a file that the image does not hold
    const dat::Rom* rom = nullptr;   // the game's file it is held against; nullptr: none
    bool matches = false;
};

struct Identification {
    std::filesystem::path image;
    std::string kind;     // the image layer's name for it ("BIN", "CHD", "CUE", "ECM")
    std::string read;     // how its files were read: "the BIN whole", "the BIN split by the game's tracks", ...
    bool merged = false;  // a file of the whole disc read as the game's track files one after another
    Verdict verdict = Verdict::Unknown;
    const dat::Game* game = nullptr;
    std::vector<FileMatch> files;    // the game's disc files in its order, then the image's that none stands for
    std::optional<FileMatch> sheet;  // a CUE sheet's own bytes, against the game's sheet where it lists one
    std::vector<std::string> notes;
    std::optional<SectorScan> sectors;  // where the codes were checked: a disc of raw sectors
    std::string error;                  // where the image could not be read, and nothing else is set

    // "track 1 differs, tracks 2-11 match", for an image held against the closest game.
    std::string differences() const;
};

struct IdentifyOptions {
    bool sectors = false;  // check every raw sector's EDC/ECC in the same read
};

// The images of a folder and its subfolders: each file the image layer reads as a disc (a CUE sheet, CHD, ECM image,
// or a plain file of whole 2048- or 2352-byte sectors), a sheet's track files left to the sheet, in path order.
std::vector<std::filesystem::path> imagesIn(const std::filesystem::path& folder);

// Holds images against the games of a catalog.
class Identifier {
public:
    explicit Identifier(const dat::Catalog& catalog);

    // Each image hashed in one read of it (several images at once, the blocks of one spread over the cores). An image
    // that cannot be read gets its error; a stop request ends the run with an EngineError of kind Stopped. `progress`
    // sees a thousand steps per image.
    std::vector<Identification> identify(std::span<const std::filesystem::path> images, const IdentifyOptions& options,
                                         ProgressObserver& progress) const;

    static constexpr std::int64_t kStepsPerImage = 1000;

    // The games of two disc files or more whose files add up to `size`: what a merged BIN of that size can be split
    // as, in load order.
    std::vector<const dat::Game*> mergedOfSize(std::uint64_t size) const;
    // The first of them whose files, one after another, have this CRC-32: every file lists one, and the CRC-32 of
    // their merge is worked out from theirs. nullptr where none has.
    const dat::Game* mergedWithSizeAndCrc(std::uint64_t size, std::uint32_t crc32) const;

private:
    struct Reading;
    struct Prepared;
    Identification identifyOne(const std::filesystem::path& image, const IdentifyOptions& options, unsigned helpers,
                               const std::function<bool(std::int64_t steps)>& advanced) const;
    void match(const Prepared& prepared, const std::vector<Digests>& hashes, Identification& result) const;

    const dat::Catalog& m_catalog;
    // The games of two files or more on the disc, by the sum of those files' sizes: what a merged BIN can be split by.
    std::vector<std::pair<std::uint64_t, const dat::Game*>> m_byDiscSize;
};

// The game's files that make its disc: all but a CUE sheet.
bool isSheetName(const std::string& name);
std::vector<const dat::Rom*> discFiles(const dat::Game& game);

// The dump a file of this size and CRC-32 is, as the DATs list it: the first file with both, a CUE sheet aside (a
// patch's source or target is a disc's bytes). Nothing where no DAT lists it.
std::optional<dat::RomRef> dumpWithSizeAndCrc(const dat::Catalog& catalog, std::uint64_t size, std::uint32_t crc32);

}  // namespace tolvane::engine::identification
