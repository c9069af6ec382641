// The games a merged BIN can be, by the sizes and CRC-32s of their track files as a DAT lists them, Python's zlib
// giving every CRC-32: the sum of the disc files (a sheet aside), the CRC-32 of the files one after another in the
// DAT's order, and no game whose files do not all carry one.

#include <gtest/gtest.h>

#include <sstream>

#include "engine/dat/Dat.h"
#include "engine/identify/Identify.h"
#include "support/OutsideTools.h"
#include "support/RunProgram.h"
#include "support/TestFiles.h"

namespace tolvane::engine::identification {
namespace {

using testing::Bytes;

// "crc32 sha1" of each file, by Python.
std::vector<std::pair<std::string, std::string>> pythonSums(const std::vector<std::filesystem::path>& files) {
    const std::string script =
        "import hashlib, sys, zlib\n"
        "for name in sys.argv[1:]:\n"
        "    data = open(name, 'rb').read()\n"
        "    print('%08x' % (zlib.crc32(data) & 0xffffffff), hashlib.sha1(data).hexdigest())\n";
    std::vector<std::string> arguments = {"-c", script};
    for (const std::filesystem::path& file : files) {
        arguments.push_back(file.string());
    }
    const auto python = testing::runProgram(testing::findOnPath("python3"), arguments);
    EXPECT_EQ(python.exitCode, 0) << python.err;
    std::vector<std::pair<std::string, std::string>> sums;
    std::istringstream out(python.out);
    for (std::string crc, sha1; out >> crc >> sha1;) {
        sums.emplace_back(crc, sha1);
    }
    return sums;
}

Bytes bytesOf(std::size_t size, std::size_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 131 + seed * 17 + (i >> 7)) & 0xFF);
    }
    return bytes;
}

TEST(MergedDiscTest, AGameIsTheMergeWhoseTrackFilesGiveItsSizeAndCrc) {
    const testing::TempDir temp;
    const Bytes first = bytesOf(std::size_t{3} * 2352, 1);
    const Bytes second = bytesOf(std::size_t{2} * 2352, 2);
    Bytes changed = first;
    changed[100] ^= 0x01;
    Bytes merged = first;
    merged.insert(merged.end(), second.begin(), second.end());
    Bytes swapped = second;
    swapped.insert(swapped.end(), first.begin(), first.end());
    const std::vector<std::filesystem::path> files = {temp.path() / "1.bin", temp.path() / "2.bin",
                                                      temp.path() / "changed.bin", temp.path() / "merged.bin",
                                                      temp.path() / "swapped.bin"};
    const Bytes* contents[] = {&first, &second, &changed, &merged, &swapped};
    for (std::size_t i = 0; i < files.size(); ++i) {
        testing::writeBytes(files[i], *contents[i]);
    }
    const auto sums = pythonSums(files);
    ASSERT_EQ(sums.size(), files.size());
    const auto rom = [](const std::string& name, std::size_t size, const std::string& checksums) {
        return "\trom ( name \"" + name + "\" size " + std::to_string(size) + " " + checksums + " )\n";
    };
    const auto crc = [&](std::size_t file) { return "crc " + sums[file].first + " sha1 " + sums[file].second; };
    const std::string dat =
        "clrmamepro (\n\tname \"Tests\"\n)\n"
        // A one-file game of the merge's size and CRC-32: no merge of track files.
        "game (\n\tname \"Single\"\n" +
        rom("Single.bin", merged.size(), crc(3)) + ")\n" + "game (\n\tname \"Changed\"\n" +
        rom("Changed (Track 1).bin", first.size(), crc(2)) + rom("Changed (Track 2).bin", second.size(), crc(1)) +
        ")\n" +
        // Games whose track files would give the merge's CRC-32 but do not all carry one: a track with no CRC-32,
        // and one of no dump known, listed before the game that does.
        "game (\n\tname \"No CRC\"\n" + rom("No CRC (Track 1).bin", first.size(), "sha1 " + sums[0].second) +
        rom("No CRC (Track 2).bin", second.size(), crc(1)) + ")\n" + "game (\n\tname \"No dump\"\n" +
        rom("No dump (Track 1).bin", first.size(), crc(0) + " flags nodump") +
        rom("No dump (Track 2).bin", second.size(), crc(1)) + ")\n" +
        // The sheet is no disc file: it adds nothing to the disc's size.
        "game (\n\tname \"Game\"\n" + rom("Game.cue", 120, "crc 01234567") +
        rom("Game (Track 1).bin", first.size(), crc(0)) + rom("Game (Track 2).bin", second.size(), crc(1)) + ")\n";
    dat::Catalog catalog;
    catalog.loadBytes(testing::toBytes(dat), "merged.dat");
    const Identifier identifier(catalog);

    std::vector<std::string> ofSize;
    for (const dat::Game* game : identifier.mergedOfSize(merged.size())) {
        ofSize.push_back(game->name);
    }
    EXPECT_EQ(ofSize, (std::vector<std::string>{"Changed", "No CRC", "No dump", "Game"}));
    EXPECT_TRUE(identifier.mergedOfSize(merged.size() + 120).empty());

    const auto crcOf = [&](std::size_t file) {
        return static_cast<std::uint32_t>(std::stoul(sums[file].first, nullptr, 16));
    };
    struct Case {
        std::uint64_t size;
        std::uint32_t crc32;
        const char* game;  // nullptr: none
    };
    const Case cases[] = {
        {merged.size(), crcOf(3), "Game"},
        {merged.size(), crcOf(4), nullptr},  // the same files in the other order
        {merged.size(), crcOf(0), nullptr},
        {merged.size() + 1, crcOf(3), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " " + std::to_string(c.crc32));
        const dat::Game* game = identifier.mergedWithSizeAndCrc(c.size, c.crc32);
        if (c.game == nullptr) {
            EXPECT_EQ(game, nullptr) << game->name;
        } else {
            ASSERT_NE(game, nullptr);
            EXPECT_EQ(game->name, c.game);
        }
    }
}

}  // namespace
}  // namespace tolvane::engine::identification
