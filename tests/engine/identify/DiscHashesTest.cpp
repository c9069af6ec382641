// The hashes of a disc's stretches, read once in blocks, held against Python's hashlib and zlib over the same bytes:
// stretches across block edges, overlapping ones (a whole BIN and its tracks), empty ones, SHA-256 only when asked,
// and the sector codes of the same read against the check's own. With each hash on a thread of its own: against
// OpenSSL's one-shot digests over blocks far more than are in flight, over a CHD made by chdman, and a failed read.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <sstream>

#include "engine/identify/DiscHashes.h"
#include "engine/image/Images.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/ImageReader.h"
#include "engine/io/ImageSource.h"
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

// The same line of the bytes by OpenSSL's and zlib's one-shot routines, each over the bytes at once.
std::string oneShotSums(std::span<const std::uint8_t> bytes, bool sha256) {
    const auto digest = [&](const EVP_MD* md) {
        std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
        unsigned length = 0;
        EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, md, nullptr), 1);
        return hexText(std::span(out).first(length));
    };
    const auto crc = static_cast<std::uint32_t>(::crc32_z(::crc32_z(0, nullptr, 0), bytes.data(), bytes.size()));
    return std::to_string(bytes.size()) + ' ' + crcHex(crc) + ' ' + digest(EVP_md5()) + ' ' + digest(EVP_sha1()) + ' ' +
           (sha256 ? digest(EVP_sha256()) : "none") + '\n';
}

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
    // The check on a thread of its own, alone or sharing each block with helpers past the hashes' own, in blocks of
    // the size identify reads and in blocks of a few sectors, many more than are ever in flight; and on the caller.
    const struct {
        unsigned helpers;
        std::size_t blockSectors;
    } runs[] = {{2, 1792}, {7, 1792}, {7, 5}, {0, 5}};
    for (const auto& run : runs) {
        SCOPED_TRACE(std::to_string(run.helpers) + " helpers, blocks of " + std::to_string(run.blockSectors));
        const DiscHashes hashes = hashDisc(reader, std::vector<Stretch>{{0, reader.size()}},
                                           {false, true, run.helpers, run.blockSectors}, kAlways);
        ASSERT_TRUE(hashes.sectors);
        EXPECT_EQ(hashes.sectors->sectors, expected.sectors);
        EXPECT_EQ(hashes.sectors->checked, expected.checked);
        EXPECT_EQ(hashes.sectors->failing, expected.failing);
        ASSERT_EQ(hashes.sectors->firstFailing.size(), expected.firstFailing.size());
        for (std::size_t i = 0; i < expected.firstFailing.size(); ++i) {
            EXPECT_EQ(hashes.sectors->firstFailing[i].index, expected.firstFailing[i].index);
        }
    }
}

TEST(DiscHashesTest, EachHashOnItsOwnThreadSeesEveryBlockOnceInOrder) {
    testing::TempDir dir;
    // Blocks of a few sectors, far more than the reader may fill ahead of the slowest hash, which the reader (a copy
    // from the mapped file) outruns: a block handed on twice, skipped, taken out of turn or filled again before
    // every hash is done with it changes some digest of these bytes, which differ everywhere.
    constexpr std::size_t kSector = 2352;
    const Bytes bytes = testing::randomBytes(61 * kSector + 1001, 23);
    testing::writeBytes(dir / "disc.bin", bytes);
    const auto size = static_cast<std::int64_t>(bytes.size());
    const struct {
        unsigned helpers;
        std::size_t blockSectors;
        bool sha256;
    } runs[] = {{1, 1, false}, {3, 2, true}, {4, 3, true}, {7, 7, false}, {0, 3, true}};
    for (const auto& run : runs) {
        const auto block = static_cast<std::int64_t>(run.blockSectors * kSector);
        const std::vector<Stretch> stretches = {
            {0, size},                   // the whole file, its last block short
            {1, size - 2},               // inside it by a byte at each end
            {block - 1, 2},              // across the first edge
            {2 * block, block},          // one whole block
            {3 * block + 7, 4 * block},  // from inside one block across several
            {size - block - 1, block + 1},
        };
        // Run again and again, as the threads' turns fall differently each time.
        for (int again = 0; again < 4; ++again) {
            SCOPED_TRACE(std::to_string(run.helpers) + " helpers, blocks of " + std::to_string(run.blockSectors) +
                         " sectors, run " + std::to_string(again));
            const ImageReader reader(File::openForReading(dir / "disc.bin"));
            const DiscHashes hashes =
                hashDisc(reader, stretches, {run.sha256, false, run.helpers, run.blockSectors}, kAlways);
            ASSERT_EQ(hashes.stretches.size(), stretches.size());
            for (std::size_t i = 0; i < stretches.size(); ++i) {
                const std::span<const std::uint8_t> part = std::span(bytes).subspan(
                    static_cast<std::size_t>(stretches[i].start), static_cast<std::size_t>(stretches[i].length));
                EXPECT_EQ(sums(hashes.stretches[i]), oneShotSums(part, run.sha256)) << "stretch " << i;
            }
        }
    }
}

// A disc whose reads fail at one offset, as a damaged hunk's do.
class FailingDisc final : public ImageSource {
public:
    FailingDisc(Bytes bytes, std::int64_t failAt) : m_bytes(std::move(bytes)), m_failAt(failAt) {}
    std::int64_t size() const override { return static_cast<std::int64_t>(m_bytes.size()); }
    void read(std::span<const Request> requests) override {
        for (const Request& request : requests) {
            if (request.offset <= m_failAt && m_failAt < request.offset + static_cast<std::int64_t>(request.length)) {
                throw EngineError("hunk 9 cannot be decoded");
            }
            std::copy_n(m_bytes.begin() + request.offset, request.length, request.out);
        }
    }

private:
    Bytes m_bytes;
    std::int64_t m_failAt;
};

TEST(DiscHashesTest, AReadThatFailsEndsTheRunWithItsError) {
    testing::TempDir dir;
    testing::writeBytes(dir / "image.chd", Bytes(16));
    const Bytes bytes = testing::randomBytes(std::size_t{40} * 2352, 3);
    for (const unsigned helpers : {0U, 3U, 7U}) {
        SCOPED_TRACE(std::to_string(helpers) + " helpers");
        const ImageReader reader(File::openForReading(dir / "image.chd"),
                                 std::make_unique<FailingDisc>(bytes, std::int64_t{17} * 2352 + 5));
        try {
            hashDisc(reader, std::vector<Stretch>{{0, reader.size()}}, {true, true, helpers, 2}, kAlways);
            FAIL() << "the failed read went unnoticed";
        } catch (const EngineError& error) {
            EXPECT_NE(error.kind(), EngineError::Kind::Stopped);
            EXPECT_STREQ(error.what(), "hunk 9 cannot be decoded");
        }
    }
}

TEST(DiscHashesTest, ACdChdHashesAsTheTrackFilesItWasMadeFrom) {
    TOLVANE_NEEDS_CHDMAN();
    testing::TempDir dir;
    // A data track and an audio track: hunks of chdman's several codecs, a track edge inside a hunk.
    Bytes bin;
    const auto cue = testing::writeDisc(
        dir.path(), {{"MODE1/2352", 1201, testing::Fill::Mixed}, {"AUDIO", 777, testing::Fill::Waveform}}, bin);
    testing::runChdman({"createcd", "-i", cue.string(), "-o", (dir / "disc.chd").string()});
    const std::vector<Stretch> stretches = {{0, std::int64_t{1201} * 2352},
                                            {std::int64_t{1201} * 2352, std::int64_t{777} * 2352}};
    for (const auto& [helpers, blockSectors] : {std::pair{7U, std::size_t{1792}}, {3U, std::size_t{11}}}) {
        SCOPED_TRACE(std::to_string(helpers) + " helpers, blocks of " + std::to_string(blockSectors));
        const ImageReader reader = image::openImage(dir / "disc.chd");
        ASSERT_EQ(reader.size(), static_cast<std::int64_t>(bin.size()));
        const DiscHashes hashes = hashDisc(reader, stretches, {true, false, helpers, blockSectors}, kAlways);
        for (std::size_t i = 0; i < stretches.size(); ++i) {
            const std::span<const std::uint8_t> part = std::span(bin).subspan(
                static_cast<std::size_t>(stretches[i].start), static_cast<std::size_t>(stretches[i].length));
            EXPECT_EQ(sums(hashes.stretches[i]), oneShotSums(part, true)) << "track " << i + 1;
        }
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
