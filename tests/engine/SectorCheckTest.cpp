// The EDC/ECC check of a raw image's sectors, and of the sectors a patch writes into.

#include <gtest/gtest.h>

#include <cstring>

#include "engine/io/File.h"
#include "engine/ops/SectorCheck.h"
#include "support/SlowCdCodes.h"
#include "support/TestFiles.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;
using testing::cd::Layout;

// Sector i of these images: Mode 1, Form 1, Form 2 with and without EDC in turn, every 7th one audio. Past the
// first 28, sector i is sector i % 28 with its own address and codes from the engine (held to the slow ones
// elsewhere), which the slow ones would take long to make for large images.
testing::cd::Sector slowSectorOf(std::int64_t index);

testing::cd::Sector sectorOf(std::int64_t index) {
    static const std::vector<testing::cd::Sector> first = [] {
        std::vector<testing::cd::Sector> sectors;
        for (std::int64_t i = 0; i < 28; ++i) {
            sectors.push_back(slowSectorOf(i));
        }
        return sectors;
    }();
    testing::cd::Sector sector = first[static_cast<std::size_t>(index % 28)];
    if (index >= 28) {
        if (cd::hasSync(sector)) {
            const cd::Msf msf = cd::msfOfSector(index);
            sector[12] = static_cast<std::uint8_t>((msf.minute / 10) << 4 | (msf.minute % 10));
            sector[13] = static_cast<std::uint8_t>((msf.second / 10) << 4 | (msf.second % 10));
            sector[14] = static_cast<std::uint8_t>((msf.frame / 10) << 4 | (msf.frame % 10));
            cd::recompute(sector);
        }
    }
    return sector;
}

testing::cd::Sector slowSectorOf(std::int64_t index) {
    if (index % 7 == 6) {
        testing::cd::Sector audio{};
        const Bytes noise = testing::randomBytes(audio.size(), static_cast<std::uint32_t>(index));
        std::memcpy(audio.data(), noise.data(), audio.size());
        return audio;
    }
    static constexpr std::array<Layout, 4> kLayouts = {Layout::Mode1, Layout::Form1, Layout::Form2WithEdc,
                                                       Layout::Form2WithoutEdc};
    return testing::cd::buildSector(kLayouts[index % 4], index, static_cast<std::uint32_t>(index));
}

// Sectors 0..count-1 as sectorOf gives them; the ones in `spoiled` with a data byte changed under their codes.
std::vector<testing::cd::Sector> sectors(std::int64_t count, const std::vector<std::int64_t>& spoiled = {}) {
    std::vector<testing::cd::Sector> out;
    for (std::int64_t i = 0; i < count; ++i) {
        out.push_back(sectorOf(i));
    }
    for (const std::int64_t i : spoiled) {
        out[static_cast<std::size_t>(i)][1500] ^= 0x01;
    }
    return out;
}

// Of sectors 0..count-1, the ones with codes to check.
std::int64_t checkedAmong(std::int64_t count) {
    std::int64_t checked = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        checked += (i % 7 != 6 && i % 4 != 3) ? 1 : 0;
    }
    return checked;
}

class SectorCheckTest : public ::testing::Test {
protected:
    File imageOf(const std::vector<testing::cd::Sector>& sectors) {
        testing::writeBytes(m_dir / "image.bin", testing::cd::joinSectors(sectors));
        return File::openForReading(m_dir / "image.bin");
    }
    File imageOf(const Bytes& bytes) {
        testing::writeBytes(m_dir / "image.bin", bytes);
        return File::openForReading(m_dir / "image.bin");
    }

    testing::TempDir m_dir;
};

std::vector<std::int64_t> indexes(const std::vector<SectorAt>& sectors) {
    std::vector<std::int64_t> out;
    for (const SectorAt& sector : sectors) {
        out.push_back(sector.index);
    }
    return out;
}

TEST_F(SectorCheckTest, FindsTheSectorsWhoseCodesDoNotHold) {
    // 1, 4 and 9 are Form 1, Mode 1 and Form 1; 3 is Form 2 without EDC, whose change nothing can see.
    const File image = imageOf(sectors(40, {1, 3, 4, 9}));
    const SectorScan scan = scanSectors(image);
    EXPECT_EQ(scan.sectors, 40);
    EXPECT_EQ(scan.checked, checkedAmong(40));
    EXPECT_EQ(scan.failing, 3);
    EXPECT_EQ(indexes(scan.firstFailing), (std::vector<std::int64_t>{1, 4, 9}));
    ASSERT_EQ(scan.firstFailing.size(), 3U);
    EXPECT_EQ(scan.firstFailing[1].describe(), "sector 4 (00:02:04, Mode 1: EDC and ECC wrong)");
    EXPECT_EQ(scan.explanation().at(1), "3 sectors' EDC/ECC do not hold:");
}

TEST_F(SectorCheckTest, ShowsTheFirstFewInOrderAcrossTheWholeImage) {
    // More sectors than one task checks, failing ones in several of them.
    std::vector<std::int64_t> spoiled;
    for (std::int64_t i = 0; i < 1400; i += 56) {  // every 56th is Mode 1
        spoiled.push_back(i);
    }
    const File image = imageOf(sectors(1400, spoiled));
    const SectorScan scan = scanSectors(image);
    EXPECT_EQ(scan.failing, static_cast<std::int64_t>(spoiled.size()));
    EXPECT_EQ(indexes(scan.firstFailing),
              std::vector<std::int64_t>(spoiled.begin(), spoiled.begin() + SectorScan::kShown));
    EXPECT_EQ(scan.explanation().at(1), "25 sectors' EDC/ECC do not hold; the first 10:");
    EXPECT_EQ(scanSectors(imageOf(sectors(1400))).explanation().at(1), "Every sector's EDC/ECC holds.");
}

TEST_F(SectorCheckTest, ToldByTheSyncPattern) {
    struct Row {
        const char* name;
        Bytes bytes;
        bool raw;
    };
    Bytes pregap(5 * 2352, 0);
    const auto data = testing::cd::joinSectors(sectors(12));
    pregap.insert(pregap.end(), data.begin(), data.end());
    Bytes cut = testing::cd::joinSectors(sectors(3));
    cut.pop_back();
    Bytes silent(20 * 2352, 0);
    const auto late = testing::cd::joinSectors(sectors(1));
    std::copy(late.begin(), late.end(), silent.begin() + 16 * 2352);
    const std::vector<Row> rows = {
        {"sectors", testing::cd::joinSectors(sectors(3)), true},
        {"a pregap before the data", pregap, true},
        {"not a whole number of sectors", cut, false},
        {"no sync in the first 16 sectors", silent, false},
        {"empty", Bytes{}, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(isRawCdImage(imageOf(row.bytes)), row.raw) << row.name;
    }
}

TEST_F(SectorCheckTest, APatchBreaksOnlyTheCodesThatHeld) {
    const File image = imageOf(sectors(30, {8}));
    PatchedSectors patched;
    const Bytes one = {0x5A};
    patched.write(0 * 2352 + 100, one);  // Mode 1: breaks
    patched.write(3 * 2352 + 100, one);  // Form 2 without EDC: nothing to break
    patched.write(6 * 2352 + 100, one);  // audio
    patched.write(8 * 2352 + 100, one);  // Mode 1 already wrong
    // Across the end of 16 (Mode 1) into 17 (Form 1), whose sync it writes as it was: 16 breaks, 17 holds.
    patched.write(17 * 2352 - 2, Bytes{1, 2, 0x00, 0xFF});
    // 21 (Form 1) written, then given back its own byte by a later write: holds.
    const testing::cd::Sector s21 = sectorOf(21);
    patched.write(21 * 2352 + 2000, Bytes{static_cast<std::uint8_t>(s21[2000] ^ 0xFF)});
    patched.write(21 * 2352 + 1999, Bytes{s21[1999], s21[2000]});
    // 24 (Mode 1) given its own bytes: holds. Past the image's end: no sector of it.
    const testing::cd::Sector s24 = sectorOf(24);
    patched.write(24 * 2352 + 16, Bytes(s24.begin() + 16, s24.begin() + 80));
    patched.write(30 * 2352 + 5, one);

    const auto changes = patched.changes(image);
    std::vector<std::int64_t> touched;
    for (const auto& change : changes) {
        touched.push_back(change.index);
    }
    EXPECT_EQ(touched, (std::vector<std::int64_t>{0, 3, 6, 8, 16, 17, 21, 24}));
    const PatchedSectors::Report report = PatchedSectors::report(changes);
    EXPECT_EQ(report.touched, 8);
    EXPECT_EQ(report.checked, 6);  // 0, 8, 16, 17, 21, 24
    EXPECT_EQ(report.brokenBefore, 1);
    EXPECT_EQ(report.breaking, 2);
    EXPECT_EQ(indexes(report.firstBreaking), (std::vector<std::int64_t>{0, 16}));
    EXPECT_EQ(report.explanation().at(1), "It breaks the EDC/ECC of 2 sectors whose codes hold now:");
    EXPECT_EQ(report.explanation().at(0),
              "The patch writes into 8 sectors, 6 with EDC/ECC; 1 of those do not hold already.");
}

}  // namespace
}  // namespace tolvane::engine
