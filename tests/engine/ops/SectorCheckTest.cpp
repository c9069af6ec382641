// The EDC/ECC check of a raw image's sectors, and of the sectors a patch writes into.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>

#include "engine/cd/Edc.h"
#include "engine/io/File.h"
#include "engine/io/ImageReader.h"
#include "engine/ops/SectorCheck.h"
#include "engine/ops/SectorCodes.h"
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
    File imageOf(const std::vector<testing::cd::Sector>& sectors) { return imageOf(testing::cd::joinSectors(sectors)); }
    File imageOf(const Bytes& bytes, const std::string& name = "image.bin") {
        testing::writeBytes(m_dir / name, bytes);
        return File::openForReading(m_dir / name);
    }
    testing::TempDir m_dir;
};

// Read both ways the image reader knows: from a mapping and by positioned reads.
class SectorCheckReads : public SectorCheckTest, public ::testing::WithParamInterface<ImageReader::Access> {
protected:
    ImageReader readerOf(const std::vector<testing::cd::Sector>& sectors) {
        return ImageReader(imageOf(sectors), GetParam());
    }
};

std::vector<std::int64_t> indexes(const std::vector<SectorAt>& sectors) {
    std::vector<std::int64_t> out;
    for (const SectorAt& sector : sectors) {
        out.push_back(sector.index);
    }
    return out;
}

TEST_P(SectorCheckReads, FindsTheSectorsWhoseCodesDoNotHold) {
    // 1, 4 and 9 are Form 1, Mode 1 and Form 1; 3 is Form 2 without EDC, whose change nothing can see.
    ImageReader image = readerOf(sectors(40, {1, 3, 4, 9}));
    const SectorScan scan = scanSectors(image);
    EXPECT_EQ(scan.sectors, 40);
    EXPECT_EQ(scan.checked, checkedAmong(40));
    EXPECT_EQ(scan.failing, 3);
    EXPECT_EQ(indexes(scan.firstFailing), (std::vector<std::int64_t>{1, 4, 9}));
    ASSERT_EQ(scan.firstFailing.size(), 3U);
    EXPECT_EQ(scan.firstFailing[1].describe(), "sector 4 (00:02:04, Mode 1: EDC and ECC wrong)");
    EXPECT_EQ(scan.explanation().at(1), "3 sectors' EDC/ECC do not hold:");
}

TEST_P(SectorCheckReads, ShowsTheFirstFewInOrderAcrossTheWholeImage) {
    // More sectors than one task checks, failing ones in several of them.
    std::vector<std::int64_t> spoiled;
    for (std::int64_t i = 0; i < 1400; i += 56) {  // every 56th is Mode 1
        spoiled.push_back(i);
    }
    ImageReader image = readerOf(sectors(1400, spoiled));
    const SectorScan scan = scanSectors(image);
    EXPECT_EQ(scan.failing, static_cast<std::int64_t>(spoiled.size()));
    EXPECT_EQ(indexes(scan.firstFailing),
              std::vector<std::int64_t>(spoiled.begin(), spoiled.begin() + SectorScan::kShown));
    EXPECT_EQ(scan.explanation().at(1), "25 sectors' EDC/ECC do not hold; the first 10:");
    ImageReader whole = readerOf(sectors(1400));
    EXPECT_EQ(scanSectors(whole).explanation().at(1), "Every sector's EDC/ECC holds.");
}

TEST_P(SectorCheckReads, ThePlainCodeMethodsFindTheSameSectors) {
    // Wrong codes of every kind in several tasks' sectors: data under the EDC, the EDC itself, P, Q, a Form 2 EDC.
    std::vector<testing::cd::Sector> image = sectors(900);
    const std::vector<std::pair<std::int64_t, std::size_t>> spoiled = {{0, 100},  {1, 2072},   {4, 2076},   {5, 2351},
                                                                       {2, 2349}, {301, 2064}, {513, 2200}, {898, 24}};
    for (const auto& [index, at] : spoiled) {
        image[static_cast<std::size_t>(index)][at] ^= 0x10;
    }
    ImageReader reader = readerOf(image);
    const SectorScan fastest = scanSectors(reader);
    cd::usePlainCodeMethods(true);
    const SectorScan plain = scanSectors(reader);
    cd::usePlainCodeMethods(false);
    EXPECT_EQ(indexes(fastest.firstFailing), (std::vector<std::int64_t>{0, 1, 2, 4, 5, 301, 513, 898}));
    EXPECT_EQ(indexes(plain.firstFailing), indexes(fastest.firstFailing));
    EXPECT_EQ(plain.explanation(), fastest.explanation());
    EXPECT_EQ(fastest.checked, checkedAmong(900));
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
        ImageReader image(imageOf(row.bytes));
        EXPECT_EQ(isRawCdImage(image), row.raw) << row.name;
    }
}

TEST_P(SectorCheckReads, APatchBreaksOnlyTheCodesThatHeld) {
    ImageReader image = readerOf(sectors(30, {8}));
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

TEST_P(SectorCheckReads, CodesMadeAgainWhereTheyHeldAndTheOriginalsToUndoThem) {
    const std::vector<testing::cd::Sector> original = sectors(40, {8, 9});
    ImageReader image = readerOf(original);
    // Into Mode 1, Form 1, Form 2 with and without EDC, audio, the two already wrong; one into 4's codes.
    const std::vector<std::pair<std::int64_t, Bytes>> writes = {
        {0 * 2352 + 100, {1, 2, 3}}, {1 * 2352 + 500, {4}},   {2 * 2352 + 2000, {5, 6}},
        {3 * 2352 + 30, {7}},        {6 * 2352 + 9, {8}},     {8 * 2352 + 40, {9}},
        {9 * 2352 + 41, {10}},       {4 * 2352 + 2100, {11}}, {4 * 2352 + 300, {12}},
    };
    PatchedSectors patched;
    Bytes after = testing::cd::joinSectors(original);
    for (const auto& [target, data] : writes) {
        patched.write(target, data);
        std::copy(data.begin(), data.end(), after.begin() + target);
    }
    const auto changes = patched.changes(image);
    std::vector<std::int64_t> coded;
    Bytes fixed = after;
    Bytes undone = after;
    patched.forEachCodes(image, changes, [&](const PatchedSectors::Codes& codes) {
        coded.push_back(codes.target);
        const auto sector = codes.target / 2352;
        EXPECT_EQ(codes.recomputed, sector != 8 && sector != 9) << sector;
        EXPECT_EQ(codes.broken, codes.recomputed) << sector;  // every write here changes the sector
        EXPECT_TRUE(std::equal(codes.original.begin(), codes.original.end(),
                               original[static_cast<std::size_t>(sector)].begin() + codes.target % 2352));
        std::copy(codes.fixed.begin(), codes.fixed.end(), fixed.begin() + codes.target);
        std::copy(codes.original.begin(), codes.original.end(), undone.begin() + codes.target);
    });
    // Mode 1's codes from its EDC on, Form 1's likewise, Form 2's EDC; none for Form 2 without EDC or audio.
    EXPECT_EQ(coded, (std::vector<std::int64_t>{0 * 2352 + 2064, 1 * 2352 + 2072, 2 * 2352 + 2348, 4 * 2352 + 2064,
                                                8 * 2352 + 2064, 9 * 2352 + 2072}));
    ImageReader fixedReader(imageOf(fixed, "fixed.bin"), GetParam());
    const SectorScan scan = scanSectors(fixedReader);
    EXPECT_EQ(indexes(scan.firstFailing), (std::vector<std::int64_t>{8, 9}));
    // The patch's bytes stay as it wrote them, outside the codes of the sectors made again.
    for (const auto& [target, data] : writes) {
        if (target / 2352 != 4 || target % 2352 < 2064) {
            EXPECT_TRUE(std::equal(data.begin(), data.end(), fixed.begin() + target)) << target;
        }
    }
    // Writing back the image's bytes under the patch's writes, then the original codes, gives back the image.
    for (const auto& [target, data] : writes) {
        std::copy_n(testing::cd::joinSectors(original).begin() + target, data.size(), undone.begin() + target);
    }
    EXPECT_TRUE(undone == testing::cd::joinSectors(original));
}

File readWrite(const std::filesystem::path& path) {
    return File(::open(path.c_str(), O_RDWR | O_CLOEXEC), path);
}

// A whole patched disc held against its original, as for the formats whose apply writes the whole disc: the same
// sectors, code bytes and fixes as from the writes themselves, sectors where the two agree left alone (a write of
// the bytes that are there already), and bytes past the original's end no sector's.
TEST_P(SectorCheckReads, ThePatchedDiscHeldAgainstItsOriginalGivesTheFixesOfItsWrites) {
    const std::vector<testing::cd::Sector> original = sectors(40, {8, 9});
    const Bytes originalBytes = testing::cd::joinSectors(original);
    ImageReader image = readerOf(original);
    const testing::cd::Sector twelve = sectorOf(12);
    const std::vector<std::pair<std::int64_t, Bytes>> writes = {
        {0 * 2352 + 100, {1, 2, 3}}, {1 * 2352 + 500, {4}},
        {2 * 2352 + 2000, {5, 6}},   {3 * 2352 + 30, {7}},
        {6 * 2352 + 9, {8}},         {8 * 2352 + 40, {9}},
        {9 * 2352 + 41, {10}},       {4 * 2352 + 2100, {11}},
        {4 * 2352 + 300, {12}},      {12 * 2352 + 700, Bytes(twelve.begin() + 700, twelve.begin() + 710)},
    };
    PatchedSectors patched;
    Bytes after = originalBytes;
    for (const auto& [target, data] : writes) {
        patched.write(target, data);
        std::copy(data.begin(), data.end(), after.begin() + target);
    }
    Bytes fixedByWrites = after;
    std::vector<ByteRange> rangesByWrites;
    const auto changes = patched.changes(image);
    patched.forEachCodes(image, changes, [&](const PatchedSectors::Codes& codes) {
        if (codes.target / 2352 != 12) {
            rangesByWrites.push_back({codes.target, codes.target + static_cast<std::int64_t>(codes.original.size())});
        }
        std::copy(codes.fixed.begin(), codes.fixed.end(), fixedByWrites.begin() + codes.target);
    });
    // A sector's worth more at the end, as a patch that grows the disc writes it.
    Bytes longer = after;
    longer.insert(longer.end(), 2352, 0x77);
    testing::writeBytes(m_dir / "patched.bin", longer);
    File disc = readWrite(m_dir / "patched.bin");
    const DiscCodes codes = compareDiscCodes(image, disc, true);
    EXPECT_TRUE(codes.rawCd);
    EXPECT_EQ(codes.recomputed, 4);   // 0, 1, 2 and 4
    EXPECT_EQ(codes.leftAsFound, 2);  // 8 and 9
    EXPECT_EQ(codes.codedSectors, 6);
    EXPECT_EQ(codes.ranges, rangesByWrites);
    Bytes expected = fixedByWrites;
    expected.insert(expected.end(), 2352, 0x77);
    EXPECT_TRUE(testing::readBytes(m_dir / "patched.bin") == expected);

    // Found only, nothing written; and nothing on an image that is no raw CD image.
    testing::writeBytes(m_dir / "patched.bin", after);
    File again = readWrite(m_dir / "patched.bin");
    EXPECT_EQ(compareDiscCodes(image, again, false).ranges, rangesByWrites);
    EXPECT_TRUE(testing::readBytes(m_dir / "patched.bin") == after);
    Bytes plain = originalBytes;
    for (std::size_t at = 0; at < plain.size(); at += 2352) {
        plain[at + 1] = 0;  // no sync anywhere
    }
    ImageReader plainImage(imageOf(plain, "plain.bin"), GetParam());
    Bytes plainAfter = plain;
    plainAfter[100] ^= 1;
    testing::writeBytes(m_dir / "plain-patched.bin", plainAfter);
    File plainDisc = readWrite(m_dir / "plain-patched.bin");
    const DiscCodes none = compareDiscCodes(plainImage, plainDisc, true);
    EXPECT_FALSE(none.rawCd);
    EXPECT_TRUE(none.ranges.empty());
    EXPECT_TRUE(testing::readBytes(m_dir / "plain-patched.bin") == plainAfter);
}

TEST_P(SectorCheckReads, ReadFromAPatchFile) {
    ImageReader image = readerOf(sectors(12));
    // Mode 1 sector 4 and Form 1 sector 5; the PPF 3.0 patch's into Mode 1 sector 8, its undo bytes what is there.
    const Bytes data = {1, 2, 3};
    const testing::cd::Sector eight = sectorOf(8);
    const Bytes undo(eight.begin() + 600, eight.begin() + 603);
    testing::writeBytes(m_dir / "two.ppf",
                        testing::PatchBuilder().record(4 * 2352 + 600, data).record(5 * 2352 + 600, data).build());
    testing::writeBytes(m_dir / "undo.ppf",
                        testing::PatchBuilder::ppf30(0, 0, 1).record(8 * 2352 + 600, data, undo).build());
    const auto broken = [&](const char* name, bool undoBytes) {
        const File patch = File::openForReading(m_dir / name);
        const auto changes = PatchedSectors::read(patch, readPatch(patch).shape, undoBytes).changes(image);
        return indexes(PatchedSectors::report(changes).firstBreaking);
    };
    EXPECT_EQ(broken("two.ppf", false), (std::vector<std::int64_t>{4, 5}));
    EXPECT_EQ(broken("undo.ppf", false), (std::vector<std::int64_t>{8}));
    EXPECT_EQ(broken("undo.ppf", true), (std::vector<std::int64_t>{}));
}

TEST_P(SectorCheckReads, FixesAfterThePatchAndRecordsOfTheCodesForItsUndo) {
    const std::vector<testing::cd::Sector> twelve = sectors(12, {4});
    const Bytes original = testing::cd::joinSectors(twelve);
    ImageReader image = readerOf(twelve);
    // Into Mode 1 sectors 0 and 4 (wrong already), Form 1 sector 1, and Form 2 sector 3 without EDC.
    const testing::PatchBuilder builder = testing::PatchBuilder()
                                              .record(0 * 2352 + 20, Bytes{1})
                                              .record(4 * 2352 + 20, Bytes{2})
                                              .record(1 * 2352 + 30, Bytes{3})
                                              .record(3 * 2352 + 40, Bytes{4});
    testing::writeBytes(m_dir / "fix.ppf", builder.build());
    const File patch = File::openForReading(m_dir / "fix.ppf");
    SectorCodes codes(patch, readPatch(patch).shape, false, image);
    EXPECT_EQ(codes.recomputed(), 2);
    EXPECT_EQ(codes.leftAsFound(), 1);

    Bytes fixed = testing::applyPatch(original, builder.build());
    std::vector<std::int64_t> fixes;
    codes.forEachFix([&](std::int64_t target, std::span<const std::uint8_t> bytes) {
        fixes.push_back(target);
        std::copy(bytes.begin(), bytes.end(), fixed.begin() + target);
    });
    EXPECT_EQ(fixes, (std::vector<std::int64_t>{0 * 2352 + 2064, 1 * 2352 + 2072}));
    ImageReader fixedImage(imageOf(fixed, "fixed.bin"), GetParam());
    EXPECT_EQ(indexes(scanSectors(fixedImage).firstFailing), (std::vector<std::int64_t>{4}));

    // Records of 255 bytes at most, of every touched sector with codes: Mode 1's 288 bytes in two.
    std::vector<std::pair<std::int64_t, std::size_t>> records;
    Bytes undone = fixed;
    codes.forEachRecord(255,
                        [&](std::int64_t target, std::span<const std::uint8_t> was, std::span<const std::uint8_t> now) {
                            records.emplace_back(target, was.size());
                            EXPECT_TRUE(std::equal(now.begin(), now.end(), fixed.begin() + target)) << target;
                            std::copy(was.begin(), was.end(), undone.begin() + target);
                        });
    const std::vector<std::pair<std::int64_t, std::size_t>> expected = {{0 * 2352 + 2064, 255}, {0 * 2352 + 2319, 33},
                                                                        {1 * 2352 + 2072, 255}, {1 * 2352 + 2327, 25},
                                                                        {4 * 2352 + 2064, 255}, {4 * 2352 + 2319, 33}};
    EXPECT_EQ(records, expected);
    for (const auto& record : builder.records()) {
        std::copy_n(original.begin() + record.target, record.data.size(), undone.begin() + record.target);
    }
    EXPECT_TRUE(undone == original);
}

INSTANTIATE_TEST_SUITE_P(Reads, SectorCheckReads,
                         ::testing::Values(ImageReader::Access::Mapping, ImageReader::Access::PositionedReads),
                         [](const auto& info) {
                             return info.param == ImageReader::Access::Mapping ? "Mapped" : "PositionedReads";
                         });

}  // namespace
}  // namespace tolvane::engine
