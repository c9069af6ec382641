// ECM images read as the BIN they hold: the engine's reader against the reference decoder of the tests and the BIN
// the fixtures were made from, byte for byte, and refusing what is not an ECM image it can read.

#include <gtest/gtest.h>

#include <random>

#include "engine/ecm/EcmImage.h"
#include "engine/image/Images.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/ppfops/Apply.h"
#include "support/EcmReference.h"
#include "support/SlowCdCodes.h"
#include "support/TestFiles.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;
using testing::cd::buildSector;
using testing::cd::Layout;
namespace reference = testing::ecm;

void add(Bytes& to, const Bytes& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

void addSector(Bytes& to, const testing::cd::Sector& sector, std::size_t from = 0) {
    to.insert(to.end(), sector.begin() + static_cast<std::ptrdiff_t>(from), sector.end());
}

struct Disc {
    Bytes bin;
    Bytes ecm;
};

const Disc& disc() {
    static const Disc made = [] {
        Disc d{reference::realLookingDisc(), {}};
        d.ecm = reference::encode(d.bin);
        return d;
    }();
    return made;
}

Bytes readAll(ImageReader& reader) {
    Bytes out(static_cast<std::size_t>(reader.size()));
    reader.read(0, out);
    return out;
}

TEST(EcmImage, DecodesARealLookingDiscAsTheReferenceDoesAndAsTheBinHoldsIt) {
    testing::TempDir dir;
    testing::writeBytes(dir / "disc.bin.ecm", disc().ecm);
    ASSERT_EQ(reference::decode(disc().ecm), disc().bin);

    const ecm::EcmImage image(File::openForReading(dir / "disc.bin.ecm"));
    EXPECT_EQ(image.size(), static_cast<std::int64_t>(disc().bin.size()));
    // What was stored as its type and what literally: the wrong-on-purpose sectors are literal.
    EXPECT_EQ(image.summary().mode1Sectors, 52U);
    EXPECT_EQ(image.summary().form1Sectors, 20U + 20U);
    EXPECT_EQ(image.summary().form2Sectors, 20U + 10U);
    EXPECT_GT(image.checkpoints(), 5U);

    ImageReader reader = image::openImage(File::openForReading(dir / "disc.bin.ecm"));
    EXPECT_EQ(readAll(reader), disc().bin);
}

// Reads anywhere, in any order, across records and sectors: each from the index, not from where the last one ended.
TEST(EcmImage, ReadsAnywhereInAnyOrder) {
    testing::TempDir dir;
    testing::writeBytes(dir / "disc.ecm", disc().ecm);
    ImageReader reader = image::openImage(File::openForReading(dir / "disc.ecm"));
    const Bytes& bin = disc().bin;
    std::mt19937 rng(3);
    for (int i = 0; i < 300; ++i) {
        const std::size_t length = i % 10 == 0 ? rng() % 70000 : 1 + rng() % 3000;
        const std::size_t at = rng() % (bin.size() - std::min(length, bin.size()));
        Bytes got(std::min(length, bin.size() - at));
        reader.read(static_cast<std::int64_t>(at), got);
        ASSERT_TRUE(std::equal(got.begin(), got.end(), bin.begin() + static_cast<std::ptrdiff_t>(at)))
            << at << "+" << got.size();
    }
    // Backwards, a sector at a time.
    for (std::size_t at = bin.size() / 2352 * 2352; at > 0; at -= 2352) {
        Bytes got(std::min<std::size_t>(2352, bin.size() - (at - 2352)));
        reader.read(static_cast<std::int64_t>(at - 2352), got);
        ASSERT_TRUE(std::equal(got.begin(), got.end(), bin.begin() + static_cast<std::ptrdiff_t>(at - 2352))) << at;
    }
}

// Each record type laid out byte by byte, with the headers written out as the format gives them.
TEST(EcmImage, HandBuiltRecordsOfEachType) {
    const testing::cd::Sector mode1 = buildSector(Layout::Mode1, 0, 1);
    const testing::cd::Sector form1 = buildSector(Layout::Form1, 1, 2);
    const testing::cd::Sector form2 = buildSector(Layout::Form2WithEdc, 2, 3);
    Bytes file = {0x45, 0x43, 0x4D, 0x00};
    Bytes expected;
    // 5 literal bytes: count - 1 = 4 in bits 2-6, type 0.
    add(file, {0x10, 'h', 'e', 'l', 'l', 'o'});
    add(expected, testing::toBytes("hello"));
    // One Mode 1 sector: its address and data.
    file.push_back(0x01);
    file.insert(file.end(), mode1.begin() + 12, mode1.begin() + 15);
    file.insert(file.end(), mode1.begin() + 16, mode1.begin() + 16 + 2048);
    addSector(expected, mode1);
    // 16 literal bytes (sync and header), then one Form 1 sector: subheader and data.
    file.push_back(0x3C);
    file.insert(file.end(), form1.begin(), form1.begin() + 16);
    file.push_back(0x02);
    file.insert(file.end(), form1.begin() + 16, form1.begin() + 20);
    file.insert(file.end(), form1.begin() + 24, form1.begin() + 24 + 2048);
    addSector(expected, form1);
    // One Form 2 sector without its sync and header: 2336 bytes of the image.
    file.push_back(0x03);
    file.insert(file.end(), form2.begin() + 16, form2.begin() + 20);
    file.insert(file.end(), form2.begin() + 24, form2.begin() + 24 + 2324);
    addSector(expected, form2, 16);
    // 33 literal bytes: the count needs a second header byte.
    add(file, {0x80, 0x01});
    const Bytes tail = testing::randomBytes(33, 4);
    add(file, tail);
    add(expected, tail);
    // The end marker, count - 1 = 0xFFFFFFFF in five bytes, and the EDC.
    add(file, {0xFC, 0xFF, 0xFF, 0xFF, 0x3F});
    const std::uint32_t edc = reference::wholeEdc(expected);
    add(file, {static_cast<std::uint8_t>(edc), static_cast<std::uint8_t>(edc >> 8),
               static_cast<std::uint8_t>(edc >> 16), static_cast<std::uint8_t>(edc >> 24)});
    ASSERT_EQ(reference::decode(file), expected);

    testing::TempDir dir;
    testing::writeBytes(dir / "hand.ecm", file);
    ImageReader reader = image::openImage(File::openForReading(dir / "hand.ecm"));
    EXPECT_EQ(readAll(reader), expected);
}

// A count whose bits reach the fifth header byte: 2^26 + 1 literal bytes.
TEST(EcmImage, ACountThatNeedsFiveHeaderBytes) {
    constexpr std::size_t kCount = (std::size_t{1} << 26) + 1;
    Bytes literal(kCount);
    for (std::size_t i = 0; i < kCount; ++i) {
        literal[i] = static_cast<std::uint8_t>(i * 7 % 251);
    }
    Bytes file = {0x45, 0x43, 0x4D, 0x00, 0x80, 0x80, 0x80, 0x80, 0x01};
    add(file, literal);
    add(file, reference::end(literal));
    ASSERT_EQ(reference::decode(file), literal);
    testing::TempDir dir;
    testing::writeBytes(dir / "long.ecm", file);
    ImageReader reader = image::openImage(File::openForReading(dir / "long.ecm"));
    ASSERT_EQ(reader.size(), static_cast<std::int64_t>(kCount));
    Bytes last(3);
    reader.read(static_cast<std::int64_t>(kCount) - 3, last);
    EXPECT_TRUE(std::equal(last.begin(), last.end(), literal.end() - 3));
    EXPECT_EQ(readAll(reader), literal);
}

struct HostileCase {
    const char* name;
    Bytes bytes;
    const char* says;
};

Bytes withMagic(std::initializer_list<Bytes> parts) {
    Bytes file = reference::magic();
    for (const Bytes& part : parts) {
        add(file, part);
    }
    return file;
}

const Bytes kEnd = {0xFC, 0xFF, 0xFF, 0xFF, 0x3F, 0, 0, 0, 0};

// Files an ECM reader meets that are not ECM images it can read: each refused on opening, naming the file and what
// is wrong, and refused by the reference decoder too.
TEST(EcmImage, RefusesWhatIsNotAnEcmImageItCanRead) {
    const HostileCase cases[] = {
        {"TruncatedLiteral", withMagic({{0x08, 'a', 'b'}}), "claims 3 literal bytes"},
        {"TruncatedSectors", withMagic({{0x05}, Bytes(3000, 1), kEnd}), "claims 2 sectors"},
        // 2^32 - 1 Mode 1 sectors in a file of 20 bytes.
        {"HugeCount", withMagic({{0xF9, 0xFF, 0xFF, 0xFF, 0x3F}, Bytes(11, 1)}), "claims 4294967295 sectors"},
        {"CountPastThirtyTwoBits", withMagic({{0x80, 0x80, 0x80, 0x80, 0x7F}, kEnd}), "past 32 bits"},
        {"HeaderPastFiveBytes", withMagic({{0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, kEnd}), "past five bytes"},
        {"CutInsideAHeader", withMagic({{0x08, 'a', 'b', 'c', 0x80}}), "inside the record header"},
        {"EndMarkerOfASectorType", withMagic({{0xFE, 0xFF, 0xFF, 0xFF, 0x3F, 0, 0, 0, 0}}), "end marker is type 0"},
        {"NoEndMarker", withMagic({{0x08, 'a', 'b', 'c'}}), "without the end marker"},
        {"NoRecordsAtAll", withMagic({}), "without the end marker"},
        {"CutInsideTheEdc", withMagic({{0xFC, 0xFF, 0xFF, 0xFF, 0x3F, 0, 0}}), "inside the EDC"},
        {"BytesAfterTheEnd", withMagic({kEnd, {0x00}}), "follow its end marker"},
        {"LaterVersion", {0x45, 0x43, 0x4D, 0x01, 0xFC, 0xFF, 0xFF, 0xFF, 0x3F, 0, 0, 0, 0}, "later version"},
    };
    testing::TempDir dir;
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (std::string(c.name) + ".ecm");
        testing::writeBytes(path, c.bytes);
        EXPECT_THROW(reference::decode(c.bytes), reference::Malformed);
        try {
            ImageReader reader = image::openImage(File::openForReading(path));
            ADD_FAILURE() << "opened, size " << reader.size();
        } catch (const EngineError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
            EXPECT_NE(message.find(path.string()), std::string::npos) << message;
        }
    }
}

// The EDC at the end is checked by a run that reads the whole image, in one read or many, in any order and with
// overlaps; a run that reads part of it cannot tell and says nothing.
TEST(EcmImage, AWrongTrailingEdcIsAnErrorNamingTheFileOnceEverythingIsRead) {
    Bytes file = disc().ecm;
    file[file.size() - 2] ^= 0x10;
    EXPECT_THROW(reference::decode(file), reference::Malformed);
    testing::TempDir dir;
    testing::writeBytes(dir / "bad.ecm", file);
    const auto size = static_cast<std::int64_t>(disc().bin.size());
    {
        ImageReader reader = image::openImage(File::openForReading(dir / "bad.ecm"));
        Bytes part(static_cast<std::size_t>(size / 2));
        reader.read(size - static_cast<std::int64_t>(part.size()), part);
        reader.read(size / 3, part);  // overlapping the first
        Bytes first(static_cast<std::size_t>(size / 3) + 1);
        try {
            reader.read(0, first);
            ADD_FAILURE() << "no error";
        } catch (const EngineError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("EDC"), std::string::npos) << message;
            EXPECT_NE(message.find((dir / "bad.ecm").string()), std::string::npos) << message;
        }
    }
    {
        // Every byte but the first: nothing to say.
        ImageReader reader = image::openImage(File::openForReading(dir / "bad.ecm"));
        Bytes part(static_cast<std::size_t>(size - 1));
        EXPECT_NO_THROW(reader.read(1, part));
    }
    ImageReader reader = image::openImage(File::openForReading(dir / "bad.ecm"));
    Bytes block(65536);
    std::int64_t at = 0;
    for (; at + static_cast<std::int64_t>(block.size()) < size; at += static_cast<std::int64_t>(block.size())) {
        reader.read(at, block);
    }
    Bytes last(static_cast<std::size_t>(size - at));
    EXPECT_THROW(reader.read(at, last), EngineError);
}

// The index keeps a checkpoint per few KiB of the image, however many records there are.
TEST(EcmImage, TheIndexGrowsWithTheImageNotWithItsRecords) {
    Bytes file = reference::magic();
    Bytes decoded;
    for (int i = 0; i < 200000; ++i) {
        const auto byte = static_cast<std::uint8_t>(i);
        add(file, {0x00, byte});
        decoded.push_back(byte);
    }
    add(file, reference::end(decoded));
    testing::TempDir dir;
    testing::writeBytes(dir / "tiny-records.ecm", file);
    const ecm::EcmImage image(File::openForReading(dir / "tiny-records.ecm"));
    EXPECT_EQ(image.summary().records, 200000U);
    EXPECT_LE(image.checkpoints(), decoded.size() / ecm::EcmImage::kCheckpointSpacing + 1);
    ImageReader reader = image::openImage(File::openForReading(dir / "tiny-records.ecm"));
    Bytes got(1000);
    reader.read(150000, got);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), decoded.begin() + 150000));
    EXPECT_EQ(readAll(reader), decoded);
}

TEST(EcmImage, ReadByEveryFormatAndRefusedInPlace) {
    testing::TempDir dir;
    testing::writeBytes(dir / "disc.bin", testing::toBytes("not an ECM image"));
    testing::writeBytes(dir / "disc.ecm", disc().ecm);
    testing::writeBytes(dir / "fix.ppf", testing::PatchBuilder().record(10, {1, 2, 3}).build());
    EXPECT_NO_THROW(image::refuseMisreadImage(dir / "disc.ecm", {"IPS", false}));
    EXPECT_NO_THROW(image::refuseMisreadImage(dir / "disc.ecm", {"PPF", true}));
    try {
        const InPlaceApply apply(dir / "disc.ecm", dir / "fix.ppf", ApplyBytes::Patch);
        ADD_FAILURE() << "not refused";
    } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("in place"), std::string::npos) << e.what();
    }
    // As the formats without an InPlaceApply refuse it, changing nothing; a plain file passes.
    try {
        refuseUnwritableInPlace(dir / "disc.ecm");
        ADD_FAILURE() << "not refused";
    } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot patch the ECM image"), std::string::npos) << e.what();
        EXPECT_TRUE(e.changedNothing());
    }
    EXPECT_NO_THROW(refuseUnwritableInPlace(dir / "disc.bin"));
    EXPECT_EQ(testing::readBytes(dir / "disc.ecm"), disc().ecm);
}

}  // namespace
}  // namespace tolvane::engine
