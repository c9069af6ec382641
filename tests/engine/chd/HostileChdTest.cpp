#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "engine/chd/ChdImage.h"
#include "engine/chd/ChdMap.h"
#include "engine/io/Error.h"
#include "support/ChdDiscs.h"
#include "support/TestFiles.h"

namespace tolvane::engine::chd {
namespace {

using testing::Bytes;
using testing::Fill;

enum class Base { Cd, Raw, Uncompressed, UncompressedWithSha1 };

// Images made once by chdman, which each case damages in its own way.
class Bases {
public:
    static Bases& get() {
        static Bases bases;
        return bases;
    }
    const Bytes& bytes(Base base) const { return m_bytes[static_cast<int>(base)]; }
    std::filesystem::path path(Base base) const { return m_dir / m_names[static_cast<int>(base)]; }

private:
    Bases() {
        Bytes bin;
        const auto cue = testing::writeDisc(
            m_dir.path(), {{"MODE1/2352", 150, Fill::Mixed}, {"MODE2/2352", 100, Fill::Repeated}}, bin);
        testing::runChdman({"createcd", "-i", cue.string(), "-o", (m_dir / "cd.chd").string()});
        testing::runChdman({"createcd", "-i", cue.string(), "-o", (m_dir / "plain.chd").string(), "-c", "none"});
        Bytes data = testing::trackBytes({"MODE2/2352", 120, Fill::Mixed}, 0, 8);
        data.resize(data.size() / 2048 * 2048);
        testing::writeBytes(m_dir / "data.iso", data);
        testing::runChdman({"createraw", "-i", (m_dir / "data.iso").string(), "-o", (m_dir / "raw.chd").string(), "-us",
                            "2048", "-hs", "8192", "-c", "lzma,zlib,huff,flac"});
        for (int i = 0; i < 3; ++i) {
            m_bytes[i] = testing::readBytes(m_dir / m_names[i]);
        }
        // chdman leaves an uncompressed image's SHA-1s zero; this one has them, as a writer may give them.
        m_bytes[3] = m_bytes[2];
        testing::giveUncompressedSha1(m_bytes[3]);
        testing::writeBytes(m_dir / m_names[3], m_bytes[3]);
    }

    testing::TempDir m_dir;
    const char* m_names[4] = {"cd.chd", "raw.chd", "plain.chd", "plain-sha1.chd"};
    Bytes m_bytes[4];
};

std::uint64_t getBig(const Bytes& bytes, std::size_t at, std::size_t width) {
    return readBig(bytes, at, width);
}

void putBig(Bytes& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = width; i > 0; --i) {
        bytes[at + i - 1] = static_cast<std::uint8_t>(value & 0xff);
        value >>= 8;
    }
}

std::size_t mapOffset(const Bytes& bytes) {
    return getBig(bytes, ChdHeader::Offsets::mapOffset, 8);
}

// The image's map, read by the reader from the undamaged file.
std::vector<HunkEntry> cleanMap(Base base) {
    const ChdImage image(File::openForReading(Bases::get().path(base)));
    return image.map();
}

// Gives the image another map, written at its end, the header pointing there.
void replaceMap(Bytes& bytes, std::vector<HunkEntry> map) {
    const std::uint64_t first = getBig(bytes, mapOffset(bytes) + 4, 6);
    const std::vector<std::uint8_t> encoded = encodeMap(map, first, getBig(bytes, ChdHeader::Offsets::hunkBytes, 4));
    putBig(bytes, ChdHeader::Offsets::mapOffset, bytes.size(), 8);
    bytes.insert(bytes.end(), encoded.begin(), encoded.end());
}

struct HostileCase {
    const char* name;
    Base base;
    std::function<void(Bytes&)> damage;
    const char* says;  // a part of the refusal
};

const HostileCase kHostileCases[] = {
    {"OlderVersion", Base::Cd, [](Bytes& b) { putBig(b, ChdHeader::Offsets::version, 4, 4); }, "version 4"},
    {"HeaderLengthLies", Base::Cd, [](Bytes& b) { putBig(b, ChdHeader::Offsets::length, 200, 4); },
     "length of 200 bytes"},
    {"NeedsParent", Base::Cd, [](Bytes& b) { b[ChdHeader::Offsets::parentSha1 + 5] = 1; }, "parent CHD"},
    {"UnknownCodecTag", Base::Cd, [](Bytes& b) { putBig(b, ChdHeader::Offsets::codecs + 4, 0x61766875, 4); },
     "codec \"avhu\""},
    {"MoreHunksThanAnyImage", Base::Cd,
     [](Bytes& b) { putBig(b, ChdHeader::Offsets::logicalBytes, std::uint64_t{1} << 47, 8); },
     "more than this reader takes"},
    {"SizeThatWrapsRound", Base::Raw,
     [](Bytes& b) { putBig(b, ChdHeader::Offsets::logicalBytes, ~std::uint64_t{0}, 8); },
     "more than this reader takes"},
    {"NoHunkSize", Base::Cd, [](Bytes& b) { putBig(b, ChdHeader::Offsets::hunkBytes, 0, 4); }, "hunk size of 0"},
    {"UnitNotDividingHunk", Base::Raw, [](Bytes& b) { putBig(b, ChdHeader::Offsets::unitBytes, 3000, 4); },
     "unit size of 3000"},
    {"CdCodecOnOddHunks", Base::Cd, [](Bytes& b) { putBig(b, ChdHeader::Offsets::hunkBytes, 2448 * 8 + 2, 4); },
     "unit size"},
    {"MapPastTheEnd", Base::Cd, [](Bytes& b) { putBig(b, ChdHeader::Offsets::mapOffset, b.size() + 5, 8); },
     "outside the file"},
    {"MapLongerThanTheFile", Base::Cd, [](Bytes& b) { putBig(b, mapOffset(b), 0xffffff, 4); },
     "more than the file holds"},
    {"MapShorterThanItsBits", Base::Cd, [](Bytes& b) { putBig(b, mapOffset(b), 3, 4); }, "its map ends early"},
    {"LengthWidthBeyondAnyMap", Base::Cd, [](Bytes& b) { b[mapOffset(b) + 12] = 40; }, "bit widths"},
    {"LengthWidthThatLies", Base::Cd, [](Bytes& b) { b[mapOffset(b) + 12] += 3; }, "is damaged: "},
    {"SelfWidthThatLies", Base::Cd, [](Bytes& b) { b[mapOffset(b) + 13] += 1; }, "is damaged: "},
    {"MapCrcWrong", Base::Cd, [](Bytes& b) { b[mapOffset(b) + 11] ^= 0x40; }, "its map does not match its CRC-16"},
    {"FirstHunkPastTheEnd", Base::Cd, [](Bytes& b) { putBig(b, mapOffset(b) + 4, b.size() - 100, 6); },
     "past the end of the file"},
    {"CopyOfItself", Base::Cd,
     [](Bytes& b) {
         auto map = cleanMap(Base::Cd);
         map[6].kind = HunkEntry::Copy;
         map[6].offset = 6;
         replaceMap(b, map);
     },
     "makes hunk 6 a copy of hunk 6, which is not an earlier one"},
    {"CopyOfALaterHunk", Base::Cd,
     [](Bytes& b) {
         auto map = cleanMap(Base::Cd);
         map[2].kind = HunkEntry::Copy;
         map[2].offset = 20;
         replaceMap(b, map);
     },
     "makes hunk 2 a copy of hunk 20"},
    {"CodecTheHeaderLeavesOut", Base::Cd,
     [](Bytes& b) {
         auto map = cleanMap(Base::Cd);
         map[1].kind = HunkEntry::Codec3;
         replaceMap(b, map);
     },
     "gives hunk 1 a codec that the header leaves out"},
    {"ParentHunk", Base::Cd,
     [](Bytes& b) {
         auto map = cleanMap(Base::Cd);
         map[3].kind = static_cast<HunkEntry::Kind>(6);
         replaceMap(b, map);
     },
     "takes hunk 3 from a parent CHD"},
    {"KindNoMapUses", Base::Cd,
     [](Bytes& b) {
         auto map = cleanMap(Base::Cd);
         map[4].kind = static_cast<HunkEntry::Kind>(15);
         replaceMap(b, map);
     },
     "gives hunk 4 a kind no map uses"},
    {"StoredHunkCrcWrong", Base::Raw,
     [](Bytes& b) {
         const auto map = cleanMap(Base::Raw);
         const auto stored =
             std::find_if(map.begin(), map.end(), [](const HunkEntry& e) { return e.kind == HunkEntry::Stored; });
         b[stored->offset + 100] ^= 1;
     },
     "does not match its CRC-16"},
    {"CompressedHunkDamaged", Base::Cd,
     [](Bytes& b) {
         const auto map = cleanMap(Base::Cd);
         for (std::size_t i = 0; i < 40; ++i) {
             b[map[0].offset + 10 + i] ^= 0x5a;
         }
     },
     "hunk 0 "},
    {"HunkCrcWrongInTheMap", Base::Raw,
     [](Bytes& b) {
         auto map = cleanMap(Base::Raw);
         map[5].crc ^= 0x0100;
         replaceMap(b, map);
     },
     "hunk 5 does not match its CRC-16"},
    {"UncompressedHunkPastTheEnd", Base::Uncompressed, [](Bytes& b) { putBig(b, mapOffset(b) + 4 * 3, 0xffffff, 4); },
     "places hunk 3 past the end of the file"},
    {"MetadataInALoop", Base::Cd,
     [](Bytes& b) {
         const std::uint64_t first = getBig(b, ChdHeader::Offsets::metadataOffset, 8);
         putBig(b, first + 8, first, 8);
     },
     "run in a loop"},
    {"MetadataPastTheEnd", Base::Cd,
     [](Bytes& b) { putBig(b, getBig(b, ChdHeader::Offsets::metadataOffset, 8) + 5, 0xfffff0, 3); },
     "runs past the end of the file"},
    {"TrackThatCannotBeRead", Base::Cd,
     [](Bytes& b) {
         const std::uint64_t first = getBig(b, ChdHeader::Offsets::metadataOffset, 8);
         std::copy_n("TYPE:NOPE", 9, b.begin() + static_cast<std::ptrdiff_t>(first + 16 + 8));
         testing::resealSha1(b);
     },
     "describes a track in a way that cannot be read"},
    {"TrackLongerThanTheData", Base::Cd,
     [](Bytes& b) {
         testing::changeTrackText(b, "FRAMES:150", "FRAMES:999");
         testing::resealSha1(b);
     },
     "more than its data holds"},
    // One letter changed: in the metadata, in its tag, in either SHA-1 of the header. The SHA-1 in the header
    // tells before anything of the metadata is trusted.
    {"PregapLetterChanged", Base::Cd, [](Bytes& b) { testing::changeTrackText(b, "PREGAP", "PrEGAP"); },
     "its metadata and data SHA-1 do not match the SHA-1 in its header"},
    {"TrackTypeLetterChanged", Base::Cd, [](Bytes& b) { testing::changeTrackText(b, "MODE1_RAW", "MODE2_RAW"); },
     "its metadata and data SHA-1 do not match the SHA-1 in its header"},
    {"TrackTagLetterChanged", Base::Cd, [](Bytes& b) { b[getBig(b, ChdHeader::Offsets::metadataOffset, 8) + 2] = 't'; },
     "its metadata and data SHA-1 do not match the SHA-1 in its header"},
    {"HeaderSha1Changed", Base::Cd, [](Bytes& b) { b[ChdHeader::Offsets::sha1 + 7] ^= 0x20; },
     "its metadata and data SHA-1 do not match the SHA-1 in its header"},
    {"DataSha1Changed", Base::Cd, [](Bytes& b) { b[ChdHeader::Offsets::rawSha1 + 19] ^= 0x20; },
     "its metadata and data SHA-1 do not match the SHA-1 in its header"},
    // The same with a SHA-1 made over the damage, or none at all (chdman's uncompressed images): a track entry with
    // a key that no writer uses, or a CD without track metadata, is refused, not read as raw data.
    {"PregapLetterChangedUnderItsSha1", Base::Cd,
     [](Bytes& b) {
         testing::changeTrackText(b, "PREGAP", "PrEGAP");
         testing::resealSha1(b);
     },
     "describes a track in a way that cannot be read (\"TRACK:1 TYPE:MODE1_RAW"},
    {"TrackTagsChangedUnderTheirSha1", Base::Cd,
     [](Bytes& b) {
         testing::changeEveryTag(b);
         testing::resealSha1(b);
     },
     "it holds CD frames, and no track metadata that can be read"},
    {"UncompressedPregapLetterChanged", Base::Uncompressed,
     [](Bytes& b) { testing::changeTrackText(b, "PREGAP", "PrEGAP"); },
     "describes a track in a way that cannot be read"},
    {"UncompressedTrackTagsChanged", Base::Uncompressed, testing::changeEveryTag,
     "it holds CD frames, and no track metadata that can be read"},
    {"UncompressedMetadataChangedUnderItsDataSha1", Base::UncompressedWithSha1,
     [](Bytes& b) { testing::changeTrackText(b, "TYPE:MODE1", "TYPE:MoDE1"); },
     "its metadata and data SHA-1 do not match the SHA-1 in its header"},
    // Uncompressed hunks have no CRC: read whole, the data is held against the data SHA-1.
    {"UncompressedDataByteChanged", Base::UncompressedWithSha1,
     [](Bytes& b) { b[cleanMap(Base::UncompressedWithSha1)[7].offset + 1000] ^= 0x20; },
     "its data does not match the data SHA-1 in its header"},
};

void PrintTo(const HostileCase& hostile, std::ostream* out) {
    *out << hostile.name;
}

// Opens the image and reads all of it: a refusal at either step is what the case is after.
std::string refusal(const std::filesystem::path& path) {
    try {
        ChdImage image(File::openForReading(path));
        Bytes bytes(static_cast<std::size_t>(image.size()));
        const ImageSource::Request request{0, bytes.data(), bytes.size()};
        image.read({&request, 1});
    } catch (const EngineError& error) {
        return error.what();
    }
    return "";
}

class HostileChdTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileChdTest, IsRefusedSayingWhy) {
    TOLVANE_NEEDS_CHDMAN();
    const HostileCase& hostile = GetParam();
    Bytes bytes = Bases::get().bytes(hostile.base);
    hostile.damage(bytes);
    testing::TempDir dir;
    testing::writeBytes(dir / "hostile.chd", bytes);
    const std::string message = refusal(dir / "hostile.chd");
    EXPECT_NE(message.find(hostile.says), std::string::npos) << "message: \"" << message << "\"";
    EXPECT_NE(message.find("hostile.chd"), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileChdTest, ::testing::ValuesIn(kHostileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostileChdCuts, EveryCutOfTheHeaderIsRefused) {
    TOLVANE_NEEDS_CHDMAN();
    const Bytes& whole = Bases::get().bytes(Base::Cd);
    testing::TempDir dir;
    for (std::size_t length = 0; length < ChdHeader::kLength; ++length) {
        testing::writeBytes(dir / "cut.chd", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
        const std::string message = refusal(dir / "cut.chd");
        EXPECT_TRUE(message.find("ends inside its header") != std::string::npos ||
                    message.find("does not start like a CHD image") != std::string::npos)
            << length << " bytes: \"" << message << "\"";
    }
}

TEST(HostileChdCuts, EveryCutOfTheMapIsRefused) {
    TOLVANE_NEEDS_CHDMAN();
    const Bytes& whole = Bases::get().bytes(Base::Cd);
    testing::TempDir dir;
    // chdman writes the map last: every cut of it is a file that ends inside the map.
    for (std::size_t length = mapOffset(whole); length < whole.size(); ++length) {
        testing::writeBytes(dir / "cut.chd", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
        const std::string message = refusal(dir / "cut.chd");
        EXPECT_NE(message.find("map"), std::string::npos) << length << " bytes: \"" << message << "\"";
    }
}

TEST(HostileChdCuts, TheUndamagedImagesRead) {
    TOLVANE_NEEDS_CHDMAN();
    for (const Base base : {Base::Cd, Base::Raw, Base::Uncompressed, Base::UncompressedWithSha1}) {
        EXPECT_EQ(refusal(Bases::get().path(base)), "");
    }
}

}  // namespace
}  // namespace tolvane::engine::chd
