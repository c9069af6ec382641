/*
 * Builds the DAT texts and disc files that the DAT tests load, with checksums that come from a
 * python3 process. The two DAT writers turn the same list of games into Logiqx XML or clrmamepro
 * text and leave checksums out where a rom's status or flag says so. The disc writer puts a cue
 * sheet and its tracks on disk, then has the hashing program read them back, so the sums describe
 * the files as they lie there. No state is shared between calls.
 */
#include "engine/dat/DatFixtures.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/OutsideTools.h"
#include "support/RunProgram.h"

namespace tolvane::testing {

namespace {

// Each character is escaped once in a single pass, so the ampersand of an entity just written is
// not escaped again: "A & B" gives "A &amp; B".
std::string escapeXml(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The buffer holds eight digits and the closing NUL. Leading zeros are kept, as a CRC in a DAT has
// eight digits: 0xBADF00D gives "0badf00d".
std::string crcHex(std::uint32_t crc) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", crc);
    return text;
}

std::string two(unsigned n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

}  // namespace

std::string runPython(const std::string& program, const std::vector<std::string>& arguments) {
    // After -c, Python puts "-c" itself in sys.argv[0], so the caller's arguments start at
    // sys.argv[1].
    std::vector<std::string> all{"-c", program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const ProgramResult result = runProgram(findOnPath("python3"), all);
    // An EXPECT, as an ASSERT cannot stand in a function that returns a value. The output is
    // returned even after a failure.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

std::vector<OutsideHashes> outsideHashes(const std::vector<std::filesystem::path>& files) {
    std::vector<std::string> names;
    names.reserve(files.size());
    for (const auto& file : files) {
        names.push_back(file.string());
    }
    // Prints one line of five fields for each file, in the order given. The paths are not printed,
    // so spaces in them cannot upset the reading below.
    const std::string out = runPython(
        "import sys, zlib, hashlib\n"
        "for p in sys.argv[1:]:\n"
        "    d = open(p, 'rb').read()\n"
        "    print(len(d), zlib.crc32(d), hashlib.md5(d).hexdigest(), hashlib.sha1(d).hexdigest(),\n"
        "          hashlib.sha256(d).hexdigest())\n",
        names);
    std::istringstream lines(out);
    std::vector<OutsideHashes> hashes;
    OutsideHashes h;
    while (lines >> h.size >> h.crc32 >> h.md5 >> h.sha1 >> h.sha256) {
        hashes.push_back(h);
    }
    // Reading stops at the first field that does not parse, which shows here as too few entries.
    // The short list is still returned, so a caller must check its length before indexing.
    EXPECT_EQ(hashes.size(), files.size()) << out;
    return hashes;
}

Bytes bytesOfHex(std::string_view hex) {
    Bytes bytes;
    // Takes two digits at a time; a last digit without a partner is dropped.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

std::string logiqxDat(const std::string& header, const std::vector<DatGame>& games) {
    std::string text =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
        "\"http://www.logiqx.com/Dats/datafile.dtd\">\n"
        "<datafile>\n"
        "\t<header>\n"
        "\t\t<name>" +
        escapeXml(header) +
        "</name>\n"
        "\t\t<description>" +
        escapeXml(header) +
        "</description>\n"
        "\t\t<version>20270101-000000</version>\n"
        "\t</header>\n";
    for (const DatGame& game : games) {
        text += "\t<game name=\"" + escapeXml(game.name) + "\">\n";
        text += "\t\t<category>Games</category>\n";
        text += "\t\t<description>" + escapeXml(game.description) + "</description>\n";
        for (const DatRom& rom : game.roms) {
            const OutsideHashes& h = rom.hashes;
            text += "\t\t<rom name=\"" + escapeXml(rom.name) + "\" size=\"" + std::to_string(h.size) + "\"";
            // A rom marked "nodump" keeps its size and status but gets no checksums, whatever its
            // hashes hold.
            if (rom.status != "nodump") {
                text += " crc=\"" + crcHex(h.crc32) + "\" md5=\"" + h.md5 + "\" sha1=\"" + h.sha1 + "\"";
                if (rom.sha256) {
                    text += " sha256=\"" + h.sha256 + "\"";
                }
            }
            if (!rom.status.empty()) {
                text += " status=\"" + rom.status + "\"";
            }
            text += "/>\n";
        }
        text += "\t</game>\n";
    }
    return text + "</datafile>\n";
}

// Names are put between the quotes unescaped, unlike in the XML form, so they must hold no double
// quote.
std::string clrmameproDat(const std::string& header, const std::vector<DatGame>& games) {
    std::string text = "clrmamepro (\n\tname \"" + header + "\"\n\tdescription \"" + header +
                       "\"\n\tversion 20270101\n\tcomment \"made by the tests\"\n)\n";
    for (const DatGame& game : games) {
        text += "\ngame (\n\tname \"" + game.name + "\"\n\tdescription \"" + game.description + "\"\n";
        text += "\tserial \"SLUS-00000\"\n";
        for (const DatRom& rom : game.roms) {
            const OutsideHashes& h = rom.hashes;
            text += "\trom ( name \"" + rom.name + "\" size " + std::to_string(h.size);
            if (rom.status != "nodump") {
                text += " crc " + crcHex(h.crc32) + " md5 " + h.md5 + " sha1 " + h.sha1;
                if (rom.sha256) {
                    text += " sha256 " + h.sha256;
                }
            }
            if (!rom.status.empty()) {
                text += " flags " + rom.status;
            }
            text += " )\n";
        }
        text += ")\n";
    }
    return text;
}

std::vector<DatRom> writeDisc(const std::filesystem::path& folder, const std::string& game, unsigned tracks,
                              std::uint32_t seed) {
    constexpr std::size_t kSector = 2352;
    std::vector<std::string> names;
    std::string sheet;
    for (unsigned t = 1; t <= tracks; ++t) {
        // Numbers are padded only when there are more than nine tracks: "(Track 2)" of three, but
        // "(Track 02)" of twelve. The sheet's own TRACK numbers are padded regardless.
        const std::string number = tracks > 9 ? two(t) : std::to_string(t);
        std::string name = game;
        name += tracks > 1 ? " (Track " + number + ").bin" : std::string(".bin");
        names.push_back(name);
        sheet += "FILE \"" + name + "\" BINARY\r\n";
        sheet += "  TRACK " + two(t) + (t == 1 ? " MODE2/2352\r\n" : " AUDIO\r\n");
        // Later tracks start with a two-second gap, 150 sectors at 75 a second. The shortest of
        // them, track 2, has 160 + 14 = 174 sectors, so INDEX 01 falls inside the file.
        sheet += t == 1 ? "    INDEX 01 00:00:00\r\n" : "    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n";
        // The seeds run from seed + 1 to seed + tracks. Discs whose seeds lie closer together than
        // that share seeds between their tracks.
        writeBytes(folder / name, randomBytes(kSector * (t == 1 ? 40 : 160 + 7 * t), seed + t));
    }
    // The sheet goes in front before the paths are made, so that names, paths and hashes keep the
    // same index.
    names.insert(names.begin(), game + ".cue");
    writeBytes(folder / names.front(), toBytes(sheet));
    std::vector<std::filesystem::path> paths;
    paths.reserve(names.size());
    for (const auto& name : names) {
        paths.push_back(folder / name);
    }
    const std::vector<OutsideHashes> hashes = outsideHashes(paths);
    std::vector<DatRom> roms;
    for (std::size_t i = 0; i < names.size() && i < hashes.size(); ++i) {
        roms.push_back({names[i], hashes[i], "", false});
    }
    return roms;
}

}  // namespace tolvane::testing
