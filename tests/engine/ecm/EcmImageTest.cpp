// ECM images read as the BIN they hold: the engine's reader against the reference decoder of the tests and the BIN
// the fixtures were made from, byte for byte, and refusing what is not an ECM image it can read.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <random>

#include "engine/cd/Sector.h"
#include "engine/ecm/EcmImage.h"
#include "engine/image/Images.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/SysCalls.h"
#include "engine/ppfops/Apply.h"
#include "support/EcmReference.h"
#include "support/FaultInjector.h"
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

// Read from start to end in the 1 MiB reads a copy makes, the file's bytes come in large reads: each stored sector's
// bytes are decoded from the window they came in with, not read again one by one.
TEST(EcmImage, AWholeReadReadsTheFileInLargeReads) {
    // About 3.5 MiB of Mode 1, Form 1 and Form 2 sectors in turn, the Mode 2 ones each after a literal run.
    Bytes bin;
    for (std::int64_t i = 0; i < 1500; ++i) {
        testing::cd::Sector sector{};
        const Bytes noise = testing::randomBytes(sector.size(), static_cast<std::uint32_t>(i));
        std::copy(noise.begin(), noise.end(), sector.begin());
        std::copy(cd::kSync.begin(), cd::kSync.end(), sector.begin());
        const cd::Msf msf = cd::msfOfSector(i);
        sector[12] = static_cast<std::uint8_t>((msf.minute / 10) << 4 | (msf.minute % 10));
        sector[13] = static_cast<std::uint8_t>((msf.second / 10) << 4 | (msf.second % 10));
        sector[14] = static_cast<std::uint8_t>((msf.frame / 10) << 4 | (msf.frame % 10));
        if (i % 3 == 0) {
            sector[15] = 1;
            std::fill_n(sector.begin() + 2068, 8, 0);
        } else {
            sector[15] = 2;
            const std::array<std::uint8_t, 4> subheader = {1, 0, static_cast<std::uint8_t>(i % 3 == 2 ? 0x28 : 0x08),
                                                           0};
            std::copy(subheader.begin(), subheader.end(), sector.begin() + 16);
            std::copy(subheader.begin(), subheader.end(), sector.begin() + 20);
            sector[cd::kForm2EdcOffset] = 1;
        }
        cd::recompute(sector);
        addSector(bin, sector);
    }
    const Bytes file = reference::encode(bin);
    testing::TempDir dir;
    testing::writeBytes(dir / "disc.bin.ecm", file);

    static std::atomic<int> reads{0};
    reads = 0;
    const ScopedSysCalls restore;
    sysCalls().pread = [](int fd, void* buffer, size_t count, off_t offset) {
        ++reads;
        return ::pread(fd, buffer, count, offset);
    };
    ImageReader reader = image::openImage(File::openForReading(dir / "disc.bin.ecm"));
    Bytes got(bin.size());
    constexpr std::size_t kRead = std::size_t{1} << 20;
    int requests = 0;
    for (std::size_t at = 0; at < got.size(); at += kRead, ++requests) {
        reader.read(static_cast<std::int64_t>(at), std::span(got).subspan(at, std::min(kRead, got.size() - at)));
    }
    EXPECT_EQ(got, bin);
    // The index's pass over the file in windows of 128 KiB, then a window for every few checkpoints of a read (each
    // run of them decoded on a thread of its own) and one more where a read ends.
    const auto windows = static_cast<int>(file.size() >> 17) + 1;
    const auto runs = static_cast<int>(bin.size() / (2 * ecm::EcmImage::kCheckpointSpacing));
    EXPECT_LE(reads.load(), windows + runs + 2 * requests);
}

// An image of long runs, one record of each type and counts that need two and three header bytes, as an ECM image of
// a Mode 1 disc or of a 2336-byte Mode 2 image is: opening it reads its headers, skipping the stored sectors between
// them, and a read deep inside a run starts at its sector.
struct LongRuns {
    Bytes file;
    Bytes decoded;
    std::vector<std::size_t> headers;  // where each record's header starts in the file
};

const LongRuns& longRuns() {
    static const LongRuns made = [] {
        LongRuns r;
        r.file = reference::magic();
        const auto record = [&](unsigned type, std::uint64_t count) {
            r.headers.push_back(r.file.size());
            add(r.file, reference::header(type, count));
        };
        const Bytes lead = testing::randomBytes(16, 7);
        record(0, lead.size());
        add(r.file, lead);
        add(r.decoded, lead);
        // 150 Mode 1 sectors: 149 needs a second header byte.
        record(1, 150);
        for (std::int64_t i = 0; i < 150; ++i) {
            const testing::cd::Sector sector = buildSector(Layout::Mode1, i, static_cast<std::uint32_t>(i));
            r.file.insert(r.file.end(), sector.begin() + 12, sector.begin() + 15);
            r.file.insert(r.file.end(), sector.begin() + 16, sector.begin() + 16 + 2048);
            addSector(r.decoded, sector);
        }
        record(2, 60);
        for (std::int64_t i = 0; i < 60; ++i) {
            const testing::cd::Sector sector = buildSector(Layout::Form1, i, static_cast<std::uint32_t>(i + 1000));
            r.file.insert(r.file.end(), sector.begin() + 16, sector.begin() + 20);
            r.file.insert(r.file.end(), sector.begin() + 24, sector.begin() + 24 + 2048);
            addSector(r.decoded, sector, 16);
        }
        record(3, 40);
        for (std::int64_t i = 0; i < 40; ++i) {
            const testing::cd::Sector sector =
                buildSector(Layout::Form2WithEdc, i, static_cast<std::uint32_t>(i + 2000));
            r.file.insert(r.file.end(), sector.begin() + 16, sector.begin() + 20);
            r.file.insert(r.file.end(), sector.begin() + 24, sector.begin() + 24 + 2324);
            addSector(r.decoded, sector, 16);
        }
        // 5,000 literal bytes: 4,999 needs a third header byte.
        const Bytes tail = testing::randomBytes(5000, 8);
        record(0, tail.size());
        add(r.file, tail);
        add(r.decoded, tail);
        r.headers.push_back(r.file.size());
        add(r.file, reference::end(r.decoded));
        return r;
    }();
    return made;
}

// The bytes the process asks of positioned reads while it lives.
struct CountedReads {
    static inline std::atomic<std::int64_t> bytes{0};
    ScopedSysCalls restore;
    CountedReads() {
        bytes = 0;
        sysCalls().pread = [](int fd, void* buffer, size_t count, off_t offset) {
            bytes += static_cast<std::int64_t>(count);
            return ::pread(fd, buffer, count, offset);
        };
    }
};

TEST(EcmImage, OpeningAnImageOfLongRunsReadsItsHeadersAndNotItsSectors) {
    const LongRuns& runs = longRuns();
    ASSERT_EQ(reference::decode(runs.file), runs.decoded);
    ASSERT_EQ(reference::header(1, 150).size(), 2U);
    ASSERT_EQ(reference::header(0, 5000).size(), 3U);
    testing::TempDir dir;
    testing::writeBytes(dir / "runs.ecm", runs.file);

    const CountedReads counted;
    const ecm::EcmImage image(File::openForReading(dir / "runs.ecm"));
    // No more than 16 KiB read at each of the six headers (the end marker's too), of 0.5 MB of stored bytes.
    EXPECT_LE(CountedReads::bytes.load(), 6 * 16 * 1024) << runs.file.size();
    EXPECT_EQ(image.size(), static_cast<std::int64_t>(runs.decoded.size()));
    EXPECT_EQ(image.summary().records, 5U);
    EXPECT_EQ(image.summary().literalRecords, 2U);
    EXPECT_EQ(image.summary().literalBytes, 5016U);
    EXPECT_EQ(image.summary().mode1Sectors, 150U);
    EXPECT_EQ(image.summary().form1Sectors, 60U);
    EXPECT_EQ(image.summary().form2Sectors, 40U);
    EXPECT_EQ(image.summary().edc, reference::wholeEdc(runs.decoded));
}

// Reads that start deep inside a run and cross into the next, each from the sector it starts in; the whole image in
// the 1 MiB reads a copy makes, each stored byte read about once.
TEST(EcmImage, ReadsInsideLongRunsFromTheirSectors) {
    const LongRuns& runs = longRuns();
    testing::TempDir dir;
    testing::writeBytes(dir / "runs.ecm", runs.file);
    ImageReader reader = image::openImage(File::openForReading(dir / "runs.ecm"));
    const Bytes& bin = runs.decoded;
    const std::size_t mode1End = 16 + std::size_t{150} * 2352;
    const std::size_t form1End = mode1End + std::size_t{60} * 2336;
    const std::size_t form2End = form1End + std::size_t{40} * 2336;
    const std::pair<std::size_t, std::size_t> reads[] = {
        {16 + std::size_t{100} * 2352 + 100, 200000},  // from late in the Mode 1 run into the Form 1 run
        {16 + std::size_t{75} * 2352, 2352},           // one sector in the middle of a run
        {mode1End + std::size_t{59} * 2336 + 2335, 2},
        {form1End - 50000, 145000},  // the Form 1 run's end, the Form 2 run, into the literal bytes
        {form2End + 4990, 10},
        {5, 9},
        {0, bin.size()},
    };
    for (const auto& [at, length] : reads) {
        Bytes got(length);
        reader.read(static_cast<std::int64_t>(at), got);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), bin.begin() + static_cast<std::ptrdiff_t>(at)))
            << at << "+" << length;
    }

    ImageReader whole = image::openImage(File::openForReading(dir / "runs.ecm"));
    const CountedReads counted;
    Bytes got(bin.size());
    constexpr std::size_t kRead = std::size_t{1} << 20;
    for (std::size_t at = 0; at < got.size(); at += kRead) {
        whole.read(static_cast<std::int64_t>(at), std::span(got).subspan(at, std::min(kRead, got.size() - at)));
    }
    EXPECT_EQ(got, bin);
    EXPECT_LE(CountedReads::bytes.load(), static_cast<std::int64_t>(runs.file.size() * 6 / 5));
}

// The same image cut short in a header, inside a run, before its end marker, or with its EDC wrong: each cut refused
// on opening, naming what it meets (the index skips the stored bytes, so it checks each count against the file's
// end); the wrong EDC found by the run that reads every byte.
TEST(EcmImage, AnImageOfLongRunsCutShortOrWithItsEdcWrong) {
    const LongRuns& runs = longRuns();
    const std::size_t mode1Header = runs.headers[1];
    const std::size_t tailHeader = runs.headers[4];
    const std::size_t endMarker = runs.headers[5];
    const struct {
        const char* name;
        std::size_t keep;
        const char* says;
    } cuts[] = {
        {"InTheTwoByteHeader", mode1Header + 1, "inside the record header"},
        {"InTheMode1Run", mode1Header + 2 + std::size_t{75} * 2051, "claims 150 sectors"},
        {"InTheThreeByteHeader", tailHeader + 2, "inside the record header"},
        {"InTheLiteralRun", tailHeader + 3 + 4999, "claims 5000 literal bytes"},
        {"BeforeTheEndMarker", endMarker, "without the end marker"},
        {"InTheEdc", runs.file.size() - 1, "inside the EDC"},
    };
    testing::TempDir dir;
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.name);
        const Bytes file(runs.file.begin(), runs.file.begin() + static_cast<std::ptrdiff_t>(cut.keep));
        EXPECT_THROW(reference::decode(file), reference::Malformed);
        const auto path = dir / (std::string(cut.name) + ".ecm");
        testing::writeBytes(path, file);
        try {
            const ecm::EcmImage image(File::openForReading(path));
            ADD_FAILURE() << "opened, size " << image.size();
        } catch (const EngineError& e) {
            EXPECT_NE(std::string(e.what()).find(cut.says), std::string::npos) << e.what();
        }
    }

    Bytes wrong = runs.file;
    wrong[wrong.size() - 3] ^= 0x01;
    EXPECT_THROW(reference::decode(wrong), reference::Malformed);
    testing::writeBytes(dir / "wrong.ecm", wrong);
    const auto size = static_cast<std::int64_t>(runs.decoded.size());
    {
        ImageReader reader = image::openImage(File::openForReading(dir / "wrong.ecm"));
        Bytes most(static_cast<std::size_t>(size - 1));
        EXPECT_NO_THROW(reader.read(0, most));
    }
    ImageReader reader = image::openImage(File::openForReading(dir / "wrong.ecm"));
    // In two reads, the second starting deep inside the Mode 1 run.
    const std::int64_t split = 16 + std::int64_t{100} * 2352 + 7;
    Bytes first(static_cast<std::size_t>(split));
    reader.read(0, first);
    Bytes rest(static_cast<std::size_t>(size - split));
    try {
        reader.read(split, rest);
        ADD_FAILURE() << "no error";
    } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("EDC"), std::string::npos) << e.what();
    }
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
