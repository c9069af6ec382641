// The hashes of a disc's stretches, read once in blocks, held against Python's hashlib and zlib over the same bytes:
// stretches across block edges, overlapping ones (a whole BIN and its tracks), empty ones, SHA-256 only when asked,
// and the sector codes of the same read against the check's own.

#include <gtest/gtest.h>

#include <sstream>

#include "engine/identify/DiscHashes.h"
#include "engine/io/File.h"
#include "engine/io/ImageReader.h"
#include "engine/ops/SectorCheck.h"
#include "support/ChdDiscs.h"
#include "support/OutsideTools.h"
#include "support/RunProgram.h"
#include "support/TestFiles.h"

namespace tolvane::engine::identification {
namespace {

using testing::Bytes;

// "size crc32 md5 sha1 sha256" of the bytes [start, start + length) of the file, by Python.
std::string pythonSums(const std::filesystem::path& file, std::int64_t start, std::int64_t length) {
    const std::string script =
        "import hashlib, sys, zlib\n"
        "data = open(sys.argv[1], 'rb').read()[int(sys.argv[2]):int(sys.argv[2]) + int(sys.argv[3])]\n"
        "print(len(data), '%08x' % (zlib.crc32(data) & 0xffffffff), hashlib.md5(data).hexdigest(),\n"
        "      hashlib.sha1(data).hexdigest(), hashlib.sha256(data).hexdigest())\n";
    const auto python = testing::runProgram(
        testing::findOnPath("python3"), {"-c", script, file.string(), std::to_string(start), std::to_string(length)});
    EXPECT_EQ(python.exitCode, 0) << python.err;
    return python.out;
}

std::string sums(const Digests& digests) {
    std::ostringstream out;
    out << digests.size << ' ' << crcHex(digests.crc32) << ' ' << hexText(digests.md5) << ' ' << hexText(digests.sha1)
        << ' ' << (digests.sha256 ? hexText(*digests.sha256) : "none") << '\n';
    return out.str();
}

const auto kAlways = [](std::int64_t) { return true; };

TEST(DiscHashesTest, EveryStretchHashedInOneReadAsPythonHashesIt) {
    testing::TempDir dir;
    // Over two blocks of the read and a part of a third, of bytes that differ everywhere.
    constexpr std::int64_t kBlock = 1792 * 2352;
    const Bytes bytes = testing::randomBytes(static_cast<std::size_t>(2 * kBlock + 123457), 11);
    testing::writeBytes(dir / "disc.bin", bytes);
    const auto size = static_cast<std::int64_t>(bytes.size());
    const std::vector<Stretch> stretches = {
        {0, size},                      // the whole BIN
        {0, kBlock},                    // ends where a block does
        {kBlock - 1, 2},                // across the first edge
        {kBlock, kBlock + 5},           // from an edge past the next
        {2352 * 10, size - 2352 * 10},  // to the end, overlapping the others
        {4096, 0},                      // empty
        {size - 1, 1},                  // the last byte
    };
    // Alone with helpers, in blocks of the size the stretches are cut around; among many, in smaller blocks.
    const struct {
        unsigned helpers;
        std::size_t blockSectors;
    } runs[] = {{3, 1792}, {0, 1792}, {0, 512}};
    for (const auto& run : runs) {
        SCOPED_TRACE(std::to_string(run.helpers) + " helpers, blocks of " + std::to_string(run.blockSectors));
        const ImageReader reader(File::openForReading(dir / "disc.bin"));
        const DiscHashes hashes = hashDisc(reader, stretches, {true, false, run.helpers, run.blockSectors}, kAlways);
        ASSERT_EQ(hashes.stretches.size(), stretches.size());
        EXPECT_FALSE(hashes.sectors);
        for (std::size_t i = 0; i < stretches.size(); ++i) {
            EXPECT_EQ(sums(hashes.stretches[i]), pythonSums(dir / "disc.bin", stretches[i].start, stretches[i].length))
                << "stretch " << i;
        }
    }
    // No SHA-256 unless a DAT lists one.
    const ImageReader reader(File::openForReading(dir / "disc.bin"));
    EXPECT_FALSE(hashDisc(reader, stretches, {}, kAlways).stretches[0].sha256);
}

TEST(DiscHashesTest, TheSectorCodesOfTheSameReadAreTheChecksOwn) {
    testing::TempDir dir;
    // Form 1 and Form 2 sectors with their codes, over more than one block, and a few broken on purpose.
    Bytes disc = testing::trackBytes({"MODE2/2352", 4000, testing::Fill::Xa}, 0, 5);
    for (const std::size_t sector : {7U, 1800U, 3999U}) {
        disc[sector * 2352 + 100] ^= 0x5a;
    }
    testing::writeBytes(dir / "disc.bin", disc);
    ImageReader reader(File::openForReading(dir / "disc.bin"));
    const SectorScan expected = scanSectors(reader);
    ASSERT_GT(expected.failing, 0);
    const DiscHashes hashes = hashDisc(reader, std::vector<Stretch>{{0, reader.size()}}, {false, true, 2}, kAlways);
    ASSERT_TRUE(hashes.sectors);
    EXPECT_EQ(hashes.sectors->sectors, expected.sectors);
    EXPECT_EQ(hashes.sectors->checked, expected.checked);
    EXPECT_EQ(hashes.sectors->failing, expected.failing);
    ASSERT_EQ(hashes.sectors->firstFailing.size(), expected.firstFailing.size());
    for (std::size_t i = 0; i < expected.firstFailing.size(); ++i) {
        EXPECT_EQ(hashes.sectors->firstFailing[i].index, expected.firstFailing[i].index);
    }
}

TEST(DiscHashesTest, AFalseFromProgressStopsTheRun) {
    testing::TempDir dir;
    testing::writeBytes(dir / "disc.bin", testing::randomBytes(3 * 1792 * 2352, 2));
    const ImageReader reader(File::openForReading(dir / "disc.bin"));
    int calls = 0;
    try {
        hashDisc(reader, std::vector<Stretch>{{0, reader.size()}}, {}, [&](std::int64_t) { return ++calls < 2; });
        FAIL() << "not stopped";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.kind(), EngineError::Kind::Stopped);
    }
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace tolvane::engine::identification
