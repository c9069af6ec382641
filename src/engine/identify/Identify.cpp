/*
 * Identifies disc images against the games of a DAT catalog. identify() handles each image as a
 * task and keeps an ordinary failure as that image's result, while a refused progress report ends
 * the whole run. Per image, identifyOne() lays out one or more readings of the disc as a list of
 * files, has their stretches hashed, and passes the digests to match(), which scores catalog games
 * against each reading and fills the result. Readings refer to stretches by index, so equal
 * stretches are hashed once. differences() then words the file list match() built. The folder
 * search and the size-and-CRC lookups work apart from that path.
 */
#include "engine/identify/Identify.h"

#include <algorithm>
#include <mutex>
#include <numeric>
#include <set>
#include <tuple>

#include "engine/cd/Sector.h"
#include "engine/chd/ChdImage.h"
#include "engine/cue/CueImage.h"
#include "engine/delta/Crc32.h"
#include "engine/identify/DiscHashes.h"
#include "engine/image/Images.h"
#include "engine/io/CueSheet.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/ImageReader.h"
#include "engine/io/WorkerPool.h"

namespace tolvane::engine::identification {

namespace {

// A CUE sheet is text of a few KiB; one larger than this is hashed as no DAT's sheet could be.
constexpr std::int64_t kLargestSheet = std::int64_t{1} << 20;
// Games of one size that a file matching no checksum is held against, and games a merged BIN is split by.
constexpr std::size_t kMostBySize = 64;
constexpr std::size_t kMostSplits = 16;
// Threads beside the caller's for one image's hashes: its block has a handful of hashes and code checks.
constexpr unsigned kMostHelpersPerImage = 7;
// 512 sectors of 2352 bytes are about 1.2 MB a block, against about 4.2 MB for the default 1792;
// the smaller block counts because every image being hashed at that moment holds blocks of its
// own.
constexpr std::size_t kBlockSectorsAmongMany = 512;
// Threads beside a lane's reader for its hashes, where a sheet's track files are read at once.
constexpr unsigned kHelpersPerLane = 2;

std::string lowered(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char gives for bytes above 127 where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string quotedName(const std::string& name) {
    return "\"" + name + "\"";
}

// True when the size and every checksum the DAT lists agree. A checksum the DAT leaves out is not
// held against the file, so one entry may be decided by CRC32 alone and another by all four.
bool matches(const dat::Rom& rom, const Digests& digests) {
    if (rom.status == dat::DumpStatus::NoDump || rom.size != digests.size) {
        return false;
    }
    // Without this, an entry that lists no checksum would pass every test below and match any file
    // of its size.
    if (!rom.crc32 && !rom.md5 && !rom.sha1 && !rom.sha256) {
        return false;
    }
    // A listed SHA-256 that was not computed counts as a mismatch. That is why the callers ask for
    // SHA-256 whenever the catalog holds any.
    return (!rom.crc32 || *rom.crc32 == digests.crc32) && (!rom.md5 || *rom.md5 == digests.md5) &&
           (!rom.sha1 || *rom.sha1 == digests.sha1) &&
           (!rom.sha256 || (digests.sha256 && *rom.sha256 == *digests.sha256));
}

const dat::Rom* sheetFile(const dat::Game& game) {
    for (const dat::Rom& rom : game.roms) {
        if (isSheetName(rom.name)) {
            return &rom;
        }
    }
    return nullptr;
}

// A plain file that can be a disc: whole sectors of either size.
bool looksLikeDisc(std::int64_t size) {
    // For example 4096 is two sectors of 2048 bytes and 4704 is two of 2352. Zero is ruled out
    // first, since it is a multiple of both.
    return size > 0 && (size % 2048 == 0 || size % static_cast<std::int64_t>(cd::kSectorSize) == 0);
}

// How well a reading of an image fits a game, best last when sorted.
struct Fit {
    bool whole = false;  // every file of each side matched
    bool part = false;   // every file of the image matched, the game has more
    std::size_t matched = 0;
    std::size_t sameSize = 0;   // files held against each other by position whose sizes agree
    std::int64_t countGap = 0;  // minus the difference in file counts

    // Compared field by field from the left, so a later field only breaks ties. A reading that is
    // part of a game with 1 file matched outranks one with 20 matched that is neither whole nor
    // part.
    auto key() const { return std::make_tuple(whole, part, matched, sameSize, countGap); }
};

// The stretches (none overlapping another, each starting on a whole sector where codes are checked) hashed at once on
// the shared pool, each read on its own with its hashes spread over a few threads; the codes of their sectors taken
// in the disc's order.
DiscHashes hashLanes(const ImageReader& reader, const std::vector<Stretch>& stretches, HashOptions options,
                     std::int64_t size, const std::function<bool(std::int64_t)>& advanced) {
    options.helpers = kHelpersPerLane;
    // Positions into the stretches, sorted by start. Lanes are numbered by their place in this
    // order, and order[index] leads back to the caller's numbering.
    std::vector<std::size_t> order(stretches.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return stretches[a].start < stretches[b].start; });
    // Each task writes only its own element, so the results need no lock; the progress counters
    // below are shared and do.
    std::vector<DiscHashes> lanes(stretches.size());
    std::vector<std::int64_t> done(stretches.size(), 0);
    std::int64_t total = 0;
    std::mutex turn;
    WorkerPool::shared().run(order.size(), [&](std::size_t index, unsigned) {
        const std::size_t s = order[index];
        lanes[index] = hashDisc(reader, std::span(&stretches[s], 1), options, [&](std::int64_t bytes) {
            const std::lock_guard lock(turn);
            // hashDisc reports the running total of its own lane, so only the growth since that
            // lane's last report is added. A lane reporting 100 and then 250 bytes adds 100 and
            // then 150.
            total += bytes - done[index];
            done[index] = bytes;
            // Bytes are scaled to the image's share of steps: with half of the size read, half of
            // kStepsPerImage is reported. An empty disc reports 0 instead of dividing by zero.
            return advanced(size > 0 ? total * Identifier::kStepsPerImage / size : 0);
        });
    });
    DiscHashes hashes;
    hashes.stretches.resize(stretches.size());
    if (options.sectors) {
        hashes.sectors.emplace();
    }
    for (std::size_t index = 0; index < order.size(); ++index) {
        // Digests go back to the position the caller asked for, while the sector scans are added
        // in order of start, as the loop runs over the sorted lanes.
        hashes.stretches[order[index]] = lanes[index].stretches[0];
        if (hashes.sectors && lanes[index].sectors) {
            hashes.sectors->add(*lanes[index].sectors);
        }
    }
    return hashes;
}

}  // namespace

bool isSheetName(const std::string& name) {
    const std::string lower = lowered(name);
    // The length test has to come first: for a name shorter than four characters, size() - 4 would
    // wrap round to a huge position and compare() would throw. The comparison ignores case, so
    // "Disc.CUE" is a sheet too.
    return lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".cue") == 0;
}

// The game's files without its sheets, in the order the DAT lists them. That order is the track
// order everywhere here: sizes are laid end to end, CRCs combined and files paired by position in
// this list. The pointers are into the game, which must outlive them.
std::vector<const dat::Rom*> discFiles(const dat::Game& game) {
    std::vector<const dat::Rom*> files;
    for (const dat::Rom& rom : game.roms) {
        if (!isSheetName(rom.name)) {
            files.push_back(&rom);
        }
    }
    return files;
}

// One way of reading the image's disc as the files of a DAT's game.
struct Identifier::Reading {
    std::string how;
    // Runs parallel to the stretches: names[j] labels stretches[j], and match() uses one j for
    // both.
    std::vector<std::string> names;
    std::vector<std::size_t> stretches;  // into Prepared::stretches
    const dat::Game* split = nullptr;    // the game whose track sizes cut a merged BIN so
};

struct Identifier::Prepared {
    std::vector<Stretch> stretches;
    std::vector<Reading> readings;
    // Stays empty for images that are no CUE sheet and for sheets above kLargestSheet; match()
    // then leaves the result's sheet unset.
    std::optional<Digests> sheet;

    // Returns the index of an equal stretch if there is one, else appends it. Two games whose
    // first tracks have the same size thus share one hash of that track. Indices stay valid
    // because stretches are only ever appended, and the digests come back in the same order.
    std::size_t stretchFor(std::int64_t start, std::int64_t length) {
        for (std::size_t i = 0; i < stretches.size(); ++i) {
            if (stretches[i].start == start && stretches[i].length == length) {
                return i;
            }
        }
        stretches.push_back({start, length});
        return stretches.size() - 1;
    }
};

std::string Identification::differences() const {
    // Runs of neighbouring disc files in the same state, numbered as tracks are.
    enum class State { Match, Differs, Missing };
    std::vector<State> states;
    // Only entries that belong to a file of the game get a state. match() puts those first and in
    // the game's order, which is what makes position i the track number i + 1.
    for (const FileMatch& file : files) {
        if (file.rom != nullptr) {
            states.push_back(file.matches ? State::Match : (file.digests ? State::Differs : State::Missing));
        }
    }
    if (states.size() == 1) {
        return states[0] == State::Match ? "the file matches" : "the file differs";
    }
    std::string text;
    // Each pass takes one run of equal states and then jumps to its end. Match, Match, Differs
    // gives "tracks 1-2 match, track 3 differs".
    for (std::size_t i = 0; i < states.size();) {
        std::size_t end = i + 1;
        while (end < states.size() && states[end] == states[i]) {
            ++end;
        }
        const bool several = end - i > 1;
        text += text.empty() ? "" : ", ";
        text +=
            several ? "tracks " + std::to_string(i + 1) + "-" + std::to_string(end) : "track " + std::to_string(i + 1);
        switch (states[i]) {
            case State::Match:
                text += several ? " match" : " matches";
                break;
            case State::Differs:
                text += several ? " differ" : " differs";
                break;
            case State::Missing:
                text += several ? " are not in the image" : " is not in the image";
                break;
        }
        i = end;
    }
    for (const FileMatch& file : files) {
        if (file.rom == nullptr) {
            text += ", " + file.name + " is in no file of the game";
        }
    }
    return text;
}

std::vector<std::filesystem::path> imagesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // The error_code overloads keep the walk from throwing filesystem errors. A failure ends the
    // loop and is turned into an EngineError below, so a half-read folder is not returned as if it
    // were complete.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec)) {
            files.push_back(it->path());
        }
    }
    if (ec) {
        throw EngineError("Cannot read the folder " + quoted(folder) + ": " + ec.message() + ".");
    }
    // Directory iteration has no set order; sorting makes the list the same from run to run.
    std::sort(files.begin(), files.end());
    // Brings paths to one form, so that a track named by a sheet and the same file met in the walk
    // compare equal. On an error weakly_canonical gives an empty path, and the path is then used
    // as it came.
    const auto canonical = [](const std::filesystem::path& path) {
        std::error_code ignored;
        const std::filesystem::path found = std::filesystem::weakly_canonical(path, ignored);
        return found.empty() ? path : found;
    };
    std::set<std::filesystem::path> readBySheets;
    std::vector<std::filesystem::path> found;
    for (const std::filesystem::path& path : files) {
        try {
            const File file = File::openForReading(path);
            const image::ImageKind& kind = image::kindOf(file);
            // Only a file of kind CUE is parsed. If that gives no sheet, the file falls to the
            // test below like any other.
            if (const std::optional<CueSheet> sheet = kind.name == "CUE" ? CueSheet::read(file) : std::nullopt) {
                // Its track files by name alone: opening the sheet's disc would walk the records of a track file
                // kept as an ECM image (read where the file it names is not there) here already.
                for (const std::string& name : sheet->files) {
                    const std::filesystem::path track = path.parent_path() / name;
                    std::error_code ec;
                    const bool there = std::filesystem::exists(track, ec);
                    readBySheets.insert(canonical(there ? track : std::filesystem::path(track.string() + ".ecm")));
                }
                found.push_back(path);
            } else if (!image::isPlainFile(kind) || looksLikeDisc(file.size())) {
                found.push_back(path);
            }
        } catch (const EngineError&) {
            // A sheet that cannot be opened is reported as an image; other files that cannot be are no images.
            if (lowered(path.extension().string()) == ".cue") {
                found.push_back(path);
            }
        }
    }
    std::vector<std::filesystem::path> images;
    for (const std::filesystem::path& path : found) {
        // This needs a second pass, because a track can sort before the sheet that names it:
        // "game.bin" comes ahead of "game.cue" and is already in the list when the sheet is read.
        if (readBySheets.count(canonical(path)) == 0) {
            images.push_back(path);
        }
    }
    return images;
}

// Builds an index of games by the summed size of their disc files, for recognising merged BINs.
// Games of a single disc file are left out, having nothing to split. The index points into the
// catalog's games, so they must stay in place as long as the Identifier is used. The stable sort
// keeps games of equal size in load order, which decides who comes first in the searches.
Identifier::Identifier(const dat::Catalog& catalog) : m_catalog(catalog) {
    for (const dat::Game& game : catalog.games()) {
        const std::vector<const dat::Rom*> files = discFiles(game);
        if (files.size() >= 2) {
            std::uint64_t total = 0;
            for (const dat::Rom* rom : files) {
                total += rom->size;
            }
            m_byDiscSize.emplace_back(total, &game);
        }
    }
    std::stable_sort(m_byDiscSize.begin(), m_byDiscSize.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

std::vector<const dat::Game*> Identifier::mergedOfSize(std::uint64_t size) const {
    // The comparator looks at the size alone, so the null game in the key is never read; it is
    // there only to form a pair.
    const auto [first, last] = std::equal_range(m_byDiscSize.begin(), m_byDiscSize.end(), std::make_pair(size, nullptr),
                                                [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const dat::Game*> games;
    for (auto it = first; it != last; ++it) {
        games.push_back(it->second);
    }
    return games;
}

// Finds a game whose files, joined end to end, would have this size and CRC, without reading any
// data. Starting from 0, the CRC of no bytes, each file's CRC is combined with the sum so far
// using that file's length, so the order of the files matters. The first fitting game in load
// order is returned, or null.
const dat::Game* Identifier::mergedWithSizeAndCrc(std::uint64_t size, std::uint32_t crc32) const {
    for (const dat::Game* game : mergedOfSize(size)) {
        std::uint32_t merged = 0;
        bool known = true;
        for (const dat::Rom* rom : discFiles(*game)) {
            // One file without a CRC, or marked as not dumped, leaves the joined CRC unknown and
            // rules out the whole game.
            known = known && rom->crc32.has_value() && rom->status != dat::DumpStatus::NoDump;
            if (!known) {
                break;
            }
            merged = Crc32::combine(merged, *rom->crc32, static_cast<std::int64_t>(rom->size));
        }
        if (known && merged == crc32) {
            return game;
        }
    }
    return nullptr;
}

std::vector<Identification> Identifier::identify(std::span<const std::filesystem::path> images,
                                                 const IdentifyOptions& options, ProgressObserver& progress) const {
    std::vector<Identification> results(images.size());
    const std::int64_t steps = static_cast<std::int64_t>(images.size()) * kStepsPerImage;
    progress.started(steps);
    std::mutex turn;
    std::vector<std::int64_t> done(images.size(), 0);
    std::int64_t total = 0;
    bool stop = false;

    // Several images at once share the cores between them; one image spreads its own hashes over them.
    const unsigned cores = WorkerPool::suggestedHelpers() + 1;
    // Never more than the cores, so the division below gives at least 1 and taking 1 off cannot
    // wrap the unsigned value.
    const auto running = static_cast<unsigned>(std::min<std::size_t>(images.size(), cores));
    // With 8 cores, one image gets 8 / 1 - 1 = 7 helpers, three get 8 / 3 - 1 = 1 each and eight
    // get none. max() avoids a division by zero for an empty list.
    const unsigned helpers = std::min(kMostHelpersPerImage, cores / std::max(1U, running) - 1);

    const WorkerPool::Task one = [&](std::size_t index, unsigned slot) {
        const auto advanced = [&](std::int64_t imageSteps) {
            // Images report from several threads. The lock keeps the totals consistent and lets
            // only one of them call the observer at a time.
            const std::lock_guard lock(turn);
            total += imageSteps - done[index];
            done[index] = imageSteps;
            // Once the observer has refused, stop stays set and the observer is not asked again;
            // every other image gets false at its next report and ends too.
            stop = stop || !progress.advanced(total);
            return !stop;
        };
        Identification& result = results[index];
        try {
            result = identifyOne(images[index], options, helpers, advanced);
        } catch (const EngineError& error) {
            if (error.kind() == EngineError::Kind::Stopped) {
                // The throw below skips the release after the handlers, so it has to happen here
                // as well.
                if (slot != 0) {
                    releaseThreadState();
                }
                throw;
            }
            // Any other engine error belongs to this image alone: it is recorded in the result's
            // place and the remaining images go on.
            result = Identification{};
            result.image = images[index];
            result.error = error.what();
        }
        if (slot != 0) {
            releaseThreadState();
        }
        // Tops the image up to its full share, also when it failed early, so that the total still
        // reaches the announced steps. The answer is dropped here; a refusal at this point is
        // caught by the check of stop after the run.
        advanced(kStepsPerImage);
    };
    // One image is read on the caller's thread, so that a CHD's hunks are decoded on the shared pool meanwhile; a
    // round of the pool of its own would leave the decoding to the one thread that reads.
    if (images.size() == 1) {
        one(0, 0);
    } else {
        WorkerPool::shared().run(images.size(), one);
    }
    if (stop) {
        throw EngineError("The identification was stopped.", EngineError::Kind::Stopped);
    }
    return results;
}

Identification Identifier::identifyOne(const std::filesystem::path& path, const IdentifyOptions& options,
                                       unsigned helpers, const std::function<bool(std::int64_t)>& advanced) const {
    Identification result;
    // Set before anything else because match() takes the sheet's displayed name from it.
    result.image = path;
    File file = File::openForReading(path);
    const image::ImageKind& kind = image::kindOf(file);
    result.kind = std::string(kind.name);

    Prepared prepared;
    bool rawSectors = true;   // every track of 2352-byte sectors
    bool lanesApart = false;  // the stretches are files of their own, none overlapping another
    std::unique_ptr<ImageSource> source = kind.disc != nullptr ? kind.disc(file) : nullptr;
    // The sheet and chd pointers look into source, so everything needed from them is taken before
    // source is moved into the reader.
    if (const auto* sheet = dynamic_cast<const cue::CueImage*>(source.get())) {
        lanesApart = true;
        Reading reading{"the sheet's track files", {}, {}, nullptr};
        for (const cue::CueImage::TrackFile& track : sheet->files()) {
            reading.names.push_back(std::filesystem::path(track.name).filename().string());
            reading.stretches.push_back(prepared.stretchFor(track.start, track.size));
        }
        for (const cue::CueImage::Track& track : sheet->tracks()) {
            rawSectors = rawSectors && track.blockBytes == cd::kSectorSize;
        }
        prepared.readings.push_back(std::move(reading));
        if (file.size() <= kLargestSheet) {
            std::vector<std::uint8_t> text(static_cast<std::size_t>(file.size()));
            // The sheet's own text is read here because file is moved into the reader further
            // down. Its digests are kept apart from the track files and do not affect the verdict.
            file.readExactlyAt(0, text);
            DigestState state(m_catalog.anySha256());
            for (unsigned k = 0; k < DigestState::kKinds; ++k) {
                state.update(static_cast<DigestState::Kind>(k), text);
            }
            prepared.sheet = state.finish();
        }
    } else if (const auto* chd = dynamic_cast<const chd::ChdImage*>(source.get()); chd != nullptr && chd->isCd()) {
        Reading reading{"the CHD's tracks, each as its track file holds it", {}, {}, nullptr};
        for (const chd::CdTrack& track : chd->tracks()) {
            reading.names.push_back("track " + std::to_string(track.number));
            // The frame count is widened to 64 bits before the multiplication, so the product is
            // not formed in a narrower type.
            reading.stretches.push_back(prepared.stretchFor(static_cast<std::int64_t>(track.binOffset),
                                                            std::int64_t{track.frames} * track.dataBytes));
            rawSectors = rawSectors && track.dataBytes == cd::kSectorSize;
        }
        prepared.readings.push_back(std::move(reading));
    }
    const std::string name = path.filename().string();
    std::string fileName = name;
    if (kind.name == "ECM" && lowered(std::filesystem::path(name).extension().string()) == ".ecm") {
        // The reader yields the decoded bytes, so the name shown is that of the decoded file:
        // "game.bin.ecm" becomes "game.bin".
        fileName = std::filesystem::path(name).stem().string();
    }

    ImageReader reader = source ? ImageReader(std::move(file), std::move(source))
                                : ImageReader(std::move(file), ImageReader::Access::Mapping);
    const std::int64_t size = reader.size();
    if (prepared.readings.empty()) {
        prepared.readings.push_back(
            {"the " + std::string(kind.name) + " whole", {fileName}, {prepared.stretchFor(0, size)}, nullptr});
    }
    // A disc read as one file may be a merged BIN: split by the tracks of each game whose disc files add up to it.
    if (prepared.readings.size() == 1 && prepared.readings[0].stretches.size() == 1) {
        const auto [first, last] = std::equal_range(m_byDiscSize.begin(), m_byDiscSize.end(),
                                                    std::make_pair(static_cast<std::uint64_t>(size), nullptr),
                                                    [](const auto& a, const auto& b) { return a.first < b.first; });
        // Track layouts already tried. Games with the same sizes in the same order would cut the
        // disc identically, so one reading serves them all; the limit in the loop therefore counts
        // distinct layouts, not games.
        std::set<std::vector<std::int64_t>> seen;
        for (auto it = first; it != last && seen.size() < kMostSplits; ++it) {
            std::vector<std::int64_t> sizes;
            for (const dat::Rom* rom : discFiles(*it->second)) {
                sizes.push_back(static_cast<std::int64_t>(rom->size));
            }
            if (!seen.insert(sizes).second) {
                continue;
            }
            Reading reading{"the " + std::string(kind.name) + " split by the game's track sizes", {}, {}, nullptr};
            // Tracks are laid end to end from 0: sizes 4704 and 2352 give the stretches 0 to 4704
            // and 4704 to 7056. They end exactly at the disc's end, since only games whose sizes
            // add up to it are in the range.
            std::int64_t at = 0;
            for (std::size_t i = 0; i < sizes.size(); ++i) {
                reading.names.push_back("track " + std::to_string(i + 1));
                reading.stretches.push_back(prepared.stretchFor(at, sizes[i]));
                at += sizes[i];
            }
            reading.split = it->second;
            prepared.readings.push_back(std::move(reading));
        }
    }

    // A sheet's track files apart from each other are read at once, each with its hashes spread over a few threads,
    // where this image has the cores to itself: a whole BIN's stretch, which overlaps all others, is read alone.
    std::size_t laneCount = 1;
    if (lanesApart && helpers > 0 && prepared.stretches.size() > 1) {
        laneCount = prepared.stretches.size();
    }

    HashOptions hashOptions;
    hashOptions.sha256 = m_catalog.anySha256();
    hashOptions.helpers = helpers;
    if (helpers == 0) {
        // Many images at once, each hashed by one thread: long runs for each hash matter less than the blocks' room.
        hashOptions.blockSectors = kBlockSectorsAmongMany;
    }
    // Checking needs sectors of 2352 bytes throughout; a single track stored with another sector
    // size turns it off for the whole disc, and the note below tells the user so.
    hashOptions.sectors =
        options.sectors && rawSectors && size > 0 && size % static_cast<std::int64_t>(cd::kSectorSize) == 0;
    if (options.sectors && !hashOptions.sectors) {
        result.notes.push_back("Sector codes not checked: the disc is not made of raw 2352-byte sectors.");
    }
    // Each lane counts its sectors from its own start: files of whole sectors only.
    for (const Stretch& stretch : prepared.stretches) {
        if (hashOptions.sectors && stretch.start % static_cast<std::int64_t>(cd::kSectorSize) != 0) {
            laneCount = 1;
        }
    }
    const DiscHashes hashes = laneCount > 1
                                  ? hashLanes(reader, prepared.stretches, hashOptions, size, advanced)
                                  : hashDisc(reader, prepared.stretches, hashOptions, [&](std::int64_t bytes) {
                                        return advanced(size > 0 ? bytes * kStepsPerImage / size : 0);
                                    });
    result.sectors = hashes.sectors;
    match(prepared, hashes.stretches, result);
    return result;
}

void Identifier::match(const Prepared& prepared, const std::vector<Digests>& hashes, Identification& result) const {
    struct Choice {
        const Reading* reading = nullptr;
        const dat::Game* game = nullptr;
        Fit fit;
    };
    Choice best;
    std::vector<Choice> whole;  // every reading and game that match whole, in load order
    for (const Reading& reading : prepared.readings) {
        std::vector<const dat::Game*> candidates;
        std::set<const dat::Game*> seen;
        // Adds the games of one lookup that are not candidates yet. The count restarts with each
        // call, so a size shared by very many games cannot crowd out what other lookups find.
        const auto consider = [&](const std::vector<dat::RomRef>& refs) {
            std::size_t added = 0;
            for (const dat::RomRef& ref : refs) {
                if (added == kMostBySize) {
                    break;
                }
                if (seen.insert(ref.game).second) {
                    candidates.push_back(ref.game);
                    ++added;
                }
            }
        };
        // The order in which candidates are added matters, as the earliest wins a tie: first the
        // game that gave the split, then those found by checksum, and last those that only share a
        // file size.
        if (reading.split != nullptr && seen.insert(reading.split).second) {
            candidates.push_back(reading.split);
        }
        for (const std::size_t s : reading.stretches) {
            consider(m_catalog.bySha1(hashes[s].sha1));
            consider(m_catalog.bySizeAndCrc(hashes[s].size, hashes[s].crc32));
        }
        for (const std::size_t s : reading.stretches) {
            consider(m_catalog.bySize(hashes[s].size));
        }
        for (const dat::Game* game : candidates) {
            const std::vector<const dat::Rom*> files = discFiles(*game);
            // A stretch can stand for only one file, so a game with two identical tracks needs two
            // such stretches in the image.
            std::vector<bool> used(reading.stretches.size(), false);
            Fit fit;
            for (std::size_t i = 0; i < files.size(); ++i) {
                const auto fits = [&](std::size_t j) {
                    return !used[j] && matches(*files[i], hashes[reading.stretches[j]]);
                };
                std::optional<std::size_t> found;
                // The same position is tried before any other, so that tracks with equal contents
                // stay paired in their own order.
                if (i < used.size() && fits(i)) {
                    found = i;
                }
                for (std::size_t j = 0; !found && j < used.size(); ++j) {
                    if (fits(j)) {
                        found = j;
                    }
                }
                if (found) {
                    used[*found] = true;
                    ++fit.matched;
                } else if (i < used.size() && files[i]->size == hashes[reading.stretches[i]].size) {
                    ++fit.sameSize;
                }
            }
            fit.whole = fit.matched == files.size() && fit.matched == reading.stretches.size();
            // All of the image was found but the game has further files, as with one track of a
            // three-track game.
            fit.part = !fit.whole && fit.matched == reading.stretches.size();
            fit.countGap = -std::abs(static_cast<std::int64_t>(files.size()) -
                                     static_cast<std::int64_t>(reading.stretches.size()));
            if (fit.whole) {
                whole.push_back({&reading, game, fit});
            }
            // The strict comparison keeps the earlier choice when two fits are equal.
            if (best.game == nullptr || best.fit.key() < fit.key()) {
                best = {&reading, game, fit};
            }
        }
    }

    // With no candidate for any reading there is no best one, and the first reading, the disc as
    // it is stored, is reported. There is always one, as identifyOne() adds a reading of the whole
    // when nothing else did.
    const Reading& reading = best.reading != nullptr ? *best.reading : prepared.readings.front();
    result.read = reading.how;
    result.merged = reading.split != nullptr;
    if (best.game == nullptr || (best.fit.matched == 0 && best.fit.sameSize == 0)) {
        result.verdict = Verdict::Unknown;
        for (std::size_t j = 0; j < reading.stretches.size(); ++j) {
            result.files.push_back({reading.names[j], hashes[reading.stretches[j]], nullptr, false});
        }
        if (prepared.sheet) {
            result.sheet = FileMatch{result.image.filename().string(), prepared.sheet, nullptr, false};
        }
        return;
    }
    result.game = best.game;
    result.verdict = best.fit.whole ? Verdict::Matched : best.fit.part ? Verdict::Part : Verdict::Closest;
    const std::vector<const dat::Rom*> files = discFiles(*best.game);
    std::vector<bool> used(reading.stretches.size(), false);
    std::vector<std::optional<std::size_t>> pairs(files.size());
    // The pairing is worked out again because Fit holds only counts. For files A, B, C and
    // stretches A, X, B, file A takes the first and B the third; C finds its place taken and is
    // listed as absent, and X is left over.
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto fits = [&](std::size_t j) { return !used[j] && matches(*files[i], hashes[reading.stretches[j]]); };
        if (i < used.size() && fits(i)) {
            pairs[i] = i;
        }
        for (std::size_t j = 0; !pairs[i] && j < used.size(); ++j) {
            if (fits(j)) {
                pairs[i] = j;
            }
        }
        if (pairs[i]) {
            used[*pairs[i]] = true;
        }
    }
    // What matched nothing is held against the file at its place, so that a changed track says which it is.
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!pairs[i] && i < used.size() && !used[i]) {
            pairs[i] = i;
            used[i] = true;
        }
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (pairs[i]) {
            const Digests& digests = hashes[reading.stretches[*pairs[i]]];
            result.files.push_back({reading.names[*pairs[i]], digests, files[i], matches(*files[i], digests)});
        } else {
            // An entry with no digests is what differences() words as not in the image.
            result.files.push_back({"", std::nullopt, files[i], false});
        }
    }
    // Left-over stretches come after all the game's files, so they do not shift the track numbers.
    for (std::size_t j = 0; j < used.size(); ++j) {
        if (!used[j]) {
            result.files.push_back({reading.names[j], hashes[reading.stretches[j]], nullptr, false});
        }
    }

    if (prepared.sheet) {
        const dat::Rom* sheet = sheetFile(*best.game);
        result.sheet = FileMatch{result.image.filename().string(), prepared.sheet, sheet,
                                 sheet != nullptr && matches(*sheet, *prepared.sheet)};
        if (sheet != nullptr && !result.sheet->matches) {
            result.notes.push_back("The sheet differs from the DAT's " + quotedName(sheet->name) +
                                   "; sheets are often rewritten by tools, and the track files are what count.");
        }
    }
    // Starts with the chosen game, so that the notes name only other games, and each of them once
    // even if several readings matched it whole.
    std::set<const dat::Game*> named{best.game};
    for (const Choice& other : whole) {
        if (named.insert(other.game).second) {
            const dat::DatSource& source = m_catalog.dats()[other.game->dat];
            result.notes.push_back("Also listed as " + quotedName(other.game->name) +
                                   (source.name.empty() ? "" : " in " + quotedName(source.name)) + ".");
        }
    }
}

// Returns the first entry in the catalog's order with this size and CRC that is not a sheet, or
// nothing. Only listed values are compared; no file is read.
std::optional<dat::RomRef> dumpWithSizeAndCrc(const dat::Catalog& catalog, std::uint64_t size, std::uint32_t crc32) {
    for (const dat::RomRef& ref : catalog.bySizeAndCrc(size, crc32)) {
        if (!isSheetName(ref.rom->name)) {
            return ref;
        }
    }
    return std::nullopt;
}

}  // namespace tolvane::engine::identification
