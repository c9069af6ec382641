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
#include "engine/io/ProgressObserver.h"

namespace tolvane::cli {

namespace {

namespace dat = engine::dat;

// The dump a file of the patch's is, from the fields' members `<side>Size` and `<side>Crc32` ("0x1234ABCD").
InfoField dumpField(const InfoFields& fields, const dat::Catalog& catalog, const std::string& side,
                    const std::string& key, const std::string& label) {
    const auto value = [&](const std::string& name) {
        const auto found =
            std::find_if(fields.begin(), fields.end(), [&](const InfoField& f) { return f.key == name; });
        return found == fields.end() ? nlohmann::ordered_json() : found->value;
    };
    const nlohmann::ordered_json size = value(side + "Size");
    const nlohmann::ordered_json crc = value(side + "Crc32");
    std::optional<dat::RomRef> dump;
    if (size.is_number_integer() && crc.is_string() && size.get<std::int64_t>() >= 0) {
        dump = engine::identification::dumpWithSizeAndCrc(
            catalog, size.get<std::uint64_t>(),
            static_cast<std::uint32_t>(std::stoul(crc.get<std::string>().substr(2), nullptr, 16)));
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

std::uint32_t crcOf(const std::string& text) {
    return static_cast<std::uint32_t>(std::stoul(text.substr(2), nullptr, 16));
}

void sayRestored(const dat::RomRef& dump) {
    std::cout << "The image is again " << dump.game->name << ", \"" << dump.rom->name << "\", as the DAT lists it.\n";
}

// The image's disc files held against the games, as identify holds them.
void noteRestoredImage(const std::filesystem::path& output, bool undo, const dat::Catalog& catalog) {
    namespace id = engine::identification;
    engine::NoProgress quiet;
    const std::filesystem::path images[] = {output};
    const std::vector<id::Identification> found = id::Identifier(catalog).identify(images, {}, quiet);
    if (found.empty() || found.front().game == nullptr) {
        return;
    }
    const id::Identification& image = found.front();
    const auto discFiles =
        std::count_if(image.files.begin(), image.files.end(), [](const id::FileMatch& f) { return f.rom != nullptr; });
    if (image.verdict == id::Verdict::Matched) {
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
    InfoField madeFor = dumpField(fields, catalog, "source", "madeFor", "Made for");
    InfoField makes = dumpField(fields, catalog, "target", "makes", "Makes");
    const auto after =
        std::find_if(fields.begin(), fields.end(), [](const InfoField& f) { return f.key == "targetCrc32"; });
    if (after == fields.end()) {
        return;
    }
    fields.insert(fields.insert(std::next(after), std::move(madeFor)) + 1, std::move(makes));
}

int checkNamingDumps(const engine::CheckRequest& request, const engine::FormatDescriptor& format,
                     const dat::Catalog& catalog) {
    engine::NoProgress quiet;
    const engine::CheckResult result = format.run->check(request, quiet);
    if (result.state == engine::CheckResult::State::Damaged) {
        return tellDamaged(result, format, request.patch);
    }
    for (const std::string& line : result.explanation) {
        std::cout << line << '\n';
    }
    if (result.state == engine::CheckResult::State::Neither && result.crcs) {
        const engine::CheckResult::Crcs& c = *result.crcs;
        namespace id = engine::identification;
        const std::optional<dat::RomRef> source =
            c.sourceSize < 0 ? std::nullopt
                             : id::dumpWithSizeAndCrc(catalog, static_cast<std::uint64_t>(c.sourceSize), c.sourceCrc);
        const std::optional<dat::RomRef> image =
            c.imageSize < 0 ? std::nullopt
                            : id::dumpWithSizeAndCrc(catalog, static_cast<std::uint64_t>(c.imageSize), c.imageCrc);
        if (source && image) {
            std::cout << "The patch is for " << source->game->name << "; this image is " << image->game->name << " (\""
                      << image->rom->name << "\", " << statusText(image->rom->status) << ").\n";
        }
    }
    return result.state == engine::CheckResult::State::Unpatched ? 0 : 1;
}

void noteRestoredDump(const engine::ApplyResult& result, const std::filesystem::path& output, bool undo,
                      const dat::Catalog& catalog) {
    namespace id = engine::identification;
    const engine::File file = engine::File::openForReading(output);
    if (!engine::image::isPlainFile(engine::image::kindOf(file))) {
        noteRestoredImage(output, undo, catalog);
        return;
    }
    // A UPS or BPS apply checked the CRC-32 of what it wrote: no read is needed.
    const auto made = std::find_if(result.checks.begin(), result.checks.end(),
                                   [](const engine::ApplyCheck& c) { return c.what == "target CRC-32"; });
    if (made != result.checks.end() && result.sizeAfter >= 0) {
        const auto size = static_cast<std::uint64_t>(result.sizeAfter);
        if (const auto dump = id::dumpWithSizeAndCrc(catalog, size, crcOf(made->found))) {
            sayRestored(*dump);
        } else if (const auto meant = id::dumpWithSizeAndCrc(catalog, size, crcOf(made->expected));
                   meant && !made->passed) {
            std::cout << "The image is not " << meant->game->name << " as the DAT lists it: \"" << meant->rom->name
                      << "\" differs.\n";
        }
        return;
    }
    if (const auto dump =
            id::dumpWithSizeAndCrc(catalog, static_cast<std::uint64_t>(file.size()), engine::crc32OfFile(file))) {
        sayRestored(*dump);
    }
}

}  // namespace tolvane::cli
