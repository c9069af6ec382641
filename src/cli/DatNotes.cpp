#include "cli/DatNotes.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "cli/FormatCli.h"
#include "engine/delta/Crc32.h"
#include "engine/identify/Identify.h"
#include "engine/image/Images.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/ImageReader.h"
#include "engine/io/ProgressObserver.h"
#include "engine/patch/PatchText.h"

namespace tolvane::cli {

namespace {

namespace dat = engine::dat;
namespace id = engine::identification;

// A merged BIN's name: "Game (USA), merged from its 12 track files".
std::string mergedText(const dat::Game& game) {
    return game.name + ", merged from its " + std::to_string(id::discFiles(game).size()) + " track files";
}

// What the DATs make of an image: a dump they list, or a game whose track files a merged BIN holds.
struct ImageName {
    std::string text;                 // "Game (Europe) ("Game (Europe).bin", listed dump)"
    const dat::Game* game = nullptr;  // the game, where the image is as the DAT lists it
    const dat::Rom* rom = nullptr;    // its file; nullptr: the game's disc files merged
};

std::optional<ImageName> namedFile(const dat::RomRef& dump) {
    return ImageName{dump.game->name + " (\"" + dump.rom->name + "\", " + statusText(dump.rom->status) + ")", dump.game,
                     dump.rom};
}

// A disc read as identify reads it, named where it is a dump the DATs list, or a merged BIN as the game its size
// splits it by, closest where one of its tracks differs.
std::optional<ImageName> identified(const std::filesystem::path& path, const id::Identifier& identifier) {
    engine::NoProgress quiet;
    const std::filesystem::path images[] = {path};
    const std::vector<id::Identification> found = identifier.identify(images, {}, quiet);
    if (found.empty() || found.front().game == nullptr) {
        return std::nullopt;
    }
    const id::Identification& image = found.front();
    const dat::Game& game = *image.game;
    if (image.merged) {
        if (image.verdict == id::Verdict::Matched) {
            return ImageName{mergedText(game) + ", each as the DAT lists it", &game, nullptr};
        }
        if (image.verdict == id::Verdict::Closest) {
            return ImageName{"closest to " + mergedText(game) + ": " + image.differences(), nullptr, nullptr};
        }
        return std::nullopt;
    }
    if (image.verdict != id::Verdict::Matched) {
        return std::nullopt;
    }
    if (image.files.size() == 1 && image.files.front().rom != nullptr) {
        return namedFile({&game, image.files.front().rom});
    }
    const auto discFiles =
        std::count_if(image.files.begin(), image.files.end(), [](const id::FileMatch& f) { return f.rom != nullptr; });
    return ImageName{game.name + ", its " + std::to_string(discFiles) + " files as the DAT lists them", &game, nullptr};
}

// The image a patch is held against, named by the DATs. A plain file is hashed only where a DAT lists a file or a
// disc of its size, and split by a game's track sizes only where its files add up to it; `crc32`, where the caller
// has it, spares the read of a dump or a merge of track files that the DATs list whole. Any other kind of image (a
// CUE sheet's track files, a CHD, an ECM image) is read as identify reads it where `otherKinds` allows.
std::optional<ImageName> nameImage(const std::filesystem::path& path, const dat::Catalog& catalog,
                                   const id::Identifier& identifier, std::optional<std::uint32_t> crc32,
                                   bool otherKinds) {
    const engine::File file = engine::File::openForReading(path);
    if (!engine::image::isPlainFile(engine::image::kindOf(file))) {
        return otherKinds ? identified(path, identifier) : std::nullopt;
    }
    const auto size = static_cast<std::uint64_t>(file.size());
    const bool mergedSize = !identifier.mergedOfSize(size).empty();
    if (crc32) {
        if (const auto dump = id::dumpWithSizeAndCrc(catalog, size, *crc32)) {
            return namedFile(*dump);
        }
        if (const dat::Game* game = identifier.mergedWithSizeAndCrc(size, *crc32)) {
            return ImageName{mergedText(*game) + ", each as the DAT lists it", game, nullptr};
        }
    }
    if (mergedSize) {
        return identified(path, identifier);
    }
    const std::vector<dat::RomRef> sameSize = catalog.bySize(size);
    if (crc32 || std::none_of(sameSize.begin(), sameSize.end(),
                              [](const dat::RomRef& r) { return !id::isSheetName(r.rom->name); })) {
        return std::nullopt;
    }
    if (const auto dump = id::dumpWithSizeAndCrc(catalog, size, engine::crc32OfFile(file))) {
        return namedFile(*dump);
    }
    return std::nullopt;
}

// A dump the DATs list with the size a patch names: one file of a game, or a game's disc files merged.
struct Candidate {
    const dat::Game* game = nullptr;
    const dat::Rom* rom = nullptr;  // nullptr: the game's disc files merged
    bool operator==(const Candidate&) const = default;
};

std::vector<Candidate> dumpsOfSize(const dat::Catalog& catalog, const id::Identifier& identifier, std::uint64_t size) {
    std::vector<Candidate> found;
    for (const dat::RomRef& ref : catalog.bySize(size)) {
        const Candidate one{ref.game, ref.rom};
        if (!id::isSheetName(ref.rom->name) && std::find(found.begin(), found.end(), one) == found.end()) {
            found.push_back(one);
        }
    }
    for (const dat::Game* game : identifier.mergedOfSize(size)) {
        found.push_back({game, nullptr});
    }
    return found;
}

// The status of a merge of files: verified where every one is, a bad dump where one is.
dat::DumpStatus statusOf(const Candidate& candidate) {
    if (candidate.rom != nullptr) {
        return candidate.rom->status;
    }
    const std::vector<const dat::Rom*> files = id::discFiles(*candidate.game);
    if (std::any_of(files.begin(), files.end(),
                    [](const dat::Rom* r) { return r->status == dat::DumpStatus::BadDump; })) {
        return dat::DumpStatus::BadDump;
    }
    const bool verified = std::all_of(files.begin(), files.end(),
                                      [](const dat::Rom* r) { return r->status == dat::DumpStatus::Verified; });
    return verified ? dat::DumpStatus::Verified : dat::DumpStatus::Listed;
}

// The dump a file of the patch's is, from the fields' members `<side>Size` and `<side>Crc32` ("0x1234ABCD"): a file
// a DAT lists, or a game's track files merged.
InfoField dumpField(const InfoFields& fields, const dat::Catalog& catalog, const id::Identifier& identifier,
                    const std::string& side, const std::string& key, const std::string& label) {
    const auto value = [&](const std::string& name) {
        const auto found =
            std::find_if(fields.begin(), fields.end(), [&](const InfoField& f) { return f.key == name; });
        return found == fields.end() ? nlohmann::ordered_json() : found->value;
    };
    const nlohmann::ordered_json size = value(side + "Size");
    const nlohmann::ordered_json crc = value(side + "Crc32");
    std::optional<dat::RomRef> dump;
    const dat::Game* merged = nullptr;
    if (size.is_number_integer() && crc.is_string() && size.get<std::int64_t>() >= 0) {
        const auto bytes = size.get<std::uint64_t>();
        const auto crc32 = static_cast<std::uint32_t>(std::stoul(crc.get<std::string>().substr(2), nullptr, 16));
        dump = id::dumpWithSizeAndCrc(catalog, bytes, crc32);
        if (!dump) {
            merged = identifier.mergedWithSizeAndCrc(bytes, crc32);
        }
    }
    if (merged != nullptr) {
        const dat::DumpStatus status = statusOf({merged, nullptr});
        return shown(key,
                     {{"game", merged->name},
                      {"file", nullptr},
                      {"status", statusKey(status)},
                      {"dat", catalog.dats()[merged->dat].name}},
                     label, mergedText(*merged) + ", " + statusText(status));
    }
    if (!dump) {
        return shown(key, nullptr, label, "no dump the DATs list");
    }
    return shown(key,
                 {{"game", dump->game->name},
                  {"file", dump->rom->name},
                  {"status", statusKey(dump->rom->status)},
                  {"dat", catalog.dats()[dump->game->dat].name}},
                 label, dumpText(*dump));
}

// "Game (USA)", "Game (USA) merged from its 2 track files", or "Game (USA)'s file "Game (USA) (Track 1).bin"" for
// one file of a game of several; `detailed`, with the file's name and status.
std::string candidateText(const Candidate& candidate, bool detailed) {
    const dat::Game& game = *candidate.game;
    const char* status = statusText(statusOf(candidate));
    if (candidate.rom == nullptr) {
        return game.name + " merged from its " + std::to_string(id::discFiles(game).size()) + " track files" +
               (detailed ? std::string(" (") + status + ")" : "");
    }
    if (id::discFiles(game).size() > 1) {
        return game.name + "'s file \"" + candidate.rom->name + "\"" +
               (detailed ? std::string(" (") + status + ")" : "");
    }
    return game.name + (detailed ? " (\"" + candidate.rom->name + "\", " + status + ")" : "");
}

// What a patch's size narrows its source down to, as far as the DATs tell: "a dump of 1234 bytes: of the dumps the
// DATs list, Game (USA) or Game (Europe)".
std::string dumpsOfSizeText(std::uint64_t size, const std::vector<Candidate>& candidates) {
    std::string text = "a dump of " + std::to_string(size) + " bytes";
    if (candidates.empty()) {
        return text + ", a size no dump the DATs list has";
    }
    text += ": of the dumps the DATs list, ";
    if (candidates.size() == 1) {
        return text + "only " + candidateText(candidates.front(), true);
    }
    constexpr std::size_t kMostNamed = 6;
    const std::size_t named = std::min(candidates.size(), kMostNamed);
    for (std::size_t i = 0; i < named; ++i) {
        if (i > 0) {
            text += i + 1 == named && named == candidates.size() ? " or " : ", ";
        }
        text += candidateText(candidates[i], false);
    }
    if (named < candidates.size()) {
        text += " or " + std::to_string(candidates.size() - named) + " more";
    }
    return text;
}

// What a PPF patch's header says of its source: the size PPF 2.0 names (0: none), and the check block.
struct PpfClaim {
    std::uint64_t size = 0;
    std::int64_t checkAt = 0;
    std::vector<std::uint8_t> checkBytes;  // empty where the patch carries none, or only zeros
};

PpfClaim ppfClaim(const engine::FormatDescriptor& format, const engine::File& patch) {
    PpfClaim claim;
    if (format.source == nullptr) {
        return claim;
    }
    engine::SourceClaim read = format.source(patch);
    if (!read.sizes.empty() && read.sizes.front() > 0) {
        claim.size = static_cast<std::uint64_t>(read.sizes.front());
    }
    // A block of zeros is one the maker left empty: it tells no dump from another.
    if (std::any_of(read.checkBytes.begin(), read.checkBytes.end(), [](std::uint8_t b) { return b != 0; })) {
        claim.checkAt = read.checkAt;
        claim.checkBytes = std::move(read.checkBytes);
    }
    return claim;
}

// Whether the image's bytes at the check block's place differ from it, as the check compares them: only the part of
// the block inside the image the patch was made for.
bool blockDiffers(const PpfClaim& claim, const std::filesystem::path& image) {
    if (claim.checkBytes.empty()) {
        return false;
    }
    const engine::ImageReader reader =
        engine::image::openImage(engine::File::openForReading(image), engine::ImageReader::Access::PositionedReads);
    const auto madeFor = claim.size != 0 ? static_cast<std::int64_t>(claim.size) : reader.size();
    const auto compared = static_cast<std::size_t>(
        std::clamp<std::int64_t>(madeFor - claim.checkAt, 0, static_cast<std::int64_t>(claim.checkBytes.size())));
    if (compared == 0) {
        return false;
    }
    std::vector<std::uint8_t> bytes(compared);
    reader.readShared(claim.checkAt, bytes);
    return !std::equal(bytes.begin(), bytes.end(), claim.checkBytes.begin());
}

// After the check of a PPF patch that the image does not fit: what the patch's size and check block narrow its
// source down to, and what this image is, as far as the DATs tell; nothing where they tell nothing.
std::optional<std::string> ppfSourceText(const engine::CheckRequest& request, const engine::FormatDescriptor& format,
                                         const dat::Catalog& catalog) {
    std::optional<engine::File> opened;
    const engine::File& patch =
        request.patchFile != nullptr ? *request.patchFile : opened.emplace(engine::File::openForReading(request.patch));
    const PpfClaim claim = ppfClaim(format, patch);
    const bool differs = blockDiffers(claim, request.image);
    if (claim.size == 0 && !differs) {
        return std::nullopt;
    }
    const id::Identifier identifier(catalog);
    const std::optional<ImageName> image = nameImage(request.image, catalog, identifier, std::nullopt, true);
    const std::string blockPlace = engine::hex(claim.checkAt);
    if (claim.size == 0) {
        if (!image) {
            return std::nullopt;
        }
        return "The patch is for another dump: its check block is not this image's bytes at " + blockPlace +
               "; this image is " + image->text + ".";
    }
    std::vector<Candidate> candidates = dumpsOfSize(catalog, identifier, claim.size);
    const auto self = image && image->game != nullptr
                          ? std::find(candidates.begin(), candidates.end(), Candidate{image->game, image->rom})
                          : candidates.end();
    const bool ruledOut = self != candidates.end() && differs;
    if (self != candidates.end() && !ruledOut) {
        // The patch's size and block fit this dump: what does not fit is in its records, which the check told.
        return std::nullopt;
    }
    if (ruledOut) {
        candidates.erase(self);
    }
    std::string text = "The patch is for " + dumpsOfSizeText(claim.size, candidates);
    if (image) {
        text += "; this image is " + image->text;
        if (ruledOut) {
            text += ", whose bytes at " + blockPlace + " are not the patch's check block";
        }
    }
    return text + ".";
}

// The same after a reverse or an apply that refused the image: the check tells whether it is the patch's source,
// its target or neither; only neither is a wrong source. A check that cannot run names nothing: the refusal said
// what is wrong.
std::optional<std::string> wrongPpfSource(const engine::CheckRequest& request, const engine::FormatDescriptor& format,
                                          const dat::Catalog& catalog) {
    try {
        engine::NoProgress quiet;
        if (format.run->check(request, quiet).state != engine::CheckResult::State::Neither) {
            return std::nullopt;
        }
        return ppfSourceText(request, format, catalog);
    } catch (const engine::EngineError&) {
        return std::nullopt;
    }
}

// The image as the DATs list it, from the size and CRC-32 of its bytes that a check, a reverse or an apply read: a
// dump, or a plain file that is a game's track files merged; `readOtherKinds`, any other kind of image (a CUE
// sheet's track files, a CHD, an ECM image) read as identify reads it.
std::optional<ImageName> imageOf(const std::filesystem::path& path, const dat::Catalog& catalog,
                                 const id::Identifier& identifier, std::int64_t size, std::uint32_t crc,
                                 bool readOtherKinds) {
    if (size < 0) {
        return std::nullopt;
    }
    if (const auto dump = id::dumpWithSizeAndCrc(catalog, static_cast<std::uint64_t>(size), crc)) {
        return namedFile(*dump);
    }
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) == static_cast<std::uintmax_t>(size) && !ec) {
        // The CRC-32 was of the file's own bytes: a merged BIN is named by the tracks of its size.
        return nameImage(path, catalog, identifier, crc, false);
    }
    return readOtherKinds ? nameImage(path, catalog, identifier, std::nullopt, true) : std::nullopt;
}

// "The patch is for Game (USA) (Rev 1); this image is Game (USA) (...)." from the sizes and CRC-32s of the image and
// the patch's source, where the DATs list both.
std::optional<std::string> wrongSourceText(const engine::CheckResult::Crcs& c, const std::filesystem::path& path,
                                           const dat::Catalog& catalog) {
    const id::Identifier identifier(catalog);
    std::optional<std::string> source;
    if (c.sourceSize >= 0) {
        const auto size = static_cast<std::uint64_t>(c.sourceSize);
        if (const std::optional<dat::RomRef> dump = id::dumpWithSizeAndCrc(catalog, size, c.sourceCrc)) {
            source = dump->game->name;
        } else if (const dat::Game* game = identifier.mergedWithSizeAndCrc(size, c.sourceCrc)) {
            source = mergedText(*game);
        }
    }
    if (!source) {
        return std::nullopt;
    }
    const std::optional<ImageName> image = imageOf(path, catalog, identifier, c.imageSize, c.imageCrc, false);
    if (!image) {
        return std::nullopt;
    }
    return "The patch is for " + *source + "; this image is " + image->text + ".";
}

// "The image is Game (USA), "Game (USA).bin", verified dump.": a dump in info's words, a disc of several files or a
// merged BIN as apply names what it gave back.
void sayImage(const ImageName& image) {
    if (image.game == nullptr) {
        return;
    }
    std::cout << "The image is " << (image.rom != nullptr ? dumpText({image.game, image.rom}) : image.text) << ".\n";
}

std::uint32_t crcOf(const std::string& text) {
    return static_cast<std::uint32_t>(std::stoul(text.substr(2), nullptr, 16));
}

void sayRestored(const dat::RomRef& dump) {
    std::cout << "The image is again " << dump.game->name << ", \"" << dump.rom->name << "\", as the DAT lists it.\n";
}

// The image's disc files held against the games, as identify holds them: a merged BIN split by the track sizes of
// the games its size can be.
void noteRestoredImage(const std::filesystem::path& output, bool undo, const id::Identifier& identifier) {
    engine::NoProgress quiet;
    const std::filesystem::path images[] = {output};
    const std::vector<id::Identification> found = identifier.identify(images, {}, quiet);
    if (found.empty() || found.front().game == nullptr) {
        return;
    }
    const id::Identification& image = found.front();
    const auto discFiles =
        std::count_if(image.files.begin(), image.files.end(), [](const id::FileMatch& f) { return f.rom != nullptr; });
    if (image.verdict == id::Verdict::Matched && image.merged) {
        std::cout << "The image is again " << mergedText(*image.game) << ", each as the DAT lists it.\n";
    } else if (image.verdict == id::Verdict::Matched && image.files.size() == 1 && image.files.front().rom != nullptr) {
        sayRestored({image.game, image.files.front().rom});
    } else if (image.verdict == id::Verdict::Matched) {
        std::cout << "The image is again " << image.game->name << ", its " << discFiles
                  << (discFiles == 1 ? " file" : " files") << " as the DAT lists them.\n";
    } else if (undo && image.verdict == id::Verdict::Closest) {
        std::cout << "The image is not " << image.game->name << " as the DAT lists it: " << image.differences()
                  << ".\n";
    }
}

}  // namespace

const char* statusText(engine::dat::DumpStatus status) {
    switch (status) {
        case engine::dat::DumpStatus::Verified:
            return "verified dump";
        case engine::dat::DumpStatus::BadDump:
            return "bad dump";
        case engine::dat::DumpStatus::NoDump:
            return "no dump known";
        case engine::dat::DumpStatus::Listed:
            break;
    }
    return "listed dump";
}

const char* statusKey(engine::dat::DumpStatus status) {
    switch (status) {
        case engine::dat::DumpStatus::Verified:
            return "verified";
        case engine::dat::DumpStatus::BadDump:
            return "baddump";
        case engine::dat::DumpStatus::NoDump:
            return "nodump";
        case engine::dat::DumpStatus::Listed:
            break;
    }
    return "listed";
}

void addDatOption(CLI::App& options, std::vector<std::string>& dats) {
    options
        .add_option("--dat", dats,
                    "a DAT file (Logiqx XML or clrmamepro text), a .zip of them or a folder of them, to name the "
                    "dumps by; without it, the DATs in $XDG_DATA_HOME/tolvane/dats (~/.local/share/tolvane/dats) "
                    "where there are any")
        ->allow_extra_args(false);
}

std::unique_ptr<dat::Catalog> knownDats(const std::vector<std::string>& given) {
    auto catalog = std::make_unique<dat::Catalog>();
    if (given.empty()) {
        const std::filesystem::path folder = dat::defaultDatFolder();
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) {
            return nullptr;
        }
        // A DAT there that cannot be read is no reason to refuse the command: it goes on without names.
        try {
            catalog->load(folder);
        } catch (const engine::EngineError& e) {
            std::cerr << "tolvane-cli: warning: " << e.what() << " The dumps are not named.\n";
            return nullptr;
        }
    }
    for (const std::string& path : given) {
        catalog->load(path);
    }
    return catalog->empty() ? nullptr : std::move(catalog);
}

std::string dumpText(const dat::RomRef& dump) {
    return dump.game->name + ", \"" + dump.rom->name + "\", " + statusText(dump.rom->status);
}

std::optional<std::string> dumpNamed(const dat::Catalog& catalog, std::uint64_t size, std::uint32_t crc32) {
    if (const std::optional<dat::RomRef> dump = engine::identification::dumpWithSizeAndCrc(catalog, size, crc32)) {
        return dumpText(*dump);
    }
    return std::nullopt;
}

void addDumpFields(InfoFields& fields, const dat::Catalog& catalog) {
    const id::Identifier identifier(catalog);
    InfoField madeFor = dumpField(fields, catalog, identifier, "source", "madeFor", "Made for");
    InfoField makes = dumpField(fields, catalog, identifier, "target", "makes", "Makes");
    const auto after =
        std::find_if(fields.begin(), fields.end(), [](const InfoField& f) { return f.key == "targetCrc32"; });
    if (after == fields.end()) {
        return;
    }
    fields.insert(fields.insert(std::next(after), std::move(madeFor)) + 1, std::move(makes));
}

void addPpfDumpField(InfoFields& fields, const dat::Catalog& catalog) {
    const auto named =
        std::find_if(fields.begin(), fields.end(), [](const InfoField& f) { return f.key == "imageSize"; });
    if (named == fields.end() || !named->value.is_number_integer() || named->value.get<std::int64_t>() <= 0) {
        return;
    }
    const auto size = named->value.get<std::uint64_t>();
    const std::vector<Candidate> candidates = dumpsOfSize(catalog, id::Identifier(catalog), size);
    nlohmann::ordered_json dumps = nlohmann::ordered_json::array();
    for (const Candidate& c : candidates) {
        dumps.push_back({{"game", c.game->name},
                         {"file", c.rom != nullptr ? nlohmann::ordered_json(c.rom->name) : nullptr},
                         {"merged", c.rom == nullptr},
                         {"status", statusKey(statusOf(c))},
                         {"dat", catalog.dats()[c.game->dat].name}});
    }
    fields.insert(std::next(named), shown("madeFor", {{"size", size}, {"dumps", std::move(dumps)}}, "Made for",
                                          dumpsOfSizeText(size, candidates)));
}

int checkNamingDumps(const engine::CheckRequest& request, const engine::FormatDescriptor& format,
                     const dat::Catalog& catalog) {
    engine::CheckResult result;
    const int status = checkWith(request, format, &result);
    std::optional<std::string> wrong;
    if (result.state == engine::CheckResult::State::Neither && result.crcs) {
        wrong = wrongSourceText(*result.crcs, request.image, catalog);
    } else if (result.state == engine::CheckResult::State::Neither && std::string_view(format.name) == "PPF") {
        wrong = ppfSourceText(request, format, catalog);
    }
    if (wrong) {
        std::cout << *wrong << '\n';
    }
    return status;
}

void noteRestoredDump(const engine::ApplyResult& result, const std::filesystem::path& output, bool undo,
                      const dat::Catalog& catalog) {
    const engine::File file = engine::File::openForReading(output);
    if (!engine::image::isPlainFile(engine::image::kindOf(file))) {
        noteRestoredImage(output, undo, id::Identifier(catalog));
        return;
    }
    const id::Identifier identifier(catalog);
    // A UPS or BPS apply checked the CRC-32 of what it wrote: no read is needed, a merged BIN's tracks aside.
    const auto made = std::find_if(result.checks.begin(), result.checks.end(),
                                   [](const engine::ApplyCheck& c) { return c.what == "target CRC-32"; });
    if (made != result.checks.end() && result.sizeAfter >= 0) {
        const auto size = static_cast<std::uint64_t>(result.sizeAfter);
        if (const auto dump = id::dumpWithSizeAndCrc(catalog, size, crcOf(made->found))) {
            sayRestored(*dump);
        } else if (const dat::Game* game = identifier.mergedWithSizeAndCrc(size, crcOf(made->found))) {
            std::cout << "The image is again " << mergedText(*game) << ", each as the DAT lists it.\n";
        } else if (const auto meant = id::dumpWithSizeAndCrc(catalog, size, crcOf(made->expected));
                   meant && !made->passed) {
            std::cout << "The image is not " << meant->game->name << " as the DAT lists it: \"" << meant->rom->name
                      << "\" differs.\n";
        } else if (!made->passed && identifier.mergedWithSizeAndCrc(size, crcOf(made->expected)) != nullptr) {
            // Which of the merged disc's tracks the forced apply missed takes a read of them.
            noteRestoredImage(output, true, identifier);
        }
        return;
    }
    if (!identifier.mergedOfSize(static_cast<std::uint64_t>(file.size())).empty()) {
        noteRestoredImage(output, undo, identifier);
        return;
    }
    if (const auto dump =
            id::dumpWithSizeAndCrc(catalog, static_cast<std::uint64_t>(file.size()), engine::crc32OfFile(file))) {
        sayRestored(*dump);
    }
}

int reverseNamingDumps(const engine::ReverseRequest& request, const engine::FormatDescriptor& format,
                       const dat::Catalog& catalog) {
    engine::UndoResult done;
    int status = 0;
    try {
        status = reverseWith(request, format, &done);
    } catch (const engine::NotTheSource& refused) {
        std::cerr << "tolvane-cli: " << refused.what() << '\n';
        if (const auto wrong = wrongSourceText(refused.crcs(), request.image, catalog)) {
            std::cerr << "tolvane-cli: " << *wrong << '\n';
        }
        return 1;
    }
    if (status != 0) {
        if (done.misfitRefused && std::string_view(format.name) == "PPF") {
            if (const auto wrong = wrongPpfSource({request.patch, request.image, request.patchFile, request.imageFile},
                                                  format, catalog)) {
                std::cerr << "tolvane-cli: " << *wrong << '\n';
            }
        }
        return status;
    }
    // A patch that names its source by size and CRC-32 was reversed against that file only: a plain file's name
    // takes no read.
    engine::SourceClaim claim;
    if (format.source != nullptr) {
        std::optional<engine::File> opened;
        claim =
            format.source(request.patchFile != nullptr ? *request.patchFile
                                                       : opened.emplace(engine::File::openForReading(request.patch)));
    }
    const id::Identifier identifier(catalog);
    const std::optional<ImageName> image =
        !claim.crcs.empty() && !claim.sizes.empty()
            ? imageOf(request.image, catalog, identifier, claim.sizes.front(), claim.crcs.front(), true)
            : nameImage(request.image, catalog, identifier, std::nullopt, true);
    if (image) {
        sayImage(*image);
    }
    return 0;
}

void noteWrongSource(const engine::ApplyRequest& request, const engine::FormatDescriptor& format,
                     const std::vector<engine::ApplyCheck>& checks, const dat::Catalog& catalog) {
    const auto check = [&](const char* what) {
        const auto found =
            std::find_if(checks.begin(), checks.end(), [&](const engine::ApplyCheck& c) { return c.what == what; });
        return found == checks.end() ? nullptr : &*found;
    };
    const engine::ApplyCheck* own = check("patch CRC-32");
    const engine::ApplyCheck* size = check("source size");
    const engine::ApplyCheck* crc = check("source CRC-32");
    std::optional<std::string> wrong;
    if (size != nullptr && crc != nullptr) {
        // A damaged patch names no source; a patch of the image's size and CRC-32 was refused for something else.
        if ((own == nullptr || own->passed) && !(size->passed && crc->passed)) {
            wrong = wrongSourceText(
                {std::stoll(size->found), crcOf(crc->found), std::stoll(size->expected), crcOf(crc->expected)},
                request.image, catalog);
        }
    } else if (checks.empty() && !request.undo && std::string_view(format.name) == "PPF") {
        wrong = wrongPpfSource({request.patch, request.image, request.patchFile, request.imageFile}, format, catalog);
    }
    if (wrong) {
        std::cerr << "tolvane-cli: " << *wrong << '\n';
    }
}

}  // namespace tolvane::cli
