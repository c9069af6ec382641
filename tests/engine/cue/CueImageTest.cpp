// A CUE sheet's disc: its track files joined in the sheet's order, read by offset across them, each file opened
// once; the tracks where the sheet puts them; what cannot be read refused naming the line; and the merged BIN that
// chdman unpacks from the sheet's CHD, byte for byte.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>

#include "engine/cue/CueImage.h"
#include "engine/image/Images.h"
#include "engine/io/Error.h"
#include "engine/io/ImageReader.h"
#include "engine/io/SysCalls.h"
#include "support/ChdDiscs.h"
#include "support/EcmReference.h"
#include "support/FaultInjector.h"
#include "support/SlowCdCodes.h"
#include "support/TestFiles.h"

namespace tolvane::engine::cue {
namespace {

using testing::Bytes;
namespace fs = std::filesystem;

std::string two(unsigned n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

void writeText(const fs::path& path, const std::string& text) {
    testing::writeBytes(path, testing::toBytes(text));
}

// The whole disc, read in one request.
Bytes readAll(ImageSource& source) {
    Bytes bytes(static_cast<std::size_t>(source.size()));
    const ImageSource::Request request{0, bytes.data(), bytes.size()};
    source.read(std::span(&request, 1));
    return bytes;
}

class CueImageTest : public ::testing::Test {
protected:
    fs::path path(const std::string& name) const { return m_dir / name; }

    // Files of these sizes named "Jeu démo (Track nn).bin", a sheet of one track each, and the bytes they join into.
    fs::path writeSet(const std::vector<std::size_t>& frames, Bytes& joined) {
        std::string sheet = "\xEF\xBB\xBF";
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const std::string name = "Jeu d\xC3\xA9mo (Track " + two(static_cast<unsigned>(i + 1)) + ").bin";
            const Bytes bytes = testing::randomBytes(frames[i] * 2352, static_cast<std::uint32_t>(i + 3));
            testing::writeBytes(path(name), bytes);
            joined.insert(joined.end(), bytes.begin(), bytes.end());
            sheet += "FILE \"" + name + "\" BINARY\r\n  TRACK " + two(static_cast<unsigned>(i + 1)) +
                     (i == 0 ? " MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
                             : " AUDIO\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:00:10\r\n");
        }
        writeText(path("Jeu.cue"), sheet);
        return path("Jeu.cue");
    }

    testing::TempDir m_dir;
};

TEST_F(CueImageTest, ReadsTheFilesJoinedWhereverARequestStartsAndEnds) {
    Bytes joined;
    const fs::path sheet = writeSet({20, 11, 13}, joined);
    CueImage image(File::openForReading(sheet));
    ASSERT_EQ(image.size(), static_cast<std::int64_t>(joined.size()));
    EXPECT_EQ(readAll(image), joined);

    // Many requests in one call: across one boundary, across both, ending and starting on one, a byte each side.
    const std::int64_t first = 20 * 2352;
    const std::int64_t second = 31 * 2352;
    const std::vector<std::pair<std::int64_t, std::size_t>> places{{0, 1},
                                                                   {first - 1, 2},
                                                                   {first - 100, 100},
                                                                   {first, 2352},
                                                                   {first - 7, 11 * 2352 + 14},
                                                                   {second - 1, 1},
                                                                   {second, 1},
                                                                   {1000, joined.size() - 2000},
                                                                   {static_cast<std::int64_t>(joined.size()) - 1, 1}};
    std::vector<Bytes> outs;
    std::vector<ImageSource::Request> requests;
    outs.reserve(places.size());
    for (const auto& [offset, length] : places) {
        outs.emplace_back(length, 0xEE);
        requests.push_back({offset, outs.back().data(), length});
    }
    image.read(requests);
    for (std::size_t i = 0; i < places.size(); ++i) {
        const auto begin = joined.begin() + places[i].first;
        EXPECT_EQ(outs[i], Bytes(begin, begin + static_cast<std::ptrdiff_t>(places[i].second)))
            << "offset " << places[i].first << ", " << places[i].second << " bytes";
    }
}

// A block of a patch's records, short and close together, mostly in order, now and then overlapping, going back
// or jumping far, across the files' ends: the bytes of each, read a span of each file at a time, not one read each.
TEST_F(CueImageTest, ReadsABlockOfRecordsInFewReadsOfEachFile) {
    Bytes joined;
    const fs::path sheet = writeSet({100, 60, 80}, joined);
    CueImage image(File::openForReading(sheet));
    std::mt19937 rng(11);
    std::vector<std::pair<std::int64_t, std::size_t>> places;
    for (std::int64_t at = 0; places.size() < 3000;) {
        const std::size_t length = 1 + rng() % 255;
        places.emplace_back(at, std::min<std::size_t>(length, joined.size() - static_cast<std::size_t>(at)));
        const std::uint32_t roll = rng() % 100;
        const auto step = static_cast<std::int64_t>(rng() % (roll < 3 ? 5000 : roll < 5 ? 20000 : 300));
        at += roll < 3 ? -step : roll < 5 ? 20000 + step : step;
        at = std::clamp<std::int64_t>(at, 0, static_cast<std::int64_t>(joined.size()) - 1);
    }
    std::vector<Bytes> outs;
    std::vector<ImageSource::Request> requests;
    outs.reserve(places.size());
    for (const auto& [offset, length] : places) {
        outs.emplace_back(length, 0xEE);
        requests.push_back({offset, outs.back().data(), length});
    }
    static std::atomic<int> reads{0};
    reads = 0;
    {
        const ScopedSysCalls restore;
        sysCalls().pread = [](int fd, void* buffer, size_t count, off_t offset) {
            ++reads;
            return ::pread(fd, buffer, count, offset);
        };
        image.read(requests);
    }
    for (std::size_t i = 0; i < places.size(); ++i) {
        const auto begin = joined.begin() + places[i].first;
        ASSERT_EQ(outs[i], Bytes(begin, begin + static_cast<std::ptrdiff_t>(places[i].second)))
            << "offset " << places[i].first << ", " << places[i].second << " bytes";
    }
    EXPECT_LE(reads.load(), static_cast<int>(places.size() / 10));
}

TEST_F(CueImageTest, OpensEachFileOnceAndKeepsItOpen) {
    Bytes joined;
    const fs::path sheet = writeSet({3, 14, 15}, joined);
    CueImage image(File::openForReading(sheet));
    // Gone from the folder, still read: through the descriptors opened with the sheet.
    for (const CueImage::TrackFile& file : image.files()) {
        fs::remove(file.path);
    }
    EXPECT_EQ(readAll(image), joined);
    EXPECT_TRUE(image.reads(image.files()[2].id));
    EXPECT_FALSE(image.reads(File::openForReading(sheet).id()));
}

// The opens through the system-call table, counted while it lives.
class CountedOpens {
public:
    CountedOpens() : m_saved(sysCalls().open) {
        s_saved = m_saved;
        s_count = 0;
        sysCalls().open = [](const char* path, int flags, mode_t mode) {
            ++s_count;
            return s_saved(path, flags, mode);
        };
    }
    CountedOpens(const CountedOpens&) = delete;
    CountedOpens& operator=(const CountedOpens&) = delete;
    CountedOpens(CountedOpens&&) = delete;
    CountedOpens& operator=(CountedOpens&&) = delete;
    ~CountedOpens() { sysCalls().open = m_saved; }
    static int count() { return s_count; }

private:
    static inline std::atomic<int> s_count{0};
    static inline decltype(SysCalls::open) s_saved = nullptr;
    decltype(SysCalls::open) m_saved;
};

// Within one run a sheet opened again, and one of its files opened alone, read through the files the first opening
// opened; a file replaced at its path meanwhile is opened anew and read as it is now; outside a run each opening opens.
TEST_F(CueImageTest, ARunOpensEachTrackFileOnceAndAFileReplacedMeanwhileAnew) {
    Bytes joined;
    const fs::path sheet = writeSet({3, 14, 15}, joined);
    const File sheetFile = File::openForReading(sheet);
    {
        const TrackFilesOfRun run;
        const CueImage first(sheetFile);
        const CountedOpens opens;
        CueImage again(sheetFile);
        EXPECT_EQ(readAll(again), joined);
        const File alone = openTrackFile(first.files()[1].path);
        EXPECT_EQ(alone.id(), first.files()[1].id);
        EXPECT_EQ(CountedOpens::count(), 0);

        // Track 3's file replaced, as another program writes a file anew.
        const Bytes fresh = testing::randomBytes(15 * 2352, 99);
        testing::writeBytes(path("new.bin"), fresh);
        fs::rename(path("new.bin"), first.files()[2].path);
        CueImage after(sheetFile);
        EXPECT_EQ(CountedOpens::count(), 1);
        Bytes expected(joined.begin(), joined.end() - static_cast<std::ptrdiff_t>(fresh.size()));
        expected.insert(expected.end(), fresh.begin(), fresh.end());
        EXPECT_EQ(readAll(after), expected);
        EXPECT_NE(after.files()[2].id, first.files()[2].id);
    }
    const CountedOpens opens;
    const CueImage outside(sheetFile);
    EXPECT_EQ(CountedOpens::count(), 3);
}

TEST_F(CueImageTest, TracksWithFramesAndOffsetsOnTheDisc) {
    testing::writeBytes(path("data.bin"), Bytes(300 * 2048, 1));
    testing::writeBytes(path("music.bin"), Bytes(400 * 2352, 2));
    writeText(path("disc.cue"),
              "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
              "FILE \"music.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
              "  TRACK 03 AUDIO\n    PREGAP 00:01:00\n    INDEX 01 00:04:00\n    POSTGAP 00:00:30\n");
    const CueImage image(File::openForReading(path("disc.cue")));
    ASSERT_EQ(image.tracks().size(), 3U);
    const auto& t = image.tracks();
    EXPECT_EQ(image.size(), 300 * 2048 + 400 * 2352);
    EXPECT_EQ(std::vector<std::int64_t>({t[0].start, t[0].index01, t[0].frames()}),
              std::vector<std::int64_t>({0, 0, 300}));
    EXPECT_EQ(std::vector<std::int64_t>({t[1].start, t[1].index01, t[1].frames(), t[1].pregapInFile()}),
              std::vector<std::int64_t>({300 * 2048, 300 * 2048 + 150 * 2352, 300, 150}));
    EXPECT_EQ(std::vector<std::int64_t>({t[2].start, t[2].index01, t[2].frames(), t[2].pregap, t[2].postgap}),
              std::vector<std::int64_t>({300 * 2048 + 300 * 2352, 300 * 2048 + 300 * 2352, 100, 75, 30}));
    EXPECT_EQ(t[1].file, 1U);
    EXPECT_EQ(t[2].mode, "AUDIO");
}

// A set kept as many are: the data track's BIN as its ECM image ("Game (Track 1).bin.ecm", Mode 2 Form 1 and Form 2
// sectors with their codes), the audio track's BIN as it is, the sheet naming both BINs. The ECM image is read as the
// BIN it holds, across the boundary too, and counts as one of the image's files.
TEST_F(CueImageTest, ReadsAnEcmImageBesideItWhereTheFileItNamesIsNotThere) {
    const Bytes data = testing::trackBytes({"MODE2/2352", 130, testing::Fill::Xa}, 0, 7);
    const Bytes audio = testing::trackBytes({"AUDIO", 120, testing::Fill::Waveform}, 130, 8);
    const Bytes packed = testing::ecm::encode(data);
    ASSERT_LT(packed.size(), data.size());  // its sectors are stored as their types, not literally
    testing::writeBytes(path("Game (Track 1).bin.ecm"), packed);
    testing::writeBytes(path("Game (Track 2).bin"), audio);
    writeText(path("Game.cue"),
              "FILE \"Game (Track 1).bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
              "FILE \"Game (Track 2).bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:00:00\r\n");
    Bytes joined = data;
    joined.insert(joined.end(), audio.begin(), audio.end());
    CueImage image(File::openForReading(path("Game.cue")));
    ASSERT_EQ(image.size(), static_cast<std::int64_t>(joined.size()));
    EXPECT_EQ(readAll(image), joined);
    Bytes across(5000);
    const ImageSource::Request request{static_cast<std::int64_t>(data.size()) - 2500, across.data(), across.size()};
    image.read(std::span(&request, 1));
    EXPECT_TRUE(std::equal(across.begin(), across.end(), joined.begin() + request.offset));
    EXPECT_EQ(image.files()[0].path, path("Game (Track 1).bin.ecm"));
    EXPECT_TRUE(image.reads(File::openForReading(path("Game (Track 1).bin.ecm")).id()));
    // The reader every command uses reads it the same.
    ImageReader reader = image::openImage(path("Game.cue"));
    Bytes all(joined.size());
    reader.read(0, all);
    EXPECT_EQ(all, joined);
    // The BIN itself, once there, is read instead.
    Bytes bin = data;
    bin[100] ^= 0xFF;
    testing::writeBytes(path("Game (Track 1).bin"), bin);
    CueImage withBin(File::openForReading(path("Game.cue")));
    EXPECT_EQ(withBin.files()[0].path, path("Game (Track 1).bin"));
    EXPECT_EQ(readAll(withBin)[100], bin[100]);
}

struct OpenRefusal {
    const char* name;
    std::string sheet;
    std::string message;  // "@" stands for the test's folder
};

void PrintTo(const OpenRefusal& c, std::ostream* os) {
    *os << c.name;
}

class CueImageRefuses : public ::testing::TestWithParam<OpenRefusal> {};

TEST_P(CueImageRefuses, NamingTheLine) {
    const testing::TempDir dir;
    testing::writeBytes(dir / "a.bin", Bytes(10 * 2352, 0));
    testing::writeBytes(dir / "short.bin", Bytes(10 * 2352 + 100, 0));
    testing::writeBytes(dir / "b.bin.ecm", Bytes(10 * 2352, 0));
    writeText(dir / "disc.cue", GetParam().sheet);
    std::string expected = GetParam().message;
    for (std::size_t at = expected.find('@'); at != std::string::npos; at = expected.find('@', at + 1)) {
        expected.replace(at, 1, dir.path().string());
    }
    try {
        const CueImage image(File::openForReading(dir / "disc.cue"));
        FAIL() << "opened";
    } catch (const EngineError& e) {
        EXPECT_EQ(std::string(e.what()), expected);
        EXPECT_TRUE(e.changedNothing());
    }
}

const OpenRefusal kOpenRefusals[] = {
    {"MissingFile",
     "FILE \"a.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\nFILE \"Game (Track 2).bin\" BINARY\n"
     "  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n",
     "\"@/disc.cue\", line 4 (FILE \"Game (Track 2).bin\" BINARY): the track file \"@/Game (Track 2).bin\" is not "
     "there."},
    {"MissingFileBesideAFileNamedAsItsEcmImage",
     "FILE \"a.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\nFILE \"b.bin\" BINARY\n"
     "  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n",
     "\"@/disc.cue\", line 4 (FILE \"b.bin\" BINARY): the track file \"@/b.bin\" is not there, and \"@/b.bin.ecm\" is "
     "not "
     "an ECM image."},
    {"IndexPastTheFilesEnd",
     "FILE \"a.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
     "    INDEX 00 00:00:09\n    INDEX 01 00:00:10\n",
     "\"@/disc.cue\", line 6 (INDEX 01 00:00:10): the INDEX lies past the end of \"a.bin\" (23520 bytes, 10 blocks of "
     "2352 bytes)."},
    {"FileNotWholeBlocks", "FILE \"short.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n",
     "\"@/disc.cue\", line 2 (TRACK 01 MODE1/2352): the track's bytes (23620) are not a whole number of 2352-byte "
     "blocks."},
    {"SheetNamesItself", "FILE \"disc.cue\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n",
     "\"@/disc.cue\", line 1 (FILE \"disc.cue\" BINARY): the sheet names itself as a track file."},
    {"FolderNamedAsFile", "FILE \".\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n",
     "\"@/disc.cue\", line 1 (FILE \".\" BINARY): the track file cannot be read: \"@/.\" is a folder, not a file."},
};

INSTANTIATE_TEST_SUITE_P(Cases, CueImageRefuses, ::testing::ValuesIn(kOpenRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// The one BIN chdman unpacks from the CHD it packs the sheet into, its sheet beside it as merged.cue (each made
// anew).
Bytes chdmanMerge(const testing::TempDir& dir, const std::string& sheet) {
    for (const char* made : {"disc.chd", "merged.cue", "merged.bin"}) {
        fs::remove(dir / made);
    }
    testing::runChdman({"createcd", "-i", (dir / sheet).string(), "-o", (dir / "disc.chd").string()});
    testing::runChdman({"extractcd", "-i", (dir / "disc.chd").string(), "-o", (dir / "merged.cue").string(), "-ob",
                        (dir / "merged.bin").string()});
    return testing::readBytes(dir / "merged.bin");
}

// A PlayStation game with music as a preservation group publishes it: a Mode 2 data track of Form 1 and Form 2
// sectors with their codes, then ten audio tracks, each file holding its track's two-second pregap, named with
// blanks and two-digit track numbers. chdman packs the sheet into a CHD and unpacks that to one BIN: the sheet's
// disc is that BIN, byte for byte, read by the image source and by the reader every command uses.
TEST(CueImageChdman, IsTheBinChdmanUnpacksFromTheSheetsChd) {
    TOLVANE_NEEDS_CHDMAN();
    const testing::TempDir dir;
    constexpr std::uint32_t kDataFrames = 160;
    std::vector<testing::cd::Sector> sectors;
    for (std::uint32_t i = 0; i < kDataFrames; ++i) {
        sectors.push_back(testing::cd::buildSector(
            i % 3 == 2 ? testing::cd::Layout::Form2WithEdc : testing::cd::Layout::Form1, i, 40 + i));
    }
    std::string sheet;
    const auto addFile = [&](unsigned track, const Bytes& bytes, const std::string& mode, bool pregap) {
        const std::string name = "Jeu d\xC3\xA9mo (Europe) (Track " + two(track) + ").bin";
        testing::writeBytes(dir / name, bytes);
        sheet += "FILE \"" + name + "\" BINARY\r\n  TRACK " + two(track) + " " + mode + "\r\n";
        sheet += pregap ? "    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n" : "    INDEX 01 00:00:00\r\n";
    };
    addFile(1, testing::cd::joinSectors(sectors), "MODE2/2352", false);
    std::uint32_t frame = kDataFrames;
    for (unsigned track = 2; track <= 11; ++track) {
        const testing::TrackSpec audio{"AUDIO", 150 + 7 * track, testing::Fill::Waveform};
        addFile(track, testing::trackBytes(audio, frame, track), "AUDIO", true);
        frame += audio.frames;
    }
    // chdman reads no sheet that begins with a byte-order mark; Tolvane reads both alike.
    writeText(dir / "Jeu.cue", sheet);
    writeText(dir / "Jeu (marked).cue", "\xEF\xBB\xBF" + sheet);

    const Bytes merged = chdmanMerge(dir, "Jeu.cue");

    CueImage image(File::openForReading(dir / "Jeu.cue"));
    ASSERT_EQ(image.size(), static_cast<std::int64_t>(merged.size()));
    EXPECT_TRUE(readAll(image) == merged);
    EXPECT_EQ(image.tracks().size(), 11U);

    ImageReader reader = image::openImage(File::openForReading(dir / "Jeu (marked).cue"));
    Bytes read(merged.size());
    reader.read(0, read);
    EXPECT_TRUE(read == merged);
    // The track starts chdman's merged sheet names are the sheet's files' starts plus their INDEX 01.
    const std::string mergedSheet = testing::readText(dir / "merged.cue");
    for (const CueImage::Track& track : image.tracks()) {
        const std::int64_t frames = track.index01 / 2352;
        char time[16];
        std::snprintf(time, sizeof time, "%02d:%02d:%02d", static_cast<int>(frames / 75 / 60),
                      static_cast<int>(frames / 75 % 60), static_cast<int>(frames % 75));
        EXPECT_NE(mergedSheet.find(std::string("INDEX 01 ") + time), std::string::npos) << track.number;
    }
}

// A Mode 1 disc as other dumps keep it: a file a track with a PREGAP line (no bytes in any file), and the same
// disc as one file of three tracks, the audio tracks' pregaps inside it as INDEX 00. (chdman 0.251 misplaces the
// tracks of a file of several tracks that is not the sheet's first, so that layout has no outside judge here.)
TEST(CueImageChdman, KeepsNoBytesForAPregapLineAndReadsAFileOfSeveralTracks) {
    TOLVANE_NEEDS_CHDMAN();
    const testing::TempDir dir;
    const Bytes data = testing::trackBytes({"MODE1/2352", 130, testing::Fill::Mixed}, 0, 5);
    const Bytes music = testing::trackBytes({"AUDIO", 400, testing::Fill::Waveform}, 130, 6);
    Bytes joined = data;
    joined.insert(joined.end(), music.begin(), music.end());
    testing::writeBytes(dir / "game data.bin", data);
    testing::writeBytes(dir / "game music.bin", music);
    testing::writeBytes(dir / "game.bin", joined);
    writeText(dir / "files.cue",
              "REM COMMENT \"a file a track\"\nFILE \"game data.bin\" BINARY\n  TRACK 01 MODE1/2352\n"
              "    INDEX 01 00:00:00\nFILE \"game music.bin\" BINARY\n  TRACK 02 AUDIO\n"
              "    PREGAP 00:02:00\n    INDEX 01 00:00:00\n");
    writeText(dir / "one.cue",
              "FILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
              "  TRACK 02 AUDIO\n    INDEX 00 00:01:55\n    INDEX 01 00:03:55\n"
              "  TRACK 03 AUDIO\n    INDEX 00 00:05:55\n    INDEX 01 00:06:55\n");
    for (const char* sheet : {"files.cue", "one.cue"}) {
        SCOPED_TRACE(sheet);
        const Bytes merged = chdmanMerge(dir, sheet);
        EXPECT_TRUE(merged == joined);
        CueImage image(File::openForReading(dir / sheet));
        EXPECT_TRUE(readAll(image) == merged);
    }
    const CueImage one(File::openForReading(dir / "one.cue"));
    ASSERT_EQ(one.tracks().size(), 3U);
    EXPECT_EQ(std::vector<std::int64_t>({one.tracks()[1].start, one.tracks()[1].index01, one.tracks()[1].frames()}),
              std::vector<std::int64_t>({130 * 2352, 280 * 2352, 300}));
    EXPECT_EQ(std::vector<std::int64_t>({one.tracks()[2].start, one.tracks()[2].index01, one.tracks()[2].frames()}),
              std::vector<std::int64_t>({430 * 2352, 505 * 2352, 100}));
}

}  // namespace
}  // namespace tolvane::engine::cue
