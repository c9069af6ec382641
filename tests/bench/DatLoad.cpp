// Loads and indexes the DAT files named, as a run of tolvane-cli does before it identifies anything, and prints
// what it loaded and how many files one lookup found: "GAMES games, FILES files, FOUND found by size and CRC".

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "engine/dat/Dat.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s SIZE CRC32 DAT...\n", argv[0]);
        return 2;
    }
    try {
        tolvane::engine::dat::Catalog catalog;
        for (int i = 3; i < argc; ++i) {
            catalog.load(argv[i]);
        }
        std::size_t files = 0;
        for (const auto& game : catalog.games()) {
            files += game.roms.size();
        }
        const auto found = catalog.bySizeAndCrc(std::strtoull(argv[1], nullptr, 10),
                                                static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)));
        std::printf("%zu games, %zu files, %zu found by size and CRC\n", catalog.games().size(), files, found.size());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tolvane_bench_datload: %s\n", e.what());
        return 1;
    }
}
