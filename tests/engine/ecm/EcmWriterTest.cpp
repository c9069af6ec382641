// ECM images written from a disc: the engine's encoder against the tests' reference encoder and decoder, byte for
// byte, on discs as dumps hold them, sectors whose codes are wrong on purpose among them.

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/ecm/EcmImage.h"
#include "engine/ecm/EcmWriter.h"
#include "engine/image/Images.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/ProgressObserver.h"
#include "engine/io/ReplacingFile.h"
#include "engine/ppfops/ImageApply.h"
#include "support/EcmReference.h"
#include "support/FakeFreeSpace.h"
#include "support/SlowCdCodes.h"
#include "support/TestFiles.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;
using testing::cd::buildSector;
using testing::cd::Layout;
namespace reference = testing::ecm;

void addSector(Bytes& to, const testing::cd::Sector& sector) {
    to.insert(to.end(), sector.begin(), sector.end());
}

class Encoded {
public:
    explicit Encoded(const Bytes& disc, ProgressObserver& progress) {
        testing::writeBytes(m_dir / "disc.bin", disc);
        const File bin = File::openForReading(m_dir / "disc.bin");
        ReplacingFile out(m_dir / "disc.ecm");
        out.reserve(ecm::mostEcmBytes(bin.size()));
        ecm::writeEcm(bin, out.file(), progress);
        out.commit();
        m_bytes = testing::readBytes(m_dir / "disc.ecm");
    }
    const Bytes& bytes() const { return m_bytes; }
    std::filesystem::path path() const { return m_dir / "disc.ecm"; }

private:
    testing::TempDir m_dir;
    Bytes m_bytes;
};

Bytes encoded(const Bytes& disc) {
    NoProgress quiet;
    return Encoded(disc, quiet).bytes();
}

// Each record's header as the file has it, in order, walked from the format's description.
struct Walked {
    unsigned type;
    std::uint64_t count;
    std::size_t headerBytes;
};
std::vector<Walked> walk(const Bytes& file) {
    std::vector<Walked> records;
    std::size_t at = 4;
    for (;;) {
        const std::size_t start = at;
        std::uint8_t byte = file.at(at++);
        const unsigned type = byte & 3U;
        std::uint64_t n = (byte >> 2) & 0x1FU;
        for (unsigned shift = 5; (byte & 0x80U) != 0; shift += 7) {
            byte = file.at(at++);
            n |= std::uint64_t{byte & 0x7FU} << shift;
        }
        if (n == 0xFFFFFFFF) {
            return records;
        }
        records.push_back({type, n + 1, at - start});
        constexpr std::uint64_t stored[] = {1, 2051, 2052, 2328};
        at += static_cast<std::size_t>((n + 1) * stored[type]);
    }
}

// Discs as dumps hold them, each written as the reference encoder writes it.
struct Case {
    const char* name;
    Bytes (*disc)();
};

const Case kCases[] = {
    // Mode 1, audio, Form 1, Form 2 with and without EDC, interleaved, codes wrong on purpose, a subheader whose
    // copies differ, a tail.
    {"RealLooking", reference::realLookingDisc},
    {"Empty", [] { return Bytes{}; }},
    {"TailOnly", [] { return testing::randomBytes(700, 3); }},
    {"Mode1WithReservedBytesSet",
     [] {
         Bytes disc;
         testing::cd::Sector sector = buildSector(Layout::Mode1, 0, 1);
         addSector(disc, sector);
         sector[2070] = 0x01;  // of the 8 zero bytes, which the EDC does not cover
         addSector(disc, sector);
         addSector(disc, buildSector(Layout::Mode1, 2, 2));
         return disc;
     }},
    {"Mode1WithAnotherAddress",
     [] {
         Bytes disc;
         addSector(disc, buildSector(Layout::Mode1, 0, 1));
         testing::cd::Sector sector = buildSector(Layout::Mode1, 1, 2);
         sector[14] ^= 0x01;  // the frame: the EDC and parity cover it, so they no longer hold
         addSector(disc, sector);
         return disc;
     }},
    {"Form1WithItsFormBitSet",
     [] {
         Bytes disc;
         testing::cd::Sector sector = buildSector(Layout::Form1, 0, 1);
         sector[18] |= 0x20;
         sector[22] |= 0x20;
         addSector(disc, sector);
         addSector(disc, buildSector(Layout::Form2WithEdc, 1, 2));
         return disc;
     }},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class EcmWriterCase : public ::testing::TestWithParam<Case> {};

TEST_P(EcmWriterCase, IsTheReferenceEncodersImageAndDecodesToTheDisc) {
    const Bytes disc = GetParam().disc();
    const Bytes ecm = encoded(disc);
    EXPECT_EQ(reference::decode(ecm), disc);
    EXPECT_EQ(ecm, reference::encode(disc));
    EXPECT_LE(static_cast<std::int64_t>(ecm.size()), ecm::mostEcmBytes(static_cast<std::int64_t>(disc.size())));
}

INSTANTIATE_TEST_SUITE_P(Discs, EcmWriterCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EcmWriter, StoresEachSectorAsTheTypeThatRebuildsItAndReadsBackThroughTheEngine) {
    const Bytes disc = reference::realLookingDisc();
    NoProgress quiet;
    const Encoded written(disc, quiet);
    ecm::EcmImage image(File::openForReading(written.path()));
    EXPECT_EQ(image.summary().mode1Sectors, 52U);
    EXPECT_EQ(image.summary().form1Sectors, 40U);
    EXPECT_EQ(image.summary().form2Sectors, 30U);
    EXPECT_EQ(image.summary().edc, reference::wholeEdc(disc));
    Bytes back(disc.size());
    const ImageSource::Request request{0, back.data(), back.size()};
    image.read(std::span(&request, 1));
    EXPECT_EQ(back, disc);
}

// Runs of more than a few MiB are split into records of one type; every header takes the bytes its count needs and
// no more, and every byte comes back.
TEST(EcmWriter, LongRunsGetHeadersOfTheBytesTheirCountsNeed) {
    Bytes disc = testing::randomBytes(std::size_t{2352} * 1900, 9);  // audio
    for (int i = 0; i < 40; ++i) {
        addSector(disc, buildSector(Layout::Mode1, 1900 + i, static_cast<std::uint32_t>(i)));
    }
    const Bytes ecm = encoded(disc);
    EXPECT_EQ(reference::decode(ecm), disc);
    const std::vector<Walked> records = walk(ecm);
    ASSERT_GE(records.size(), 3U);
    std::uint64_t literal = 0;
    for (const Walked& record : records) {
        EXPECT_EQ(record.headerBytes, reference::header(record.type, record.count).size()) << record.count;
        literal += record.type == 0 ? record.count : 0;
    }
    EXPECT_EQ(literal, std::uint64_t{2352} * 1900);
    EXPECT_GE(records.front().headerBytes, 4U);  // a count past 2^19
    EXPECT_EQ(records.back().type, 1U);
    EXPECT_EQ(records.back().count, 40U);
}

class StopAt final : public ProgressObserver {
public:
    explicit StopAt(std::int64_t at) : m_at(at) {}
    void started(std::int64_t) override {}
    bool advanced(std::int64_t position) override { return position < m_at; }

private:
    std::int64_t m_at;
};

TEST(EcmWriter, AStopIsAStoppedRun) {
    StopAt stop(1);
    try {
        Encoded written(reference::realLookingDisc(), stop);
        FAIL() << "not stopped";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), EngineError::Kind::Stopped);
    }
}

// The new image's room is asked for before its first byte: a file system with room for the patched disc but not for
// the image at its largest refuses the apply, and the image and its folder stay as they were.
TEST(EcmWriter, AnImageTheFreeSpaceCannotTakeIsRefusedBeforeAnythingIsWritten) {
    Bytes disc = testing::randomBytes(std::size_t{2352} * 3000, 4);  // audio: stored literally
    const testing::TempDir dir;
    testing::writeBytes(dir / "disc.ecm", reference::encode(disc));
    testing::writeBytes(dir / "fix.ppf", testing::PatchBuilder().record(5000, Bytes(4, 0x11)).build());
    const Bytes before = testing::readBytes(dir / "disc.ecm");
    NoProgress quiet;
    {
        // Whole 4 KiB blocks: the disc's, and one more, where the image may take 10 bytes a sector more.
        const testing::FakeFreeSpace room(static_cast<std::int64_t>(disc.size()) + 8192);
        try {
            static_cast<void>(applyAsImage(dir / "disc.ecm", dir / "fix.ppf", dir / "disc.ecm",
                                           *image::writtenKind(dir / "disc.ecm", {}), quiet));
            FAIL() << "not refused";
        } catch (const EngineError& e) {
            EXPECT_NE(std::string(e.what()).find("would take"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(testing::readBytes(dir / "disc.ecm"), before);
    EXPECT_EQ(dir.entries(), std::vector<std::string>({"disc.ecm", "fix.ppf"}));
    static_cast<void>(applyAsImage(dir / "disc.ecm", dir / "fix.ppf", dir / "disc.ecm",
                                   *image::writtenKind(dir / "disc.ecm", {}), quiet));
    std::copy_n(Bytes(4, 0x11).begin(), 4, disc.begin() + 5000);
    EXPECT_EQ(reference::decode(testing::readBytes(dir / "disc.ecm")), disc);
}

}  // namespace
}  // namespace tolvane::engine
