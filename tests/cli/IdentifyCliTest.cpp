// identify, run as the real program against DATs that the tests write with Python's hashlib and zlib: a disc kept as
// a CUE set, its merged BIN, its CHD (made by chdman) and its ECM image is the same game in both DAT forms; an image
// one byte off is the closest game with the track that differs; a bad dump, a rewritten sheet, a folder of images,
// the sector codes and the exit codes.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/ChdDiscs.h"
#include "support/EcmReference.h"
#include "support/OutsideTools.h"
#include "support/RunProgram.h"
#include "support/TestFiles.h"

namespace tolvane::cli {
namespace {

using testing::Bytes;
using testing::Fill;
using testing::TrackSpec;

// Runs the built program once to its end and hands back its exit code, stdout and stderr. Each
// call is a new process, so two runs in one test share only the files on disk.
testing::ProgramResult cli(const std::vector<std::string>& arguments) {
    return testing::runProgram(testing::binDir() / "tolvane-cli", arguments);
}

// Both the game name the DATs list by default and the stem of the file names on disk, so a rename
// here changes both sides together. One test spells the sheet's path out in its table and another
// in an expected path; those literals must follow.
constexpr const char* kGame = "Game (USA) (Rev 1)";
constexpr std::uint32_t kPregap = 150;  // two seconds of silence before an audio track, inside its file

// Takes the 1-based track number: 2 gives "Game (USA) (Rev 1) (Track 2).bin". The sheet, the files
// on disk and the DAT entries all get their names here, which keeps them in step.
std::string trackName(int number) {
    return std::string(kGame) + " (Track " + std::to_string(number) + ").bin";
}

// A PlayStation-like disc as preservation dumps keep it: a Mode 2 data track of Form 1 and Form 2 sectors with their
// codes, then audio tracks whose INDEX 00 pregap is in each track's file.
struct Disc {
    // One entry per track file, in disc order, each with its pregap in front where the files hold
    // one.
    std::vector<Bytes> tracks;
    // The track files joined end to end, so the start of a track in it is the sum of the sizes
    // before it.
    Bytes merged;
    std::string sheet;
};

// `pregapInFiles` false: the sheet says PREGAP for each audio track, and its file holds no pregap.
Disc makeDisc(std::uint32_t seed, bool pregapInFiles = true) {
    // One data track and two audio tracks, lengths in sectors. With pregaps in the files they come
    // to 300, 350 and 270 sectors, 920 in all; without, to 300, 200 and 120. The sector codes test
    // relies on the data track's 300 sectors coming first.
    const std::vector<TrackSpec> layout = {
        {"MODE2/2352", 300, Fill::Xa}, {"AUDIO", 200, Fill::Waveform}, {"AUDIO", 120, Fill::Waveform}};
    Disc disc;
    std::uint32_t frame = 0;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const bool pregap = i > 0;
        // The silence is zero bytes: 150 sectors of 2352, or 352800 bytes, before each audio
        // track. The first track never has one.
        Bytes bytes(pregap && pregapInFiles ? kPregap * 2352 : 0, 0);
        // The position on the disc moves past the pregap even when no file holds it, so a track's
        // body is made for the same position in both layouts: 0, 450 and 800. The seed differs by
        // track, so the two audio tracks do not get the same one.
        frame += pregap ? kPregap : 0;
        const Bytes body = testing::trackBytes(layout[i], frame, seed + static_cast<std::uint32_t>(i));
        bytes.insert(bytes.end(), body.begin(), body.end());
        frame += layout[i].frames;
        disc.merged.insert(disc.merged.end(), bytes.begin(), bytes.end());
        // Each track gets its own FILE line, so its INDEX times count from the start of that file.
        // With the pregap inside, INDEX 01 is at 00:02:00, which is 2 * 75 = 150 sectors in. The
        // fixed "0" before the number keeps it at two digits for up to nine tracks.
        disc.sheet += "FILE \"" + trackName(static_cast<int>(i + 1)) + "\" BINARY\n  TRACK 0" + std::to_string(i + 1) +
                      " " + layout[i].type + "\n" +
                      (!pregap         ? "    INDEX 01 00:00:00\n"
                       : pregapInFiles ? "    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
                                       : "    PREGAP 00:02:00\n    INDEX 01 00:00:00\n");
        // Moved only here, after the merged image has taken its copy of the bytes.
        disc.tracks.push_back(std::move(bytes));
    }
    return disc;
}

// Gives each test a folder of its own with the disc as a CUE set in "set", so a test may rewrite
// or remove those files freely. The disc in memory is built once and shared by the whole suite: a
// test that needs altered bytes works on a copy.
class IdentifyCliTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { s_disc = new Disc(makeDisc(7)); }
    static void TearDownTestSuite() { delete s_disc; }

    // Runs before each test and writes the set afresh from the shared disc, so changes one test
    // makes to its files do not reach the next.
    void SetUp() override {
        std::filesystem::create_directories(m_dir / "set");
        writeSet(m_dir / "set", *s_disc);
    }

    // Writes the track files and the sheet beside them under the names the sheet refers to. The
    // callers create the folder first.
    static void writeSet(const std::filesystem::path& dir, const Disc& disc) {
        for (std::size_t i = 0; i < disc.tracks.size(); ++i) {
            testing::writeBytes(dir / trackName(static_cast<int>(i + 1)), disc.tracks[i]);
        }
        testing::writeBytes(dir / (std::string(kGame) + ".cue"), testing::toBytes(disc.sheet));
    }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    std::string cue() const { return path("set/" + std::string(kGame) + ".cue"); }

    // The DAT of the disc's files as they are in "set", its checksums by Python.
    std::string writeDat(const std::string& form, const std::string& name, const std::string& status = "",
                         const std::string& game = kGame) const {
        // The script reads the files as they are at this moment. A test that wants the image to
        // differ from its DAT must therefore call this first and change the files afterwards.
        std::vector<std::string> arguments = {"tests/cli/write_dat.py", form, path(name), "game:" + game};
        // An empty status leaves the option out altogether, which is how the tests get a DAT that
        // gives no dump status.
        if (!status.empty()) {
            arguments.push_back("--status=" + status);
        }
        // The sheet is listed as a file of the game too, ahead of its tracks. Tests that want a
        // DAT of tracks alone call the script themselves.
        arguments.push_back(std::string(kGame) + ".cue=" + cue());
        for (std::size_t i = 0; i < s_disc->tracks.size(); ++i) {
            const std::string track = trackName(static_cast<int>(i + 1));
            arguments.push_back(track + "=" + path("set/" + track));
        }
        // Checked with EXPECT because the fatal ASSERT macros return without a value and cannot be
        // used in a function that returns a string. The path comes back even when the script
        // failed, and the test goes on with that failure recorded.
        const auto python = testing::runProgram(testing::findOnPath("python3"), arguments);
        EXPECT_EQ(python.exitCode, 0) << python.err;
        return path(name);
    }

    // Output that is not JSON is recorded as a failure with both streams shown. The parse is told
    // not to throw, so it then yields a discarded value instead of an exception.
    static nlohmann::json json(const testing::ProgramResult& run) {
        EXPECT_TRUE(nlohmann::json::accept(run.out)) << run.out << run.err;
        return nlohmann::json::parse(run.out, nullptr, false);
    }

    // Owned by the suite: created before its first test and deleted after its last.
    static Disc* s_disc;
    testing::TempDir m_dir;
};

Disc* IdentifyCliTest::s_disc = nullptr;

TEST_F(IdentifyCliTest, EveryKindOfTheDiscIsTheSameGameInBothDatForms) {
    TOLVANE_NEEDS_CHDMAN();
    // No sheet lies beside this file, since the only one is in "set". The three tracks expected of
    // it below therefore cannot come from a sheet next to it.
    testing::writeBytes(m_dir / "merged.bin", s_disc->merged);
    testing::writeBytes(m_dir / "merged.bin.ecm", testing::ecm::encode(s_disc->merged));
    // Made from the sheet in "set", so the CHD holds the same tracks as the files the DAT is
    // written from.
    testing::runChdman({"createcd", "-i", cue(), "-o", path("disc.chd")});

    struct Row {
        const char* image;
        const char* kind;
    };
    const Row rows[] = {
        {"set/Game (USA) (Rev 1).cue", "CUE"}, {"merged.bin", "BIN"}, {"disc.chd", "CHD"}, {"merged.bin.ecm", "ECM"}};
    for (const char* form : {"logiqx", "clrmamepro"}) {
        const std::string dat = writeDat(form, std::string(form) + ".dat", "verified");
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(form) + " " + row.image);
            const auto run = cli({"identify", path(row.image), "--dat", dat, "--json"});
            EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
            const nlohmann::json out = json(run);
            // Asserted before the element is used, because indexing a const JSON array past its
            // end is undefined. The same holds for the three files below.
            ASSERT_EQ(out["images"].size(), 1U);
            const nlohmann::json& image = out["images"][0];
            EXPECT_EQ(image["kind"], row.kind);
            EXPECT_EQ(image["verdict"], "matched");
            EXPECT_EQ(image["game"]["name"], kGame);
            EXPECT_EQ(image["game"]["status"], "verified");
            ASSERT_EQ(image["files"].size(), 3U);
            for (std::size_t i = 0; i < 3; ++i) {
                EXPECT_EQ(image["files"][i]["dat_name"], trackName(static_cast<int>(i + 1)));
                EXPECT_EQ(image["files"][i]["matches"], true);
            }
            EXPECT_EQ(out["all_matched"], true);

            // The same question again without --json, so the report for people is held to the same
            // verdict and exit code.
            const auto text = cli({"identify", path(row.image), "--dat", dat});
            EXPECT_EQ(text.exitCode, 0);
            EXPECT_NE(text.out.find(std::string(": ") + kGame + ", verified dump"), std::string::npos) << text.out;
        }
    }
}

// A sheet whose pregaps are PREGAP lines: chdman keeps the pregap out of the CHD's track data, and so must its tracks.
TEST_F(IdentifyCliTest, ACdOfASheetWhosePregapsAreNotInItsFilesIsTheSameGame) {
    TOLVANE_NEEDS_CHDMAN();
    // Another seed than the shared disc's and no pregap in the files: they hold 300, 200 and 120
    // sectors, and the sheet carries the two seconds as PREGAP lines.
    const Disc disc = makeDisc(9, false);
    std::filesystem::create_directories(m_dir / "gaps");
    writeSet(m_dir / "gaps", disc);
    const std::string sheet = path("gaps/" + std::string(kGame) + ".cue");
    testing::runChdman({"createcd", "-i", sheet, "-o", path("gaps.chd")});
    // The script is called directly because writeDat lists the shared disc's files from "set".
    // Only the tracks are listed here, not the sheet.
    std::vector<std::string> arguments = {"tests/cli/write_dat.py", "logiqx", path("gaps.dat"),
                                          "game:" + std::string(kGame)};
    for (std::size_t i = 0; i < disc.tracks.size(); ++i) {
        const std::string track = trackName(static_cast<int>(i + 1));
        arguments.push_back(track + "=" + path("gaps/" + track));
    }
    ASSERT_EQ(testing::runProgram(testing::findOnPath("python3"), arguments).exitCode, 0);
    for (const std::string& image : {sheet, path("gaps.chd")}) {
        SCOPED_TRACE(image);
        const auto run = cli({"identify", image, "--dat", path("gaps.dat"), "--json"});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        // Copied, not bound to a reference: the parsed document is a temporary that ends with this
        // statement.
        const nlohmann::json result = json(run)["images"][0];
        EXPECT_EQ(result["verdict"], "matched");
        EXPECT_EQ(result["files"].size(), 3U);
    }
}

// Each track of a CHD hashed as the track file chdman writes for it: its single BIN cut at each track's first INDEX
// of the sheet chdman writes beside it, for pregaps in the files and pregaps that are PREGAP lines.
TEST_F(IdentifyCliTest, ACdsTracksHashAsChdmansExtractionCutIntoTracks) {
    TOLVANE_NEEDS_CHDMAN();
    // Prints one SHA-1 per track. Splitting at each TRACK line and taking the first INDEX after it
    // starts a track at its INDEX 00 where it has one, else at INDEX 01. A time of 00:04:00 is 4 *
    // 75 = 300 sectors, so byte 705600. The length of the data is added last to close the final
    // track's range.
    const std::string cutter =
        "import hashlib, re, sys\n"
        "sheet = open(sys.argv[1]).read()\n"
        "data = open(sys.argv[2], 'rb').read()\n"
        "starts = []\n"
        "for track in re.split(r'\\n\\s*TRACK ', sheet)[1:]:\n"
        "    m, s, f = map(int, re.search(r'INDEX \\d\\d (\\d+):(\\d+):(\\d+)', track).groups())\n"
        "    starts.append(((m * 60 + s) * 75 + f) * 2352)\n"
        "starts.append(len(data))\n"
        "for a, b in zip(starts, starts[1:]):\n"
        "    print(hashlib.sha1(data[a:b]).hexdigest())\n";
    // A DAT of another game: the CHD is nothing known, and its tracks are listed with their checksums.
    testing::writeBytes(m_dir / "other.bin", testing::randomBytes(2352 * 3, 1));
    ASSERT_EQ(testing::runProgram(testing::findOnPath("python3"), {"tests/cli/write_dat.py", "logiqx", path("o.dat"),
                                                                   "game:Other", "other.bin=" + path("other.bin")})
                  .exitCode,
              0);
    // Both layouts of the same seed, each in its own folder, so that the files chdman writes for
    // one do not meet those of the other.
    for (const bool pregapInFiles : {true, false}) {
        SCOPED_TRACE(pregapInFiles);
        const std::filesystem::path dir = m_dir / (pregapInFiles ? "in" : "out");
        std::filesystem::create_directories(dir);
        writeSet(dir, makeDisc(3, pregapInFiles));
        testing::runChdman(
            {"createcd", "-i", (dir / (std::string(kGame) + ".cue")).string(), "-o", (dir / "disc.chd").string()});
        // Extracts one BIN for the whole disc and the sheet that goes with it; the cutter needs
        // both, the sheet for the bounds and the BIN for the bytes.
        testing::runChdman({"extractcd", "-i", (dir / "disc.chd").string(), "-o", (dir / "x.cue").string(), "-ob",
                            (dir / "x.bin").string()});
        const auto cut = testing::runProgram(testing::findOnPath("python3"),
                                             {"-c", cutter, (dir / "x.cue").string(), (dir / "x.bin").string()});
        ASSERT_EQ(cut.exitCode, 0) << cut.err;

        const auto run = cli({"identify", (dir / "disc.chd").string(), "--dat", path("o.dat"), "--json"});
        // No track is in the DAT, so the run ends with 1. The checksums must be reported all the
        // same, as the comparison below reads them.
        EXPECT_EQ(run.exitCode, 1);
        const nlohmann::json result = json(run)["images"][0];
        EXPECT_EQ(result["verdict"], "unknown");
        std::string sha1s;
        for (const auto& file : result["files"]) {
            // A line end after each digest, as Python's print writes it, so one comparison covers
            // the values, their order and their number.
            sha1s += file["checksums"]["sha1"].get<std::string>() + "\n";
        }
        EXPECT_EQ(sha1s, cut.out);
        EXPECT_EQ(result["files"].size(), 3U);
    }
}

// Revisions share their audio tracks: the one whose every file matches is the game, wherever the DAT lists it.
TEST_F(IdentifyCliTest, OfRevisionsThatShareTracksTheOneThatMatchesWholeIsTheGame) {
    // Random bytes of exactly the first track's size, so the two revisions cannot be told apart by
    // file sizes; only the checksums of the data track differ.
    testing::writeBytes(m_dir / "rev0.bin", testing::randomBytes(s_disc->tracks[0].size(), 99));
    // The wrong revision goes first in the DAT. Two of its three files match the image, so taking
    // the first game that shares a track would give the wrong answer.
    std::vector<std::string> arguments = {"tests/cli/write_dat.py", "logiqx", path("revs.dat"), "game:Game (USA)",
                                          trackName(1) + "=" + path("rev0.bin")};
    for (const int track : {2, 3}) {
        arguments.push_back(trackName(track) + "=" + path("set/" + trackName(track)));
    }
    arguments.push_back("game:" + std::string(kGame));
    for (const int track : {1, 2, 3}) {
        arguments.push_back(trackName(track) + "=" + path("set/" + trackName(track)));
    }
    ASSERT_EQ(testing::runProgram(testing::findOnPath("python3"), arguments).exitCode, 0);
    testing::writeBytes(m_dir / "merged.bin", s_disc->merged);
    for (const std::string& image : {cue(), path("merged.bin")}) {
        SCOPED_TRACE(image);
        const auto run = cli({"identify", image, "--dat", path("revs.dat"), "--json"});
        EXPECT_EQ(run.exitCode, 0) << run.out;
        const nlohmann::json result = json(run)["images"][0];
        EXPECT_EQ(result["verdict"], "matched");
        EXPECT_EQ(result["game"]["name"], kGame);
    }
}

TEST_F(IdentifyCliTest, DatsInAZipAndInAFolderAreRead) {
    TOLVANE_NEED_TOOL("zip");
    // Two DATs of the same files under different game names. Only the order of the --dat options
    // decides which name is the answer and which the note.
    writeDat("logiqx", "a.dat");
    writeDat("clrmamepro", "b.dat", "", "Game (Europe)");
    // With -j the archive stores the bare file name without its folders, and -q keeps zip quiet.
    const auto zip = testing::runProgram(testing::findOnPath("zip"), {"-j", "-q", path("dats.zip"), path("a.dat")});
    ASSERT_EQ(zip.exitCode, 0) << zip.err;
    std::filesystem::create_directories(m_dir / "dats");
    std::filesystem::rename(m_dir / "b.dat", m_dir / "dats/b.dat");
    // Options before the images: each --dat takes one path.
    const auto run = cli({"identify", "--dat", path("dats.zip"), "--dat", path("dats"), cue(), "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const nlohmann::json result = json(run)["images"][0];
    EXPECT_EQ(result["game"]["name"], kGame);
    // The same files listed by the other DAT as another game: named, the first loaded chosen.
    ASSERT_EQ(result["notes"].size(), 1U);
    EXPECT_NE(result["notes"][0].get<std::string>().find("Game (Europe)"), std::string::npos) << run.out;
}

TEST_F(IdentifyCliTest, AnImageOneByteOffIsTheClosestGameWithTheTrackThatDiffers) {
    const std::string dat = writeDat("logiqx", "g.dat");
    struct Row {
        const char* name;
        std::size_t track;  // 0-based: where the byte changes
        const char* differences;
    };
    // Neighbouring tracks with the same outcome are told as one range, so a change in the first,
    // middle and last track gives three different shapes of the sentence.
    const Row rows[] = {{"first", 0, "track 1 differs, tracks 2-3 match"},
                        {"middle", 1, "track 1 matches, track 2 differs, track 3 matches"},
                        {"last", 2, "tracks 1-2 match, track 3 differs"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A copy, because the shared disc must stay as it is for the other rows and tests.
        Disc changed = *s_disc;
        // Byte 5000 is in the third sector of the track file. In an audio track that is within the
        // 352800 bytes of silence, so these rows also show that the pregap counts towards the
        // track's checksums.
        changed.tracks[row.track][5000] ^= 0x01;
        // The same byte in the merged image lies after all earlier tracks: for the last row 705600
        // + 823200 + 5000 = 1533800. Both images then carry the identical change and must give the
        // identical report.
        std::size_t at = 5000;
        for (std::size_t i = 0; i < row.track; ++i) {
            at += changed.tracks[i].size();
        }
        changed.merged[at] ^= 0x01;
        const std::filesystem::path dir = m_dir / row.name;
        std::filesystem::create_directories(dir);
        writeSet(dir, changed);
        testing::writeBytes(dir / "merged.bin", changed.merged);
        for (const std::string& image :
             {(dir / (std::string(kGame) + ".cue")).string(), (dir / "merged.bin").string()}) {
            const auto run = cli({"identify", image, "--dat", dat, "--json"});
            EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
            const nlohmann::json out = json(run);
            const nlohmann::json& result = out["images"][0];
            EXPECT_EQ(result["verdict"], "closest");
            EXPECT_EQ(result["game"]["name"], kGame);
            EXPECT_EQ(result["differences"], row.differences);
            // The list of files counts from 0 while the sentence counts from 1, so the middle row
            // checks files[1] for "track 2".
            EXPECT_EQ(result["files"][row.track]["matches"], false);
            EXPECT_EQ(out["all_matched"], false);

            const auto text = cli({"identify", image, "--dat", dat});
            EXPECT_NE(text.out.find(std::string("no known dump; closest is ") + kGame), std::string::npos) << text.out;
            EXPECT_NE(text.out.find(row.differences), std::string::npos) << text.out;
        }
    }
}

TEST_F(IdentifyCliTest, TheDumpStatusTheDatGivesIsShown) {
    // The last row gives no status, and the report then says "listed dump" instead of claiming
    // more than the DAT does.
    const struct {
        const char* status;
        const char* shown;
    } rows[] = {{"verified", "verified dump"}, {"baddump", "bad dump"}, {"", "listed dump"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        for (const char* form : {"logiqx", "clrmamepro"}) {
            // The status is part of the file name, so no row overwrites the DAT of another.
            const std::string dat = writeDat(form, std::string(form) + row.status + ".dat", row.status);
            const auto run = cli({"identify", cue(), "--dat", dat});
            EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
            EXPECT_NE(run.out.find(std::string(kGame) + ", " + row.shown), std::string::npos) << run.out;
            // The status is shown twice, after the game's name and again after the name of each
            // track; this looks for the first track's.
            EXPECT_NE(run.out.find(": \"" + trackName(1) + "\", " + row.shown), std::string::npos) << run.out;
        }
    }
}

TEST_F(IdentifyCliTest, ARewrittenSheetIsANoteAndTheTracksDecide) {
    const std::string dat = writeDat("logiqx", "g.dat");
    // Written after the DAT, which still has the checksums of the old sheet. The added line
    // changes the sheet's bytes but none of its tracks, so the verdict stays "matched" and the
    // exit code 0.
    testing::writeBytes(cue(), testing::toBytes("REM rewritten by a tool\r\n" + s_disc->sheet));
    const auto run = cli({"identify", cue(), "--dat", dat, "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const nlohmann::json result = json(run)["images"][0];
    EXPECT_EQ(result["verdict"], "matched");
    EXPECT_EQ(result["sheet"]["matches"], false);
    EXPECT_EQ(result["sheet"]["dat_name"], std::string(kGame) + ".cue");
    ASSERT_EQ(result["notes"].size(), 1U);
    EXPECT_NE(result["notes"][0].get<std::string>().find("sheets are often rewritten"), std::string::npos);
}

TEST_F(IdentifyCliTest, ATrackFileAloneIsPartOfItsGameAndUnknownBytesAreNothingKnown) {
    const std::string dat = writeDat("clrmamepro", "g.dat");
    testing::writeBytes(m_dir / "other.bin", testing::randomBytes(2352 * 40, 3));
    // One track without the rest is enough for exit code 0, but the verdict is "part" and not
    // "matched".
    const auto part = cli({"identify", path("set/" + trackName(1)), "--dat", dat, "--json"});
    EXPECT_EQ(part.exitCode, 0) << part.out << part.err;
    EXPECT_EQ(json(part)["images"][0]["verdict"], "part");

    const auto unknown = cli({"identify", path("other.bin"), "--dat", dat});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_NE(unknown.out.find("other.bin: in none of the DATs"), std::string::npos) << unknown.out;
}

TEST_F(IdentifyCliTest, AFolderIsWalkedEachImageOnceItsSheetsTrackFilesLeftToTheSheet) {
    TOLVANE_NEEDS_CHDMAN();
    const std::string dat = writeDat("logiqx", "g.dat");
    // The nested folder shows that the walk goes below the top level.
    std::filesystem::create_directories(m_dir / "lib/chd");
    writeSet(m_dir / "lib", *s_disc);
    testing::runChdman({"createcd", "-i", cue(), "-o", path("lib/chd/disc.chd")});
    testing::writeBytes(m_dir / "lib/readme.txt", testing::toBytes("not an image\n"));
    // Its data track kept as an ECM image, which the sheet reads where the file it names is not there.
    testing::writeBytes(m_dir / ("lib/" + trackName(1) + ".ecm"), testing::ecm::encode(s_disc->tracks[0]));
    // Only the ECM file is left for track 1, under the track's full name with ".ecm" added. It
    // must serve the sheet and must not be reported as an image of its own.
    std::filesystem::remove(m_dir / ("lib/" + trackName(1)));

    const auto run = cli({"identify", path("lib"), "--dat", dat, "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const nlohmann::json out = json(run);
    // Six files lie in the folder tree, but only the sheet and the CHD are reported: the two BINs
    // and the ECM belong to the sheet, and the text file is no image. The indexes below also fix
    // the order of the report.
    ASSERT_EQ(out["images"].size(), 2U) << run.out;
    EXPECT_EQ(out["images"][0]["image"], path("lib/Game (USA) (Rev 1).cue"));
    EXPECT_EQ(out["images"][1]["image"], path("lib/chd/disc.chd"));
    for (const auto& image : out["images"]) {
        EXPECT_EQ(image["verdict"], "matched");
    }

    // One image the DATs do not know fails the run, the others still reported.
    testing::writeBytes(m_dir / "lib/other.bin", testing::randomBytes(2352 * 40, 3));
    const auto withOther = cli({"identify", path("lib"), "--dat", dat, "--json"});
    EXPECT_EQ(withOther.exitCode, 1);
    const nlohmann::json both = json(withOther);
    ASSERT_EQ(both["images"].size(), 3U);
    EXPECT_EQ(both["images"][2]["verdict"], "unknown");
}

// SHA-256 is hashed where a DAT lists it, and must hold as the others do.
TEST_F(IdentifyCliTest, ASha256TheDatListsIsHeldToo) {
    std::vector<std::string> arguments = {"tests/cli/write_dat.py", "logiqx", path("sha.dat"),
                                          "game:" + std::string(kGame), "--sha256"};
    for (const int track : {1, 2, 3}) {
        arguments.push_back(trackName(track) + "=" + path("set/" + trackName(track)));
    }
    ASSERT_EQ(testing::runProgram(testing::findOnPath("python3"), arguments).exitCode, 0);
    const auto run = cli({"identify", cue(), "--dat", path("sha.dat"), "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const nlohmann::json result = json(run)["images"][0];
    EXPECT_EQ(result["verdict"], "matched");
    EXPECT_EQ(result["files"][0]["checksums"]["sha256"].get<std::string>().size(), 64U);

    // The same DAT with track 2's SHA-256 changed in its last digit, its CRC-32, MD5 and SHA-1 as they are.
    std::string text = testing::readText(m_dir / "sha.dat");
    const std::string key = "sha256=\"";
    // Entries stand in the order they were passed, so the second "sha256=" is track 2's. If the
    // first search finds nothing, at + 1 wraps round to 0 and the second finds nothing either, so
    // the one check below covers both.
    std::size_t at = text.find(key);
    at = text.find(key, at + 1);
    ASSERT_NE(at, std::string::npos);
    // The key is 8 characters long and the digest 64, so the last digit is 8 + 63 = 71 characters
    // after the match. It is a reference, so assigning to it edits the text in place.
    char& last = text[at + key.size() + 63];
    // Turns 0 into 1 and anything else into 0, so the digit surely changes and the digest stays
    // valid hex.
    last = last == '0' ? '1' : '0';
    testing::writeBytes(m_dir / "sha.dat", testing::toBytes(text));
    const auto changed = cli({"identify", cue(), "--dat", path("sha.dat"), "--json"});
    EXPECT_EQ(changed.exitCode, 1) << changed.out;
    const nlohmann::json closest = json(changed)["images"][0];
    EXPECT_EQ(closest["verdict"], "closest");
    EXPECT_EQ(closest["differences"], "track 1 matches, track 2 differs, track 3 matches");
}

TEST_F(IdentifyCliTest, AnImageThatCannotBeReadIsReportedAndTheOthersIdentified) {
    const std::string dat = writeDat("logiqx", "g.dat");
    // A sheet whose track file is gone, and a file that is not there.
    std::filesystem::create_directories(m_dir / "broken");
    // The sheet itself can be read; what fails is the file it names. The error is expected to name
    // that file, so a user knows what is absent.
    testing::writeBytes(m_dir / "broken/x.cue", testing::toBytes("FILE \"gone.bin\" BINARY\n  TRACK 01 MODE1/2352\n"
                                                                 "    INDEX 01 00:00:00\n"));
    // The good image stands between the two bad ones, which shows that a failure neither stops the
    // run nor shifts the others: results keep the order of the arguments.
    const auto run = cli({"identify", path("broken/x.cue"), cue(), path("missing.bin"), "--dat", dat, "--json"});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    const nlohmann::json out = json(run);
    ASSERT_EQ(out["images"].size(), 3U);
    EXPECT_NE(out["images"][0]["error"].get<std::string>().find("gone.bin"), std::string::npos) << run.out;
    EXPECT_EQ(out["images"][1]["verdict"], "matched");
    EXPECT_TRUE(out["images"][2].contains("error")) << run.out;

    const auto text = cli({"identify", path("missing.bin"), "--dat", dat});
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_NE(text.out.find("missing.bin: cannot be identified: "), std::string::npos) << text.out;
}

TEST_F(IdentifyCliTest, EdcChecksEverySectorInTheSameRead) {
    const std::string dat = writeDat("logiqx", "g.dat");
    const auto good = cli({"identify", cue(), "--dat", dat, "--edc", "--json"});
    EXPECT_EQ(good.exitCode, 0) << good.out << good.err;
    const nlohmann::json sectors = json(good)["images"][0]["sectors"];
    // All 920 sectors are counted, audio included, but only the 300 of the data track can carry
    // codes. That is why the number checked has a lower bound of its own.
    EXPECT_EQ(sectors["sectors"], s_disc->merged.size() / 2352);
    EXPECT_GT(sectors["checked"].get<int>(), 100);
    EXPECT_EQ(sectors["failing"], 0);

    // A data sector whose EDC no longer holds: the dump is still the DAT's (the DAT lists it so), the codes fail.
    Bytes merged = s_disc->merged;
    // 0 means that nothing was found, so the search starts at sector 1 and never yields it.
    std::size_t broken = 0;
    for (std::size_t sector = 1; sector < 300; ++sector) {
        // In a raw sector byte 15 is the mode, after 12 bytes of sync and 3 of address, and byte
        // 18 is the submode, whose bit 0x20 marks Form 2. This picks the first Mode 2 Form 1
        // sector within the data track.
        if (merged[sector * 2352 + 15] == 2 && (merged[sector * 2352 + 18] & 0x20) == 0) {
            broken = sector;
            break;
        }
    }
    ASSERT_NE(broken, 0U);
    // A Form 1 sector has its 2048 data bytes from offset 24, so its EDC starts at 24 + 2048 =
    // 2072. Inverting that byte breaks the code and leaves the data as it was.
    merged[broken * 2352 + 2072] ^= 0xff;
    testing::writeBytes(m_dir / "broken.bin", merged);
    const std::string brokenDat = path("broken.dat");
    // Written from the broken image itself, so the checksums match and the exit code of 1 can only
    // come from the sector codes.
    const auto python = testing::runProgram(
        testing::findOnPath("python3"),
        {"tests/cli/write_dat.py", "logiqx", brokenDat, "game:Broken", "broken.bin=" + path("broken.bin")});
    ASSERT_EQ(python.exitCode, 0) << python.err;
    const auto bad = cli({"identify", path("broken.bin"), "--dat", brokenDat, "--edc"});
    EXPECT_EQ(bad.exitCode, 1) << bad.out << bad.err;
    EXPECT_NE(bad.out.find("broken.bin: Broken, listed dump"), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find("sector " + std::to_string(broken)), std::string::npos) << bad.out;
}

TEST_F(IdentifyCliTest, WithoutDatTheDataFolderIsRead) {
    std::filesystem::create_directories(m_dir / "data/tolvane/dats");
    // Through env the variable is set for the child alone; the test process and the tests after it
    // keep their own environment. The folder exists but is empty, and the error must say where
    // DATs were looked for.
    const auto none = testing::runProgram(
        "/usr/bin/env",
        {"XDG_DATA_HOME=" + path("data"), (testing::binDir() / "tolvane-cli").string(), "identify", cue()});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.err.find("No DAT files"), std::string::npos) << none.err;
    EXPECT_NE(none.err.find(path("data/tolvane/dats")), std::string::npos) << none.err;

    // Goes into the folder created above, and the same command then succeeds without any --dat.
    writeDat("logiqx", "data/tolvane/dats/system.dat");
    const auto found = testing::runProgram(
        "/usr/bin/env",
        {"XDG_DATA_HOME=" + path("data"), (testing::binDir() / "tolvane-cli").string(), "identify", cue()});
    EXPECT_EQ(found.exitCode, 0) << found.out << found.err;
    EXPECT_NE(found.out.find(kGame), std::string::npos);
}

}  // namespace
}  // namespace tolvane::cli
