/*
 * Generates a large Logiqx DAT file of made-up disc games as benchmark input. makeDatCase appends
 * whole games until the file reaches the wanted size, drawing names, sizes and checksums from one
 * random generator with a fixed seed. It counts games and files as it goes and keeps the size and
 * CRC of the last entry. Those figures go into a stamp file after the DAT, so a later call with
 * the same size can return them without writing anything.
 */
#include "DatCase.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "BenchTools.h"

namespace tolvane::bench {

namespace {

std::string hex(XorShift64& random, int digits) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text(static_cast<std::size_t>(digits), '0');
    // Each random number supplies 16 digits, four bits apiece from the low end; 40 digits take
    // three numbers, the last used for only 8.
    for (int i = 0; i < digits; i += 16) {
        std::uint64_t value = random.next();
        for (int j = i; j < digits && j < i + 16; ++j, value >>= 4) {
            text[static_cast<std::size_t>(j)] = kDigits[value & 15];
        }
    }
    return text;
}

// The lengths of these two lists are repeated as % 8 and % 16 in makeDatCase and must change
// together with them.
const char* const kRegions[] = {"USA", "Europe", "Japan", "France", "Germany", "Spain", "Italy", "Korea"};
const char* const kWords[] = {"Ultimate", "Racing", "Legend", "Star",  "Dragon", "Soccer", "Quest",  "Fighter",
                              "Castle",   "Knight", "Space",  "Ninja", "Puzzle", "Tennis", "Hunter", "Shadow"};

}  // namespace

DatCase makeDatCase(const std::filesystem::path& folder, std::int64_t bytes) {
    DatCase made{folder / "large.dat"};
    const auto stamp = folder / "large-dat.txt";
    const std::string description = "bytes " + std::to_string(bytes) + " layout 1";
    {
        std::ifstream in(stamp);
        std::string line;
        // The first line must match before the four figures are read from the second; a stamp
        // lacking one of them is not accepted.
        if (std::getline(in, line) && line == description && std::filesystem::exists(made.dat) &&
            in >> made.games >> made.files >> made.lastSize >> made.lastCrc) {
            return made;
        }
    }
    std::filesystem::create_directories(folder);
    std::filesystem::remove(stamp);
    std::ofstream out(made.dat, std::ios::binary | std::ios::trunc);
    out << "<?xml version=\"1.0\"?>\n"
           "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
           "\"http://www.logiqx.com/Dats/datafile.dtd\">\n"
           "<datafile>\n\t<header>\n\t\t<name>Sony - PlayStation</name>\n"
           "\t\t<description>Sony - PlayStation - Discs (benchmark)</description>\n"
           "\t\t<version>20270101-000000</version>\n\t</header>\n";
    XorShift64 random(0x9E3779B97F4A7C15ULL);
    std::string game;
    // Size is checked only between games, so the file can run past the target by part of a game
    // and the closing tag. The running number in the title keeps names unique.
    for (std::int64_t written = 0; static_cast<std::int64_t>(out.tellp()) < bytes; ++written) {
        std::string title;
        for (int w = 0; w < 3; ++w) {
            title += std::string(w > 0 ? " " : "") + kWords[random.next() % 16];
        }
        title += " " + std::to_string(written) + " (" + kRegions[random.next() % 8] + ")";
        if (random.next() % 5 == 0) {
            title += " (Rev " + std::to_string(1 + random.next() % 3) + ")";
        }
        // Most discs are one data track; games with music have up to twenty more.
        const int tracks = random.next() % 3 == 0 ? static_cast<int>(2 + random.next() % 20) : 1;
        game = "\t<game name=\"";
        game += title;
        game += "\">\n\t\t<category>Games</category>\n\t\t<description>";
        game += title;
        game += "</description>\n";
        const auto rom = [&](const std::string& name, std::uint64_t size) {
            const std::string crc = hex(random, 8);
            game += "\t\t<rom name=\"";
            game += name;
            game += "\" size=\"";
            game += std::to_string(size);
            game += "\" crc=\"";
            game += crc;
            game += "\" md5=\"";
            game += hex(random, 32);
            game += "\" sha1=\"";
            game += hex(random, 40);
            game += random.next() % 4 == 0 ? "\" status=\"verified\"/>\n" : "\"/>\n";
            // Overwritten on every call, so after the loop they describe the last rom in the file.
            made.lastSize = size;
            made.lastCrc = static_cast<std::uint32_t>(std::stoul(crc, nullptr, 16));
            ++made.files;
        };
        rom(title + ".cue", 80 + 70 * static_cast<std::uint64_t>(tracks) + random.next() % 100);
        for (int t = 1; t <= tracks; ++t) {
            char number[8];
            // Padded to two digits only when the game has ten or more tracks.
            std::snprintf(number, sizeof number, tracks > 9 ? "%02d" : "%d", t);
            // Sizes are whole 2352-byte sectors, at least 20,000 of them for track 1 and 300 for
            // the others.
            rom(title + (tracks > 1 ? " (Track " + std::string(number) + ")" : std::string()) + ".bin",
                2352 * (t == 1 ? 20'000 + random.next() % 300'000 : 300 + random.next() % 20'000));
        }
        game += "\t</game>\n";
        out << game;
        ++made.games;
    }
    out << "</datafile>\n";
    out.close();
    if (!out) {
        throw std::runtime_error("could not write " + made.dat.string());
    }
    std::ofstream(stamp) << description << '\n'
                         << made.games << ' ' << made.files << ' ' << made.lastSize << ' ' << made.lastCrc << '\n';
    return made;
}

}  // namespace tolvane::bench
