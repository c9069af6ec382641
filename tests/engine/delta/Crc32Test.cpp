// The CRC-32 that UPS and BPS store, held against zlib's crc32 and against the CRC of the bytes written out in
// full: starts that are not aligned, lengths around the folding code's steps, values carried from call to call,
// and the CRC of a changed file from its changes alone.

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "engine/delta/Crc32.h"
#include "engine/io/File.h"
#include "support/TestFiles.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;

// A fixed seed gives the same bytes on every run, so a failing start, length or prefix can be
// reproduced.
Bytes randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes) {
        // Each draw is 32 bits wide; the cast keeps its low eight.
        b = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// `from` is the CRC of the bytes that came before, and 0 starts afresh. The length has to fit
// zlib's `uInt`; the longest input here is a little over 33 MiB.
std::uint32_t zlibCrc(std::span<const std::uint8_t> bytes, std::uint32_t from = 0) {
    return static_cast<std::uint32_t>(::crc32(from, bytes.data(), static_cast<uInt>(bytes.size())));
}

std::uint32_t crcOf(std::span<const std::uint8_t> bytes) {
    Crc32 crc;
    crc.update(bytes);
    return crc.value();
}

TEST(Crc32, AgreesWithZlibOnEveryStartAndLengthAroundItsSteps) {
    // The buffer must hold the largest start plus the largest length, 63 + 65,537 = 65,600 bytes,
    // or `subspan` would run past its end.
    const Bytes bytes = randomBytes(70'000, 3);
    for (const std::size_t start : {0, 1, 3, 7, 8, 13, 31, 63}) {
        for (const std::size_t length :
             {0,   1,   2,   3,   4,   7,   8,   15,  16,   17,   31,   32,   33,   63,     64,    65,
              127, 128, 129, 255, 256, 257, 511, 512, 1023, 1024, 4095, 4096, 4097, 65'536, 65'537}) {
            const auto piece = std::span(bytes).subspan(start, length);
            EXPECT_EQ(crcOf(piece), zlibCrc(piece)) << "start " << start << ", length " << length;
        }
    }
    EXPECT_EQ(crcOf({}), 0u);
    EXPECT_EQ(crcOf(Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xCBF43926u);  // the check value
}

TEST(Crc32, CarriesItsValueFromOneCallToTheNext) {
    const Bytes bytes = randomBytes(20'000, 5);
    const std::uint32_t whole = zlibCrc(bytes);
    for (const std::size_t step : {1, 3, 16, 63, 64, 255, 4096, 7'777}) {
        Crc32 crc;
        for (std::size_t at = 0; at < bytes.size(); at += step) {
            // The last piece is cut to what is left: steps of 7,777 begin at 0, 7,777 and 15,554,
            // and the third has only 4,446 bytes.
            crc.update(std::span(bytes).subspan(at, std::min(step, bytes.size() - at)));
        }
        EXPECT_EQ(crc.value(), whole) << "pieces of " << step;
    }
    // A value zlib started carries over to ours and back.
    Crc32 crc;
    crc.update(std::span(bytes).first(1000));
    EXPECT_EQ(crc.value(), zlibCrc(std::span(bytes).first(1000)));
    // `value()` is in the same finished form that zlib returns, so zlib can take it as its start
    // and go on over the remaining 19,000 bytes.
    EXPECT_EQ(zlibCrc(std::span(bytes).subspan(1000), crc.value()), whole);
}

TEST(Crc32, ZerosAndCombineGiveTheCrcOfTheBytesInFull) {
    const Bytes head = randomBytes(100, 7);
    for (const std::int64_t count : {0, 1, 5, 64, 4096, (1 << 20) + 3}) {
        Bytes whole = head;
        whole.resize(head.size() + static_cast<std::size_t>(count), 0);
        Crc32 crc;
        crc.update(head);
        // The zeros are given only as a count, while `whole` really holds them for zlib to read.
        crc.zeros(count);
        EXPECT_EQ(crc.value(), zlibCrc(whole)) << count << " zeros";
        const auto tail = std::span(whole).subspan(head.size());
        // The tail's CRC is started from 0, on its own, so `combine` also needs the tail's length.
        // With a count of 0 the result has to be the head's CRC unchanged.
        EXPECT_EQ(Crc32::combine(zlibCrc(head), zlibCrc(tail), count), zlibCrc(whole)) << count << " zeros";
    }
}

// Each case changes stretches of a file: [offset, length) pairs.
TEST(Crc32OfChanges, GivesTheChangedFilesCrcFromTheChangesAlone) {
    const std::size_t size = 300'000;
    const Bytes original = randomBytes(size, 11);
    // Stretches within a case may touch but must not overlap: each difference is taken against the
    // original, so a byte changed twice would be counted twice. The empty case must give back the
    // original's CRC.
    const std::vector<std::vector<std::pair<std::size_t, std::size_t>>> cases = {
        {},
        {{0, 1}},
        {{size - 1, 1}},
        {{0, 48}, {48, 16}, {1000, 3}, {size - 100, 100}},
        {{5, 70'000}, {200'000, 65'537}},
        {{0, size}},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        Bytes changed = original;
        Crc32OfChanges changes;
        std::mt19937 random(static_cast<unsigned>(c));
        for (const auto& [offset, length] : cases[c]) {
            Bytes difference(length);
            for (std::size_t i = 0; i < length; ++i) {
                changed[offset + i] = static_cast<std::uint8_t>(random());
                // CRC-32 is linear under XOR, so the difference is enough: 0x0F changed to 0x3C
                // adds 0x33, and a byte that happens to stay the same adds 0.
                difference[i] = changed[offset + i] ^ original[offset + i];
            }
            changes.add(static_cast<std::int64_t>(offset), difference);
        }
        // The file size is needed because a change's effect on the CRC depends on how many bytes
        // follow it: 298,997 for the stretch at 1,000 of length 3.
        EXPECT_EQ(changes.applyTo(zlibCrc(original), static_cast<std::int64_t>(size)), zlibCrc(changed))
            << "case " << c;
    }
}

// A small file is read on one thread; a large one in pieces over the cores, the prefix's end anywhere among them.
TEST(Crc32, OfAFileAndOfItsFirstBytesInOneRead) {
    testing::TempDir dir;
    constexpr std::int64_t kMiB = std::int64_t{1} << 20;
    for (const std::int64_t size : {kMiB + 12'345, 33 * kMiB + 5'000}) {
        const Bytes bytes = randomBytes(static_cast<std::size_t>(size), 13);
        testing::writeBytes(dir.path() / "image.bin", bytes);
        const File file = File::openForReading(dir.path() / "image.bin");
        EXPECT_EQ(crc32OfFile(file), zlibCrc(bytes)) << size;
        for (const std::int64_t prefix :
             {std::int64_t{0}, std::int64_t{1}, std::int64_t{256} << 10, (std::int64_t{256} << 10) + 1, 16 * kMiB,
              16 * kMiB + 1, 32 * kMiB + 17, size - 1, size, size + 10}) {
            // Leaves out prefixes made for the large file: at the small size, 16 MiB and beyond
            // are skipped, but `size + 10` stays.
            if (prefix > size + 10) {
                continue;
            }
            const FileCrcs crcs = crc32OfFile(file, prefix);
            EXPECT_EQ(crcs.whole, zlibCrc(bytes)) << size << ", prefix " << prefix;
            // A prefix longer than the file counts as the whole file, so for `size + 10` both CRCs
            // must be equal.
            const auto kept = static_cast<std::size_t>(std::min(prefix, size));
            EXPECT_EQ(crcs.prefix, zlibCrc(std::span(bytes).first(kept))) << size << ", prefix " << prefix;
        }
    }
}

}  // namespace
}  // namespace tolvane::engine
