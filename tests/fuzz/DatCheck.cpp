/*
 * Loads one input twice into a single catalog and compares what the catalog then says with its own
 * lists of games and files. The counts after the first load are the baseline that separates the
 * two loads in the second pass. Every file is then looked up by the keys it has, and each lookup
 * result is checked as a whole. A refusal of the first load ends the check quietly, while any
 * broken expectation aborts the process, which the fuzzer reports as a crash.
 */
#include "DatCheck.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <span>
#include <vector>

#include "engine/dat/Dat.h"
#include "engine/io/Error.h"

namespace tolvane::fuzz {

namespace {

using engine::dat::Catalog;
using engine::dat::Game;
using engine::dat::Rom;
using engine::dat::RomRef;

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "DAT finding: %s\n", what);
    std::abort();
}

// The refs of one lookup: each satisfies `matches`, they come in load order, and `rom` of `game` is among them.
template <typename Matches>
void checkLookup(const std::vector<RomRef>& refs, const Game& game, const Rom& rom, Matches matches,
                 const char* lookup) {
    bool found = false;
    // std::less orders pointers to unrelated objects consistently, which the built-in < does not
    // promise.
    const std::less<const void*> before;
    for (std::size_t i = 0; i < refs.size(); ++i) {
        const RomRef& ref = refs[i];
        // The null tests come first because the predicate dereferences the file.
        if (ref.game == nullptr || ref.rom == nullptr || !matches(*ref.rom)) {
            std::fprintf(stderr, "%s: ", lookup);
            finding("a lookup gives a file without its key");
        }
        // Games are held in load order, and each game's files in the DAT's.
        if (i > 0 && !(before(refs[i - 1].game, ref.game) ||
                       (refs[i - 1].game == ref.game && before(refs[i - 1].rom, ref.rom)))) {
            std::fprintf(stderr, "%s: ", lookup);
            finding("a lookup's files are out of load order");
        }
        // Compared by address, not content: the second load gives each file an equal twin, and
        // finding the twin alone is not enough.
        found = found || (ref.game == &game && ref.rom == &rom);
    }
    if (!found) {
        std::fprintf(stderr, "%s: ", lookup);
        finding("a file of a game is missing from a lookup by its own key");
    }
}

}  // namespace

void checkDat(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    Catalog catalog;
    try {
        catalog.loadBytes(bytes, "fuzz.dat");
    } catch (const engine::EngineError&) {
        return;
    }
    // Taken before the second load, since they mark where its games and DATs begin.
    const std::size_t games = catalog.games().size();
    const std::size_t dats = catalog.dats().size();
    try {
        catalog.loadBytes(bytes, "again.dat");
    } catch (const engine::EngineError&) {
        finding("a DAT loaded once is refused the second time");
    }
    if (catalog.games().size() != 2 * games || catalog.dats().size() != 2 * dats) {
        finding("a DAT loaded twice does not give its games twice");
    }
    bool anySha256 = false;
    const std::span<const Game> all = catalog.games();
    for (std::size_t g = 0; g < all.size(); ++g) {
        const Game& game = all[g];
        // The index of a game and that of its DAT must fall in the same load. With 5 games and 2
        // DATs per load, game 4 must name DAT 0 or 1, and game 5 DAT 2 or 3.
        if (game.dat >= catalog.dats().size() || (g < games) != (game.dat < dats)) {
            finding("a game names a DAT that was not loaded, or another load's");
        }
        if (game.name.empty() || game.name.size() > 4096 || game.description.size() > 4096) {
            finding("a game's name is empty or longer than the bound");
        }
        // With 5 games per load, game 7 is held against game 2.
        if (g >= games && game.name != all[g - games].name) {
            finding("the second load's games differ from the first's");
        }
        for (const Rom& rom : game.roms) {
            if (rom.name.empty() || rom.name.size() > 4096) {
                finding("a file's name is empty or longer than the bound");
            }
            anySha256 = anySha256 || rom.sha256.has_value();
            checkLookup(
                catalog.bySize(rom.size), game, rom, [&](const Rom& r) { return r.size == rom.size; }, "bySize");
            // Checksums are optional, so a file is looked up only by those it has. The predicate
            // compares optionals, so a file without a CRC-32 does not match.
            if (rom.crc32) {
                checkLookup(
                    catalog.bySizeAndCrc(rom.size, *rom.crc32), game, rom,
                    [&](const Rom& r) { return r.size == rom.size && r.crc32 == rom.crc32; }, "bySizeAndCrc");
            }
            if (rom.sha1) {
                checkLookup(
                    catalog.bySha1(*rom.sha1), game, rom, [&](const Rom& r) { return r.sha1 == rom.sha1; }, "bySha1");
            }
        }
    }
    // Checked both ways: the flag may neither miss a SHA-256 nor claim one no file has.
    if (anySha256 != catalog.anySha256()) {
        finding("anySha256 disagrees with the files");
    }
}

}  // namespace tolvane::fuzz
