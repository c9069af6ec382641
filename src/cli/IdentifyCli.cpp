/*
 * Runs the identify command: fills one catalog from the DAT files, turns the given paths into a
 * list of images, has the engine's Identifier match them all in one call, and prints the results
 * as text or as one JSON object. Both printers walk the same results and take the catalog too,
 * since a game refers to its DAT only by an index into it. The exit status is worked out from the
 * results before printing, so it is the same for either form.
 */
#include "cli/IdentifyCli.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/DatNotes.h"
#include "cli/TerminalProgress.h"
#include "engine/dat/Dat.h"
#include "engine/identify/Identify.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"

namespace tolvane::cli {

namespace {

namespace dat = engine::dat;
namespace id = engine::identification;

// The words the JSON gives for a verdict. Unknown leaves the switch for the shared return at the
// end; with no default label, a compiler can warn when a new verdict has no case here.
const char* verdictKey(id::Verdict verdict) {
    switch (verdict) {
        case id::Verdict::Matched:
            return "matched";
        case id::Verdict::Part:
            return "part";
        case id::Verdict::Closest:
            return "closest";
        case id::Verdict::Unknown:
            break;
    }
    return "unknown";
}

// The game's status as its disc files give it (a sheet's status aside): a bad dump where one is, verified where all
// are.
dat::DumpStatus gameStatus(const dat::Game& game) {
    std::size_t files = 0;
    std::size_t verified = 0;
    for (const dat::Rom& rom : game.roms) {
        if (id::isSheetName(rom.name)) {
            continue;
        }
        if (rom.status == dat::DumpStatus::BadDump) {
            // One bad file settles it, whatever the others are, so the counts below matter only
            // for a game without bad dumps.
            return dat::DumpStatus::BadDump;
        }
        ++files;
        verified += rom.status == dat::DumpStatus::Verified ? 1 : 0;
    }
    // Three disc files with two verified give Listed. The test for files > 0 keeps a game that
    // lists nothing but sheets from counting as verified, as 0 == 0 would make it.
    return files > 0 && verified == files ? dat::DumpStatus::Verified : dat::DumpStatus::Listed;
}

std::string quotedName(const std::string& name) {
    return "\"" + name + "\"";
}

std::string checksums(const id::Digests& digests) {
    std::string text = std::to_string(digests.size) + " bytes, CRC-32 " + id::crcHex(digests.crc32) + ", MD5 " +
                       id::hexText(digests.md5) + ", SHA-1 " + id::hexText(digests.sha1);
    if (digests.sha256) {
        text += ", SHA-256 " + id::hexText(*digests.sha256);
    }
    return text;
}

// A DAT entry may lack some checksums, so only those it has are named, while the size is always
// printed.
std::string romChecksums(const dat::Rom& rom) {
    std::string text = std::to_string(rom.size) + " bytes";
    if (rom.crc32) {
        text += ", CRC-32 " + id::crcHex(*rom.crc32);
    }
    if (rom.md5) {
        text += ", MD5 " + id::hexText(*rom.md5);
    }
    if (rom.sha1) {
        text += ", SHA-1 " + id::hexText(*rom.sha1);
    }
    return text;
}

std::string datName(const dat::Catalog& catalog, const dat::Game& game) {
    // The index holds only for the catalog the game came from, so callers must pass the one that
    // was searched.
    const dat::DatSource& source = catalog.dats()[game.dat];
    // A DAT without a name of its own is shown by its file name, without the folders.
    return source.name.empty() ? source.path.filename().string() : source.name;
}

// Tells four cases apart by which half of the match is there. The order matters: no ROM means a
// file of the image the game lacks, no digests means a file of the game the image lacks, and only
// after both tests may the last two branches use both halves. An entry must therefore have a ROM,
// digests or both, as the first branch reads the digests untested.
void printFile(const id::FileMatch& file) {
    if (file.rom == nullptr) {
        std::cout << "  " << file.name << ": in no file of the game (" << checksums(*file.digests) << ")\n";
    } else if (!file.digests) {
        std::cout << "  " << quotedName(file.rom->name) << ": not in the image\n";
    } else if (file.matches) {
        std::cout << "  " << file.name << ": " << quotedName(file.rom->name) << ", " << statusText(file.rom->status)
                  << '\n';
    } else {
        std::cout << "  " << file.name << ": differs from " << quotedName(file.rom->name)
                  << "\n    the image: " << checksums(*file.digests) << "\n    the DAT:   " << romChecksums(*file.rom)
                  << '\n';
    }
}

void printText(const dat::Catalog& catalog, const id::Identification& result) {
    const std::string image = result.image.string();
    // A failed image has only its error to show; the verdict and the files are not looked at.
    if (!result.error.empty()) {
        std::cout << image << ": cannot be identified: " << result.error << '\n';
        return;
    }
    switch (result.verdict) {
        case id::Verdict::Matched:
            std::cout << image << ": " << result.game->name << ", " << statusText(gameStatus(*result.game)) << " ("
                      << datName(catalog, *result.game) << ")\n";
            break;
        case id::Verdict::Part:
            std::cout << image << ": part of " << result.game->name << " (" << datName(catalog, *result.game)
                      << "), the game's other files not in it\n";
            break;
        case id::Verdict::Closest:
            std::cout << image << ": no known dump; closest is " << result.game->name << " ("
                      << datName(catalog, *result.game) << "): " << result.differences() << '\n';
            break;
        case id::Verdict::Unknown:
            std::cout << image << ": in none of the DATs\n";
            // With no game to compare with, the checksums are the whole answer, so that they can
            // be looked up elsewhere. Each file must have its digests here.
            for (const id::FileMatch& file : result.files) {
                std::cout << "  " << file.name << ": " << checksums(*file.digests) << '\n';
            }
            break;
    }
    // An unknown image has had its files listed in the switch already.
    if (result.verdict != id::Verdict::Unknown) {
        std::cout << "  read as " << result.read << '\n';
        for (const id::FileMatch& file : result.files) {
            printFile(file);
        }
        // The sheet is mentioned in text only when it matches the DAT's; the JSON gives it either
        // way.
        if (result.sheet && result.sheet->rom != nullptr && result.sheet->matches) {
            std::cout << "  " << result.sheet->name << ": " << quotedName(result.sheet->rom->name) << ", "
                      << statusText(result.sheet->rom->status) << '\n';
        }
    }
    for (const std::string& note : result.notes) {
        std::cout << "  " << note << '\n';
    }
    if (result.sectors) {
        for (const std::string& line : result.sectors->explanation()) {
            std::cout << "  " << line << '\n';
        }
    }
}

// The ordered kind of JSON keeps the keys in the order they are added, so the output reads the
// same from run to run.
nlohmann::ordered_json digestsJson(const id::Digests& digests) {
    nlohmann::ordered_json out = {{"size", digests.size},
                                  {"crc32", id::crcHex(digests.crc32)},
                                  {"md5", id::hexText(digests.md5)},
                                  {"sha1", id::hexText(digests.sha1)}};
    if (digests.sha256) {
        out["sha256"] = id::hexText(*digests.sha256);
    }
    return out;
}

nlohmann::ordered_json fileJson(const id::FileMatch& file) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // Without digests the file is not in the image, so its name is null and dat_name tells which
    // file is missing. The reverse, a file no ROM was found for, has a name but a null dat_name
    // and status.
    out["name"] = file.digests ? nlohmann::ordered_json(file.name) : nlohmann::ordered_json(nullptr);
    out["dat_name"] = file.rom != nullptr ? nlohmann::ordered_json(file.rom->name) : nlohmann::ordered_json(nullptr);
    out["status"] =
        file.rom != nullptr ? nlohmann::ordered_json(statusKey(file.rom->status)) : nlohmann::ordered_json(nullptr);
    out["matches"] = file.matches;
    out["checksums"] = file.digests ? digestsJson(*file.digests) : nlohmann::ordered_json(nullptr);
    return out;
}

nlohmann::ordered_json resultJson(const dat::Catalog& catalog, const id::Identification& result) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["image"] = result.image.string();
    // An image with an error gets just the keys image and error, so a reader of the JSON must look
    // for error before the others. Without an error every key below is present, with null where
    // there is nothing to tell.
    if (!result.error.empty()) {
        out["error"] = result.error;
        return out;
    }
    out["kind"] = result.kind;
    out["verdict"] = verdictKey(result.verdict);
    out["read_as"] = result.read;
    if (result.game != nullptr) {
        out["game"] = {{"name", result.game->name},
                       {"status", statusKey(gameStatus(*result.game))},
                       {"dat", datName(catalog, *result.game)}};
    } else {
        out["game"] = nullptr;
    }
    // Differences are asked for only where the verdict is Closest, the one verdict whose text
    // shows them too.
    out["differences"] = result.verdict == id::Verdict::Closest ? nlohmann::ordered_json(result.differences())
                                                                : nlohmann::ordered_json(nullptr);
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const id::FileMatch& file : result.files) {
        files.push_back(fileJson(file));
    }
    out["files"] = files;
    out["sheet"] = result.sheet ? fileJson(*result.sheet) : nlohmann::ordered_json(nullptr);
    out["notes"] = result.notes;
    if (result.sectors) {
        out["sectors"] = {{"sectors", result.sectors->sectors},
                          {"checked", result.sectors->checked},
                          {"failing", result.sectors->failing}};
    } else {
        out["sectors"] = nullptr;
    }
    return out;
}

}  // namespace

// The options are bound to the members, which the parser fills before run reads them. The default
// DAT folder is looked up here already, as the help text names it.
IdentifyCli::IdentifyCli(CLI::App& parent)
    : Command(parent, "identify", "Tell which dump of which game each image is, as DAT files list them",
              "IMAGE|FOLDER... [--dat PATH]... [--edc] [--json]") {
    options()
        .add_option("IMAGES", m_images,
                    "disc images (a BIN, a CUE sheet with its track files, a CHD, an ECM image), or folders of them")
        ->required();
    options()
        .add_option("--dat", m_dats,
                    "a DAT file (Logiqx XML or clrmamepro text), a .zip of them or a folder of them; without it, "
                    "the DATs in " +
                        dat::defaultDatFolder().string())
        // One path each time it is given, so that the images may follow it.
        ->allow_extra_args(false);
    options().add_flag("--edc", m_edc, "also check every raw sector's EDC/ECC, in the same read");
    options().add_flag("--json", m_json, "print the same as one JSON object");
}

int IdentifyCli::run() {
    dat::Catalog catalog;
    if (m_dats.empty()) {
        const std::filesystem::path folder = dat::defaultDatFolder();
        // With an error code, is_directory answers false for a path it cannot examine instead of
        // throwing, so a missing default folder ends in the message below, just like one that
        // yields no DATs.
        std::error_code ec;
        if (std::filesystem::is_directory(folder, ec)) {
            catalog.load(folder);
        }
        if (catalog.empty()) {
            throw engine::EngineError("No DAT files to identify images by: give one with --dat PATH, or put them in " +
                                      engine::quoted(folder) + ".");
        }
    } else {
        // Each --dat adds to the same catalog, so the images are matched against all of them
        // together.
        for (const std::string& path : m_dats) {
            catalog.load(path);
        }
    }

    std::vector<std::filesystem::path> images;
    for (const std::string& given : m_images) {
        std::error_code ec;
        // A folder is replaced by the images found in it, at its place in the order given. Any
        // other path, even one that does not exist, is passed on as an image without a test here.
        if (std::filesystem::is_directory(given, ec)) {
            const std::vector<std::filesystem::path> found = engine::identification::imagesIn(given);
            images.insert(images.end(), found.begin(), found.end());
        } else {
            images.emplace_back(given);
        }
    }

    // The catalog must be filled before this and live until the printing is done, since the DAT
    // names are looked up in it.
    const engine::identification::Identifier identifier(catalog);
    TerminalProgress progress("Identifying");
    const std::vector<engine::identification::Identification> results = identifier.identify(images, {m_edc}, progress);
    progress.finish();

    bool allMatched = true;
    for (const auto& result : results) {
        // A part of a game counts as success, the closest game does not. With --edc a single
        // failing sector is enough to fail an image whose checksums match; without sector results
        // that test is passed over. Thus images found Matched, Part and Closest give status 1.
        const bool matched = result.error.empty() &&
                             (result.verdict == id::Verdict::Matched || result.verdict == id::Verdict::Part) &&
                             (!result.sectors || result.sectors->failing == 0);
        allMatched = allMatched && matched;
    }
    if (m_json) {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& result : results) {
            list.push_back(resultJson(catalog, result));
        }
        out["images"] = list;
        out["all_matched"] = allMatched;
        // Names and paths may hold bytes that are not UTF-8, on which dump throws by default; the
        // replace handler writes a replacement character for them instead. The output is indented
        // by two spaces, and other non-ASCII text stays unescaped.
        std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    } else {
        for (const auto& result : results) {
            printText(catalog, result);
        }
    }
    return allMatched ? 0 : 1;
}

}  // namespace tolvane::cli
