// The commands on a CUE sheet, run as real programs: a PlayStation game with music kept as its preservation dump
// keeps it (a sheet and a BIN per track, "Track 01" to "Track 11"). For PPF each command does on the sheet what it
// does on the BIN its tracks join into, byte for byte; image-info lists the tracks; for every format an apply in place
// writes only the track files the patch changes, and -o OUT.cue a sheet and files named after it; what cannot be read,
// and any output that would land on a track file, is refused by name with nothing written.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "support/ChdDiscs.h"
#include "support/CliContract.h"
#include "support/EcmReference.h"
#include "support/OutsideTools.h"
#include "support/ReferencePatches.h"
#include "support/RunProgram.h"
#include "support/SlowCdCodes.h"
#include "support/TestFiles.h"
#include "support/VcdiffXdelta3.h"

namespace tolvane::cli {
namespace {

using testing::Bytes;
using testing::CliCase;
namespace fs = std::filesystem;

testing::ProgramResult cli(const std::vector<std::string>& arguments) {
    return testing::runProgram(testing::binDir() / "tolvane-cli", arguments);
}

std::string two(unsigned n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

std::string trackName(unsigned track) {
    return "Game (USA) (Track " + two(track) + ").bin";
}

constexpr std::uint32_t kDataFrames = 150;
constexpr std::uint32_t kAudioFrames = 160;
constexpr unsigned kTracks = 11;

// In `dir`: the track files, "Game (USA).cue" (CRLF, every audio file starting with its INDEX 00 pregap), the BIN
// they join into as "merged.bin", and fix.ppf, a PPF 2.0 patch for the merged disc whose records land in track 1,
// across the end of track 3's file into track 4's, and in the last track.
Bytes writeSet(const fs::path& dir) {
    Bytes merged;
    std::vector<testing::cd::Sector> sectors;
    for (std::uint32_t i = 0; i < kDataFrames; ++i) {
        sectors.push_back(testing::cd::buildSector(testing::cd::Layout::Form1, i, 70 + i));
    }
    std::string sheet = "REM Game (USA)\r\n";
    for (unsigned track = 1; track <= kTracks; ++track) {
        const Bytes bytes = track == 1
                                ? testing::cd::joinSectors(sectors)
                                : testing::trackBytes({"AUDIO", kAudioFrames, testing::Fill::Waveform}, 0, track);
        testing::writeBytes(dir / trackName(track), bytes);
        merged.insert(merged.end(), bytes.begin(), bytes.end());
        sheet += "FILE \"" + trackName(track) + "\" BINARY\r\n  TRACK " + two(track) +
                 (track == 1 ? " MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
                             : " AUDIO\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n");
    }
    testing::writeBytes(dir / "Game (USA).cue", testing::toBytes(sheet));
    testing::writeBytes(dir / "merged.bin", merged);
    const std::int64_t endOfTrack3 = (kDataFrames + 2 * kAudioFrames) * 2352;
    testing::writeBytes(dir / "fix.ppf", testing::PatchBuilder()
                                             .imageSize(static_cast<std::uint32_t>(merged.size()))
                                             .checkBlock(Bytes(merged.begin() + 0x9320, merged.begin() + 0x9320 + 1024))
                                             .record(0x9330, testing::toBytes("NEW TEXT"))
                                             .record(endOfTrack3 - 5, Bytes(12, 0x5A))
                                             .record(static_cast<std::int64_t>(merged.size()) - 3, {1, 2, 3})
                                             .build());
    return merged;
}

class CueSheetCli : public ::testing::Test {
protected:
    void SetUp() override { m_merged = writeSet(m_dir.path()); }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    std::string sheet() const { return path("Game (USA).cue"); }

    testing::TempDir m_dir;
    Bytes m_merged;
};

TEST_F(CueSheetCli, PpfCommandsGiveOnTheSheetWhatTheyGiveOnTheMergedBin) {
    const auto onSheet = cli({"reverse", path("fix.ppf"), sheet(), path("sheet-rev.ppf")});
    ASSERT_EQ(onSheet.exitCode, 0) << onSheet.err;
    const auto onBin = cli({"reverse", path("fix.ppf"), path("merged.bin"), path("bin-rev.ppf")});
    ASSERT_EQ(onBin.exitCode, 0) << onBin.err;
    EXPECT_TRUE(testing::readBytes(m_dir / "sheet-rev.ppf") == testing::readBytes(m_dir / "bin-rev.ppf"));

    ASSERT_EQ(cli({"apply", sheet(), path("fix.ppf"), "-o", path("patched.bin")}).exitCode, 0);
    const Bytes patched = testing::readBytes(m_dir / "patched.bin");
    EXPECT_TRUE(patched == testing::applyPatch(m_merged, testing::readBytes(m_dir / "fix.ppf")));
    // The reverse patch made on the sheet undoes the patch on the merged BIN.
    ASSERT_EQ(cli({"apply", path("patched.bin"), path("sheet-rev.ppf"), "-o", path("back.bin")}).exitCode, 0);
    EXPECT_TRUE(testing::readBytes(m_dir / "back.bin") == m_merged);

    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"check", path("fix.ppf"), "IMAGE"},
          std::vector<std::string>{"verify", path("fix.ppf"), path("sheet-rev.ppf"), "IMAGE"},
          std::vector<std::string>{"check", "IMAGE"}}) {
        std::vector<std::string> forSheet = arguments;
        std::vector<std::string> forBin = arguments;
        std::replace(forSheet.begin(), forSheet.end(), std::string("IMAGE"), sheet());
        std::replace(forBin.begin(), forBin.end(), std::string("IMAGE"), path("merged.bin"));
        const auto a = cli(forSheet);
        const auto b = cli(forBin);
        SCOPED_TRACE(arguments.front() + " " + std::to_string(arguments.size()));
        EXPECT_EQ(a.exitCode, 0) << a.err;
        EXPECT_EQ(a.exitCode, b.exitCode);
        std::string out = a.out;
        for (std::size_t at = out.find(sheet()); at != std::string::npos; at = out.find(sheet(), at + 1)) {
            out.replace(at, sheet().size(), path("merged.bin"));
        }
        EXPECT_EQ(out, b.out);
    }
    // Nothing was written into a track file.
    Bytes tracks;
    for (unsigned track = 1; track <= kTracks; ++track) {
        const Bytes bytes = testing::readBytes(m_dir / trackName(track));
        tracks.insert(tracks.end(), bytes.begin(), bytes.end());
    }
    EXPECT_TRUE(tracks == m_merged);
}

// A copy named as a CHD (in any case) is a new CD image of the sheet's tracks: chdman verifies it and unpacks the
// patched disc, and its track entries, data and SHA-1s are those of chdman's image of the patched set (the same sheet
// over the patched track files, as a dump of the patched disc keeps it). A copy named as an ECM image holds the
// patched disc too. The set stays as it is.
TEST_F(CueSheetCli, ACopyNamedAsAChdIsChdmansImageOfThePatchedSet) {
    TOLVANE_NEEDS_CHDMAN();
    const Bytes patched = testing::applyPatch(m_merged, testing::readBytes(m_dir / "fix.ppf"));
    const testing::TempDir dump;
    fs::copy_file(sheet(), dump / "Game (USA).cue");
    std::size_t at = 0;
    for (unsigned track = 1; track <= kTracks; ++track) {
        const std::size_t length = fs::file_size(m_dir / trackName(track));
        testing::writeBytes(dump / trackName(track), Bytes(patched.begin() + static_cast<std::ptrdiff_t>(at),
                                                           patched.begin() + static_cast<std::ptrdiff_t>(at + length)));
        at += length;
    }
    ASSERT_NO_THROW(
        testing::runChdman({"createcd", "-i", (dump / "Game (USA).cue").string(), "-o", (dump / "dump.chd").string()}));

    const auto run = cli({"apply", sheet(), path("fix.ppf"), "-o", path("Game (patched).CHD")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Wrote the patched copy \"" + path("Game (patched).CHD") + "\": 3 records, 23 bytes of data.\n");
    ASSERT_NO_THROW(testing::runChdman({"verify", "-i", path("Game (patched).CHD")}));
    const testing::TempDir unpacked;
    ASSERT_NO_THROW(testing::runChdman({"extractcd", "-i", path("Game (patched).CHD"), "-o",
                                        (unpacked / "x.cue").string(), "-ob", (unpacked / "x.bin").string()}));
    EXPECT_TRUE(testing::readBytes(unpacked / "x.bin") == patched);
    const std::string made = testing::chdmanSummary(m_dir / "Game (patched).CHD");
    EXPECT_NE(made.find("TRACK:11 TYPE:AUDIO SUBTYPE:NONE FRAMES:160 PREGAP:150 PGTYPE:VAUDIO"), std::string::npos)
        << made;
    EXPECT_EQ(made, testing::chdmanSummary(dump / "dump.chd"));

    ASSERT_EQ(cli({"apply", sheet(), path("fix.ppf"), "-o", path("Game (patched).ecm")}).exitCode, 0);
    EXPECT_TRUE(testing::ecm::decode(testing::readBytes(m_dir / "Game (patched).ecm")) == patched);
    Bytes tracks;
    for (unsigned track = 1; track <= kTracks; ++track) {
        const Bytes bytes = testing::readBytes(m_dir / trackName(track));
        tracks.insert(tracks.end(), bytes.begin(), bytes.end());
    }
    EXPECT_TRUE(tracks == m_merged);
}

TEST_F(CueSheetCli, ImageInfoListsTheTracksWithFileModeFramesAndOffsets) {
    const auto info = cli({"image-info", sheet()});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    std::string expected = "Kind: CUE sheet (the disc its 11 track files make, joined in its order)\nSize: " +
                           std::to_string(m_merged.size()) +
                           " bytes\nTrack 01: MODE2/2352, \"Game (USA) (Track 01).bin\", 150 frames of 2352 bytes "
                           "from offset 0\n";
    for (unsigned track = 2; track <= kTracks; ++track) {
        const std::int64_t start = (kDataFrames + (track - 2) * kAudioFrames) * 2352;
        expected += "Track " + two(track) + ": AUDIO, \"" + trackName(track) +
                    "\", 160 frames of 2352 bytes from offset " + std::to_string(start) + " (INDEX 01 at " +
                    std::to_string(start + 150 * 2352) + ", after a pregap of 150 frames in the file)\n";
    }
    EXPECT_EQ(info.out, expected);
    EXPECT_EQ(info.err, "");
}

// Inode and change time: a file written in any way, or replaced, gets new ones.
std::pair<ino_t, std::int64_t> stamp(const fs::path& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return {st.st_ino, static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// The track files of the set named `game` in `dir`, joined.
Bytes tracksOf(const fs::path& dir, const std::string& game) {
    Bytes all;
    for (unsigned track = 1; track <= kTracks; ++track) {
        const Bytes bytes = testing::readBytes(dir / (game + " (Track " + two(track) + ").bin"));
        all.insert(all.end(), bytes.begin(), bytes.end());
    }
    return all;
}

// Every format on the set: in place, the four track files fix.ppf's changes land in (1, 3, 4 and 11) are written
// anew and the other seven are not written at all; the undo made on the sheet beforehand, applied in place, gives
// every file back; -o OUT.cue writes a sheet and eleven files named after it.
class CueSheetFormats : public CueSheetCli, public ::testing::WithParamInterface<std::string> {};

TEST_P(CueSheetFormats, InPlaceWritesOnlyTheChangedTrackFilesAndTheUndoGivesThemBack) {
    const std::string format = GetParam();
    const Bytes patched = testing::applyPatch(m_merged, testing::readBytes(m_dir / "fix.ppf"));
    if (format == "vcdiff") {
        TOLVANE_NEED_TOOL("xdelta3");
        testing::writeBytes(m_dir / "patched.bin", patched);
        ASSERT_EQ(
            testing::xdelta3Encode({}, m_dir / "merged.bin", m_dir / "patched.bin", m_dir / "fix.vcdiff").exitCode, 0);
        fs::remove(m_dir / "patched.bin");
    } else if (format == "ips") {
        testing::IpsBuilder ips;
        for (std::size_t at = 0; at < patched.size(); ++at) {
            if (patched[at] != m_merged[at]) {
                ips.record(static_cast<std::uint32_t>(at), {patched[at]});
            }
        }
        testing::writeBytes(m_dir / "fix.ips", ips.build());
    } else if (format == "ups") {
        testing::writeBytes(m_dir / "fix.ups", testing::makeUps(m_merged, patched));
    } else if (format == "bps") {
        testing::BpsBuilder bps(m_merged);
        std::size_t at = 0;
        while (at < patched.size()) {
            std::size_t same = at;
            while (same < patched.size() && patched[same] == m_merged[same]) {
                ++same;
            }
            if (same > at) {
                bps.sourceRead(same - at);
            }
            std::size_t differs = same;
            while (differs < patched.size() && patched[differs] != m_merged[differs]) {
                ++differs;
            }
            if (differs > same) {
                bps.targetRead(Bytes(patched.begin() + static_cast<std::ptrdiff_t>(same),
                                     patched.begin() + static_cast<std::ptrdiff_t>(differs)));
            }
            at = differs;
        }
        testing::writeBytes(m_dir / "fix.bps", bps.build());
    }
    const std::string fix = path("fix." + format);
    ASSERT_EQ(cli({"reverse", fix, sheet(), path("undo." + format)}).exitCode, 0);
    std::map<unsigned, std::pair<ino_t, std::int64_t>> before;
    for (unsigned track = 1; track <= kTracks; ++track) {
        before[track] = stamp(m_dir / trackName(track));
    }
    const auto applied = cli({"apply", sheet(), fix});
    ASSERT_EQ(applied.exitCode, 0) << applied.err;
    EXPECT_NE(applied.out.find("4 of its 11 track files written anew"), std::string::npos) << applied.out;
    EXPECT_TRUE(tracksOf(m_dir.path(), "Game (USA)") == patched);
    for (unsigned track = 1; track <= kTracks; ++track) {
        const bool changed = track == 1 || track == 3 || track == 4 || track == 11;
        EXPECT_EQ(stamp(m_dir / trackName(track)) != before[track], changed) << "track " << track;
    }

    const auto hack = cli({"apply", sheet(), path("undo." + format), "-o", path("Hack.cue")});
    ASSERT_EQ(hack.exitCode, 0) << hack.err;
    EXPECT_TRUE(tracksOf(m_dir.path(), "Hack") == m_merged);
    std::string text = testing::readText(m_dir / "Game (USA).cue");
    for (std::size_t at = text.find("Game (USA) ("); at != std::string::npos; at = text.find("Game (USA) (")) {
        text.replace(at, 10, "Hack");
    }
    EXPECT_EQ(testing::readText(m_dir / "Hack.cue"), text);

    const auto undone = cli({"apply", sheet(), path("undo." + format)});
    ASSERT_EQ(undone.exitCode, 0) << undone.err;
    EXPECT_TRUE(tracksOf(m_dir.path(), "Game (USA)") == m_merged);
    for (const std::string& name : m_dir.entries()) {
        EXPECT_NE(name.front(), '.') << name << " was left";
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, CueSheetFormats, ::testing::Values("ppf", "ips", "ups", "bps", "vcdiff"),
                         [](const auto& info) { return std::string(info.param); });

// --fix-edc in place on a sheet makes again the codes of the data track's sectors the patch breaks, as it does on the
// merged BIN.
TEST_F(CueSheetCli, FixEdcInPlaceGivesTheTracksWhatItGivesTheMergedBin) {
    const auto onBin = cli({"apply", path("merged.bin"), path("fix.ppf"), "-o", path("fixed.bin"), "--fix-edc"});
    ASSERT_EQ(onBin.exitCode, 0) << onBin.err;
    const auto onSheet = cli({"apply", sheet(), path("fix.ppf"), "--fix-edc"});
    ASSERT_EQ(onSheet.exitCode, 0) << onSheet.err;
    EXPECT_NE(onSheet.out.find("EDC/ECC: recomputed for 1 sector"), std::string::npos) << onSheet.out;
    const Bytes fixed = testing::readBytes(m_dir / "fixed.bin");
    EXPECT_TRUE(fixed != testing::applyPatch(m_merged, testing::readBytes(m_dir / "fix.ppf")));
    EXPECT_TRUE(tracksOf(m_dir.path(), "Game (USA)") == fixed);
}

// The sheet itself is only read: one marked read-only still has its track files patched in place.
TEST_F(CueSheetCli, AReadOnlySheetHasItsTrackFilesPatchedInPlace) {
    fs::permissions(sheet(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const Bytes text = testing::readBytes(sheet());
    for (const char* patch : {"fix.ppf", "undo.ppf"}) {
        if (std::string(patch) == "fix.ppf") {
            ASSERT_EQ(cli({"reverse", path("fix.ppf"), sheet(), path("undo.ppf")}).exitCode, 0);
        }
        const auto applied = cli({"apply", sheet(), path(patch)});
        ASSERT_EQ(applied.exitCode, 0) << applied.err;
        EXPECT_TRUE(tracksOf(m_dir.path(), "Game (USA)") ==
                    (std::string(patch) == "fix.ppf" ? testing::applyPatch(m_merged, testing::readBytes(m_dir / patch))
                                                     : m_merged));
    }
    EXPECT_TRUE(testing::readBytes(sheet()) == text);
    EXPECT_EQ(m_dir.entries().size(), kTracks + 4);  // the sheet, merged.bin, fix.ppf and undo.ppf beside the tracks
}

// The data track kept only as its ECM image ("Game (USA) (Track 01).bin.ecm"), as many sets are: in place, it is
// written as a new ECM image of its patched bytes with the three BINs the patch changes, the undo made on the sheet
// gives the image back byte for byte, and -o OUT.cue writes the track as a BIN.
TEST_F(CueSheetCli, ADataTrackKeptAsItsEcmImageIsPatchedInPlaceAsAnEcmImage) {
    const fs::path packed = m_dir / (trackName(1) + ".ecm");
    const Bytes track = testing::readBytes(m_dir / trackName(1));
    testing::writeBytes(packed, testing::ecm::encode(track));
    fs::remove(m_dir / trackName(1));
    const Bytes original = testing::readBytes(packed);
    const std::vector<std::string> entries = m_dir.entries();
    const Bytes patched = testing::applyPatch(m_merged, testing::readBytes(m_dir / "fix.ppf"));
    const Bytes patchedTrack(patched.begin(), patched.begin() + static_cast<std::ptrdiff_t>(track.size()));
    const auto joinedTracks = [&] {
        Bytes all = testing::ecm::decode(testing::readBytes(packed));
        for (unsigned n = 2; n <= kTracks; ++n) {
            const Bytes bytes = testing::readBytes(m_dir / trackName(n));
            all.insert(all.end(), bytes.begin(), bytes.end());
        }
        return all;
    };

    ASSERT_EQ(cli({"reverse", path("fix.ppf"), sheet(), path("undo.ppf")}).exitCode, 0);
    const auto applied = cli({"apply", sheet(), path("fix.ppf")});
    ASSERT_EQ(applied.exitCode, 0) << applied.err;
    EXPECT_NE(applied.out.find("4 of its 11 track files written anew"), std::string::npos) << applied.out;
    EXPECT_TRUE(testing::readBytes(packed) == testing::ecm::encode(patchedTrack));
    EXPECT_TRUE(joinedTracks() == patched);

    const auto hack = cli({"apply", sheet(), path("undo.ppf"), "-o", path("Hack.cue")});
    ASSERT_EQ(hack.exitCode, 0) << hack.err;
    EXPECT_TRUE(tracksOf(m_dir.path(), "Hack") == m_merged);
    for (unsigned n = 1; n <= kTracks; ++n) {
        fs::remove(m_dir / ("Hack (Track " + two(n) + ").bin"));
    }
    fs::remove(m_dir / "Hack.cue");

    const auto undone = cli({"apply", sheet(), path("undo.ppf")});
    ASSERT_EQ(undone.exitCode, 0) << undone.err;
    EXPECT_TRUE(testing::readBytes(packed) == original);
    EXPECT_TRUE(joinedTracks() == m_merged);
    std::vector<std::string> now = m_dir.entries();
    now.erase(std::remove(now.begin(), now.end(), std::string("undo.ppf")), now.end());
    EXPECT_EQ(now, entries);
}

// A patch made for one track's file alone, as hacks of the data track are: what the patch says of its source (a BPS
// or UPS source size, then its CRC-32 among the ten audio files of one size; PPF 2.0's image size, then its check
// block; PPF 3.0's check block; xdelta3's output size, then its first window's Adler-32) tells the file, which every
// command then reads as a BIN of its own, saying so. The undo made on the sheet is the one made on that file, -o writes
// the patched track, and apply in place writes that file alone and the undo gives it back.
struct TrackPatch {
    const char* format;
    unsigned track;
};

void PrintTo(const TrackPatch& patch, std::ostream* os) {
    *os << patch.format << " for track " << patch.track;
}

class CueSheetTrackLayout : public CueSheetCli, public ::testing::WithParamInterface<TrackPatch> {
protected:
    // Where the track's file lies on the merged disc.
    static std::size_t startOf(unsigned track) {
        return track == 1 ? 0 : (kDataFrames + (track - 2) * kAudioFrames) * std::size_t{2352};
    }
};

TEST_P(CueSheetTrackLayout, IsReadFromTheTrackFileThePatchWasMadeFor) {
    const auto [format, track] = GetParam();
    const fs::path file = m_dir / trackName(track);
    const Bytes original = testing::readBytes(file);
    // Past PPF's check block (0x9320, 1024 bytes), so that it holds on the patched file too, and at the file's end.
    constexpr std::size_t kAt = 0x9730;
    Bytes patched = original;
    for (std::size_t i = 0; i < 8; ++i) {
        patched[kAt + i] ^= 0x5A;
    }
    patched.back() ^= 0xFF;
    const std::string fix = path(std::string("track.") + format);
    if (std::string(format) == "bps") {
        testing::BpsBuilder bps(original);
        bps.sourceRead(kAt)
            .targetRead(Bytes(patched.begin() + kAt, patched.begin() + kAt + 8))
            .sourceRead(original.size() - kAt - 9)
            .targetRead({patched.back()});
        testing::writeBytes(fix, bps.build());
    } else if (std::string(format) == "ups") {
        testing::writeBytes(fix, testing::makeUps(original, patched));
    } else if (std::string(format) == "vcdiff") {
        // xdelta3 names no size of its source: the size of its output, and for one of the ten audio files of one
        // size its first window's Adler-32, tell the file.
        TOLVANE_NEED_TOOL("xdelta3");
        testing::writeBytes(m_dir / "track-patched.bin", patched);
        ASSERT_EQ(testing::xdelta3Encode({}, file, m_dir / "track-patched.bin", fix).exitCode, 0);
        fs::remove(m_dir / "track-patched.bin");
    } else if (std::string(format) == "ppf30") {
        // PPF 3.0 names no size: its check block alone tells the file.
        testing::writeBytes(fix, testing::PatchBuilder::ppf30(0, 1)
                                     .checkBlock(Bytes(original.begin() + 0x9320, original.begin() + 0x9320 + 1024))
                                     .record(kAt, Bytes(patched.begin() + kAt, patched.begin() + kAt + 8))
                                     .record(static_cast<std::int64_t>(original.size()) - 1, {patched.back()})
                                     .build());
    } else {
        testing::writeBytes(fix, testing::PatchBuilder()
                                     .imageSize(static_cast<std::uint32_t>(original.size()))
                                     .checkBlock(Bytes(original.begin() + 0x9320, original.begin() + 0x9320 + 1024))
                                     .record(kAt, Bytes(patched.begin() + kAt, patched.begin() + kAt + 8))
                                     .record(static_cast<std::int64_t>(original.size()) - 1, {patched.back()})
                                     .build());
    }
    const std::string said =
        "Made for track " + std::to_string(track) + ", \"" + file.string() + "\": read as a BIN of its own.\n";

    const auto checked = cli({"check", fix, sheet()});
    EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
    const auto checkedFile = cli({"check", fix, file.string()});
    EXPECT_EQ(checked.out, said + checkedFile.out);

    const auto reversed = cli({"reverse", fix, sheet(), path("sheet-rev")});
    ASSERT_EQ(reversed.exitCode, 0) << reversed.err;
    EXPECT_EQ(reversed.out.rfind(said, 0), 0U) << reversed.out;
    ASSERT_EQ(cli({"reverse", fix, file.string(), path("file-rev")}).exitCode, 0);
    EXPECT_TRUE(testing::readBytes(m_dir / "sheet-rev") == testing::readBytes(m_dir / "file-rev"));

    // verify, and add-undo of a PPF patch, read the file the patch was made for too.
    const auto verified = cli({"verify", fix, path("sheet-rev"), sheet()});
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
    EXPECT_EQ(verified.out, said + cli({"verify", fix, path("file-rev"), file.string()}).out);
    if (std::string(format).starts_with("ppf")) {
        const auto added = cli({"add-undo", fix, sheet(), path("sheet-undo.ppf")});
        ASSERT_EQ(added.exitCode, 0) << added.err;
        EXPECT_EQ(added.out.rfind(said, 0), 0U) << added.out;
        ASSERT_EQ(cli({"add-undo", fix, file.string(), path("file-undo.ppf")}).exitCode, 0);
        EXPECT_TRUE(testing::readBytes(m_dir / "sheet-undo.ppf") == testing::readBytes(m_dir / "file-undo.ppf"));
    }

    const auto copied = cli({"apply", sheet(), fix, "-o", path("patched.bin")});
    ASSERT_EQ(copied.exitCode, 0) << copied.err;
    EXPECT_TRUE(testing::readBytes(m_dir / "patched.bin") == patched);

    const auto inPlace = cli({"apply", sheet(), fix});
    ASSERT_EQ(inPlace.exitCode, 0) << inPlace.err;
    EXPECT_EQ(inPlace.out.rfind(said, 0), 0U) << inPlace.out;
    Bytes disc = m_merged;
    std::copy(patched.begin(), patched.end(), disc.begin() + static_cast<std::ptrdiff_t>(startOf(track)));
    EXPECT_TRUE(tracksOf(m_dir.path(), "Game (USA)") == disc);

    // The patched file fits the patch's target, so check tells it patched, on that file.
    const auto patchedCheck = cli({"check", fix, sheet()});
    EXPECT_EQ(patchedCheck.exitCode, 1);
    EXPECT_EQ(patchedCheck.out, said + cli({"check", fix, file.string()}).out);

    const auto undone = cli({"apply", sheet(), path("sheet-rev")});
    ASSERT_EQ(undone.exitCode, 0) << undone.out << undone.err;
    EXPECT_TRUE(tracksOf(m_dir.path(), "Game (USA)") == m_merged);
}

INSTANTIATE_TEST_SUITE_P(Patches, CueSheetTrackLayout,
                         ::testing::Values(TrackPatch{"bps", 1}, TrackPatch{"ups", 1}, TrackPatch{"ppf", 1},
                                           TrackPatch{"bps", 5}, TrackPatch{"ups", 5}, TrackPatch{"ppf", 5},
                                           TrackPatch{"ppf30", 7}, TrackPatch{"vcdiff", 1}, TrackPatch{"vcdiff", 5}),
                         [](const auto& info) {
                             return std::string(info.param.format) + "Track" + std::to_string(info.param.track);
                         });

// An IPS patch says nothing of its source, so the merged disc is read unless --track chooses a file: then every
// command reads that file as the BIN it names.
TEST_F(CueSheetCli, TrackChoosesTheFileWhereThePatchDoesNotTell) {
    const fs::path file = m_dir / trackName(3);
    Bytes patched = testing::readBytes(file);
    patched[0x40] = 0x11;
    patched[0x41] = 0x22;
    testing::writeBytes(m_dir / "fix.ips", testing::IpsBuilder().record(0x40, {0x11, 0x22}).build());
    const std::string said = "Track 3, \"" + file.string() + "\", as --track chooses: read as a BIN of its own.\n";

    const auto checked = cli({"check", path("fix.ips"), sheet(), "--track", "3"});
    EXPECT_EQ(checked.out, said + cli({"check", path("fix.ips"), file.string()}).out);
    ASSERT_EQ(cli({"reverse", path("fix.ips"), sheet(), path("sheet-rev.ips"), "--track", "3"}).exitCode, 0);
    ASSERT_EQ(cli({"reverse", path("fix.ips"), file.string(), path("file-rev.ips")}).exitCode, 0);
    EXPECT_TRUE(testing::readBytes(m_dir / "sheet-rev.ips") == testing::readBytes(m_dir / "file-rev.ips"));
    const auto verified = cli({"verify", path("fix.ips"), path("sheet-rev.ips"), sheet(), "--track", "3"});
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
    EXPECT_EQ(verified.out, said + cli({"verify", path("fix.ips"), path("file-rev.ips"), file.string()}).out);
    const auto copied = cli({"apply", sheet(), path("fix.ips"), "--track", "3", "-o", path("patched.bin")});
    ASSERT_EQ(copied.exitCode, 0) << copied.err;
    EXPECT_EQ(copied.out.rfind(said, 0), 0U) << copied.out;
    EXPECT_TRUE(testing::readBytes(m_dir / "patched.bin") == patched);

    // PPF 1.0 says nothing of its source either: add-undo takes the undo data from the file --track chooses.
    testing::writeBytes(m_dir / "fix.ppf", testing::PatchBuilder::ppf10().record(0x40, {0x11, 0x22}).build());
    const auto added = cli({"add-undo", path("fix.ppf"), sheet(), path("sheet-undo.ppf"), "--track", "3"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_EQ(added.out.rfind(said, 0), 0U) << added.out;
    ASSERT_EQ(cli({"add-undo", path("fix.ppf"), file.string(), path("file-undo.ppf")}).exitCode, 0);
    EXPECT_TRUE(testing::readBytes(m_dir / "sheet-undo.ppf") == testing::readBytes(m_dir / "file-undo.ppf"));

    // Without it the patch lands in the merged disc's track 1, as it does on the merged BIN.
    ASSERT_EQ(cli({"apply", sheet(), path("fix.ips"), "-o", path("merged-patched.bin")}).exitCode, 0);
    Bytes merged = m_merged;
    merged[0x40] = 0x11;
    merged[0x41] = 0x22;
    EXPECT_TRUE(testing::readBytes(m_dir / "merged-patched.bin") == merged);
}

// A patch made for a file of an audio track's size that no file of the sheet is told to be (one made for another
// dump's track, and one for a track whose file another track's repeats) is explained with the sizes, and runs on the
// merged disc, which the format then finds it does not fit.
TEST_F(CueSheetCli, APatchForATrackSizeThatNoOneFileFitsIsExplainedWithTheSizes) {
    const Bytes otherDump = testing::trackBytes({"AUDIO", kAudioFrames, testing::Fill::Waveform}, 0, 99);
    const Bytes track2 = testing::readBytes(m_dir / trackName(2));
    const struct {
        const Bytes& source;
        const char* why;
        const char* tracks;
    } cases[] = {
        {otherDump, "none holds the source the patch describes", "2, 3, 4, 5, 6, 7, 8, 9, 10, 11"},
        {track2, "nothing in the patch tells which it was made for", "2, 3, 4, 5, 6, 7, 8, 9, 10, 11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        if (&c.source == &track2) {
            // Track 3's file repeats track 2's, so that the CRC-32 fits both.
            testing::writeBytes(m_dir / trackName(3), track2);
        }
        Bytes patched = c.source;
        patched[100] ^= 0xFF;
        testing::writeBytes(m_dir / "audio.ups", testing::makeUps(c.source, patched));
        const auto checked = cli({"check", path("audio.ups"), sheet()});
        EXPECT_EQ(checked.exitCode, 1);
        EXPECT_EQ(checked.err, "tolvane-cli: warning: the patch was made for a file of " +
                                   std::to_string(kAudioFrames * 2352) + " bytes, and the merged disc of \"" + sheet() +
                                   "\" holds " + std::to_string(m_merged.size()) + "; the files of tracks " + c.tracks +
                                   " have that size, but " + c.why + ": --track N reads one alone.\n");
        EXPECT_EQ(checked.out.rfind("\"" + sheet() + "\" has " + std::to_string(m_merged.size()) + " bytes", 0), 0U)
            << checked.out;
    }
}

// An xdelta3 patch whose output has track 1's size but copies from the merged disc's last track: no file shorter
// than its copies reach is its source, so the merged disc is read, as it is on the merged BIN.
TEST_F(CueSheetCli, AVcdiffPatchCopyingPastTrack1sEndRunsOnTheMergedDisc) {
    TOLVANE_NEED_TOOL("xdelta3");
    const Bytes track1 = testing::readBytes(m_dir / trackName(1));
    Bytes target = track1;
    const std::size_t last = m_merged.size() - kAudioFrames * std::size_t{2352};
    std::copy(m_merged.begin() + static_cast<std::ptrdiff_t>(last),
              m_merged.begin() + static_cast<std::ptrdiff_t>(last + 40 * 2352), target.begin() + 100 * 2352);
    testing::writeBytes(m_dir / "target.bin", target);
    ASSERT_EQ(testing::xdelta3Encode({}, m_dir / "merged.bin", m_dir / "target.bin", m_dir / "mix.vcdiff").exitCode, 0);

    const auto checked = cli({"check", path("mix.vcdiff"), sheet()});
    EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
    EXPECT_EQ(checked.out, cli({"check", path("mix.vcdiff"), path("merged.bin")}).out);
    const auto copied = cli({"apply", sheet(), path("mix.vcdiff"), "-o", path("out.bin")});
    ASSERT_EQ(copied.exitCode, 0) << copied.out << copied.err;
    EXPECT_EQ(copied.out.find("track"), std::string::npos) << copied.out;
    EXPECT_TRUE(testing::readBytes(m_dir / "out.bin") == target);
}

// An xdelta3 patch that grows one track's file by a frame makes a file of no layout's size: its first window's
// Adler-32, its output decoded on each file, tells an audio track's file, whose bytes the merged disc does not begin
// with. Track 1's file begins the disc, so one that grows it runs on the merged disc, as nothing tells them apart.
TEST_F(CueSheetCli, AVcdiffPatchThatGrowsATrackIsToldByItsFirstWindow) {
    TOLVANE_NEED_TOOL("xdelta3");
    for (const unsigned track : {5U, 1U}) {
        SCOPED_TRACE(track);
        const fs::path file = m_dir / trackName(track);
        Bytes grown = testing::readBytes(file);
        grown[0x100] ^= 0xFF;
        grown.insert(grown.end(), 2352, 0x33);
        testing::writeBytes(m_dir / "grown.bin", grown);
        ASSERT_EQ(testing::xdelta3Encode({}, file, m_dir / "grown.bin", m_dir / "grow.vcdiff").exitCode, 0);

        const auto copied = cli({"apply", sheet(), path("grow.vcdiff"), "-o", path("out.bin")});
        ASSERT_EQ(copied.exitCode, 0) << copied.out << copied.err;
        EXPECT_EQ(copied.out.rfind("Made for track " + std::to_string(track) + ", \"" + file.string() +
                                       "\": read as a BIN of its own.\n",
                                   0) == 0,
                  track != 1)
            << copied.out;
        EXPECT_TRUE(testing::readBytes(m_dir / "out.bin") == grown);
    }
}

// A patch for a layout of the disc that the image is not, where a sheet (the image, or one beside a plain BIN) or the
// sizes alone tell which: made for the set merged without the pregaps its audio files begin with, or with the pregaps
// of PREGAP lines written, a merged BIN against a patch made for one track's file (the sheet beside it telling, or the
// CRC-32 of its first bytes), a BIN merged without the pregaps against a patch for the disc with them, and the same
// BIN where no sheet is beside it. The message says it with the
// sizes; the format then finds the misfit.
TEST_F(CueSheetCli, APatchForAnotherLayoutIsExplainedWithTheSizes) {
    constexpr std::int64_t kPregap = 150 * 2352;
    const std::int64_t disc = static_cast<std::int64_t>(m_merged.size());
    const std::int64_t dropped = disc - 10 * kPregap;
    // The disc as a merge that drops each audio file's INDEX 00 pregap writes it.
    Bytes withoutPregaps = testing::readBytes(m_dir / trackName(1));
    for (unsigned track = 2; track <= kTracks; ++track) {
        const Bytes bytes = testing::readBytes(m_dir / trackName(track));
        withoutPregaps.insert(withoutPregaps.end(), bytes.begin() + kPregap, bytes.end());
    }
    ASSERT_EQ(static_cast<std::int64_t>(withoutPregaps.size()), dropped);
    testing::writeBytes(m_dir / "dropped.bin", withoutPregaps);
    fs::create_directory(m_dir / "alone");
    testing::writeBytes(m_dir / "alone" / "dropped.bin", withoutPregaps);
    testing::writeBytes(m_dir / "alone" / "merged.bin", m_merged);
    // The merged BIN with the sheet a merging tool writes for it: one FILE, every track in it.
    fs::create_directory(m_dir / "one");
    testing::writeBytes(m_dir / "one" / "merged.bin", m_merged);
    std::string oneFile = "FILE \"merged.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    for (unsigned track = 2; track <= kTracks; ++track) {
        const std::uint32_t frame = kDataFrames + (track - 2) * kAudioFrames;
        const auto msf = [](std::uint32_t f) { return two(f / 75 / 60) + ":" + two(f / 75 % 60) + ":" + two(f % 75); };
        oneFile += "  TRACK " + two(track) + " AUDIO\n    INDEX 00 " + msf(frame) + "\n    INDEX 01 " +
                   msf(frame + 150) + "\n";
    }
    testing::writeBytes(m_dir / "one" / "merged.cue", testing::toBytes(oneFile));
    // The set with its audio files cut at INDEX 01, the pregaps given by PREGAP lines instead.
    fs::create_directory(m_dir / "lines");
    std::string lines;
    for (unsigned track = 1; track <= kTracks; ++track) {
        const Bytes bytes = testing::readBytes(m_dir / trackName(track));
        testing::writeBytes(m_dir / "lines" / trackName(track),
                            track == 1 ? bytes : Bytes(bytes.begin() + kPregap, bytes.end()));
        lines += "FILE \"" + trackName(track) + "\" BINARY\n  TRACK " + two(track) +
                 (track == 1 ? " MODE2/2352\n" : " AUDIO\n    PREGAP 00:02:00\n") + "    INDEX 01 00:00:00\n";
    }
    const std::string linesSheet = (m_dir / "lines" / "Game (USA).cue").string();
    testing::writeBytes(linesSheet, testing::toBytes(lines));

    const auto changed = [](Bytes bytes) {
        bytes[0x9330] ^= 0xFF;
        return bytes;
    };
    const Bytes track1 = testing::readBytes(m_dir / trackName(1));
    testing::writeBytes(m_dir / "dropped.ups", testing::makeUps(withoutPregaps, changed(withoutPregaps)));
    testing::writeBytes(m_dir / "track1.ups", testing::makeUps(track1, changed(track1)));
    testing::writeBytes(m_dir / "disc.ups", testing::makeUps(m_merged, changed(m_merged)));
    const std::string audio = "tracks 2, 3, 4, 5, 6, 7, 8, 9, 10, 11";
    const std::string ups = "the patch was made for a file of ";
    const struct {
        const char* name;
        std::string patch;
        std::string image;
        std::string said;
    } cases[] = {
        {"PatchForAMergeWithoutThePregaps", "dropped.ups", sheet(),
         ups + std::to_string(dropped) + " bytes, and the merged disc of \"" + sheet() + "\" holds " +
             std::to_string(disc) + "; " + std::to_string(10 * kPregap) +
             " bytes more are the pregaps (INDEX 00 to INDEX 01) that " + audio +
             " have in their files; a merge that drops them makes a disc of " + std::to_string(dropped) +
             " bytes, each later track starting that much earlier: the patch was most likely made for such a merge, "
             "and not for this disc."},
        {"PatchForAMergeWithThePregapsOfPregapLines", "disc.ups", linesSheet,
         ups + std::to_string(disc) + " bytes, and the merged disc of \"" + linesSheet + "\" holds " +
             std::to_string(dropped) + "; it lacks " + std::to_string(10 * kPregap) +
             " bytes, the pregaps that the PREGAP lines give " + audio +
             ", in no file; a merge that writes them makes a disc of " + std::to_string(disc) +
             " bytes, each later track starting that much later: the patch was most likely made for such a merge, and "
             "not for this disc."},
        {"MergedBinBesideTheSetAndAPatchForTrack1", "track1.ups", path("merged.bin"),
         ups + std::to_string(track1.size()) + " bytes, and \"" + path("merged.bin") + "\" holds " +
             std::to_string(disc) + "; the file of track 1 of \"" + sheet() +
             "\" beside it has that size: the patch was most likely made for that file alone, which the sheet reads."},
        {"BinWithoutThePregapsBesideTheSet", "disc.ups", path("dropped.bin"),
         ups + std::to_string(disc) + " bytes, and \"" + path("dropped.bin") + "\" holds " + std::to_string(dropped) +
             "; " + std::to_string(10 * kPregap) + " bytes less than the disc of \"" + sheet() +
             "\" beside it, which are the pregaps (INDEX 00 to INDEX 01) that " + audio +
             " have in their files: the BIN is most likely a merge of that disc that dropped them, each later track "
             "starting that much earlier, and the patch was made for the disc with them, which the sheet reads."},
        {"BinWithoutThePregapsAlone", "disc.ups", (m_dir / "alone" / "dropped.bin").string(),
         ups + std::to_string(disc) + " bytes, and \"" + (m_dir / "alone" / "dropped.bin").string() + "\" holds " +
             std::to_string(dropped) + "; they are 10 x " + std::to_string(kPregap) +
             " bytes apart, the 2-second pregaps (150 frames) of 10 tracks: a merge that dropped the pregaps, or one "
             "that kept them, gives sizes so far apart."},
        {"MergedBinAloneAndAPatchForTrack1", "track1.ups", (m_dir / "alone" / "merged.bin").string(),
         ups + std::to_string(track1.size()) + " bytes, and \"" + (m_dir / "alone" / "merged.bin").string() +
             "\" holds " + std::to_string(disc) + "; its first " + std::to_string(track1.size()) +
             " bytes have the CRC-32 the patch names for its source: the patch was most likely made for the file of "
             "the track that begins the disc, which a sheet with a file per track has."},
        {"OneFileSheetAndAPatchForTrack1", "track1.ups", (m_dir / "one" / "merged.cue").string(),
         ups + std::to_string(track1.size()) + " bytes, and the merged disc of \"" +
             (m_dir / "one" / "merged.cue").string() + "\" holds " + std::to_string(disc) +
             "; track 1 in a file with other tracks has that size: the patch was most likely made for that track's "
             "file alone, which a sheet with a file per track has."},
        {"BinBesideItsOneFileSheet", "track1.ups", (m_dir / "one" / "merged.bin").string(),
         ups + std::to_string(track1.size()) + " bytes, and \"" + (m_dir / "one" / "merged.bin").string() +
             "\" holds " + std::to_string(disc) + "; track 1 of \"" + (m_dir / "one" / "merged.cue").string() +
             "\" in a file with other tracks has that size: the patch was most likely made for that track's file "
             "alone, which a sheet with a file per track has."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checked = cli({"check", path(c.patch), c.image});
        EXPECT_EQ(checked.exitCode, 1) << checked.out;
        EXPECT_EQ(checked.err.rfind("tolvane-cli: warning: " + c.said + "\n", 0), 0U) << checked.err;
    }
    // A patch that fits the BIN says nothing of the sheet beside it.
    EXPECT_EQ(cli({"check", path("disc.ups"), path("merged.bin")}).err, "");
}

class CueSheetCliRefuses : public ::testing::TestWithParam<CliCase> {
protected:
    void SetUp() override {
        writeSet(m_dir.path());
        const std::string good = testing::readText(m_dir / "Game (USA).cue");
        std::string missing = good;
        missing.replace(missing.find("(Track 02).bin"), 14, "(Track 2).bin");
        testing::writeBytes(m_dir / "missing.cue", testing::toBytes(missing));
        testing::writeBytes(m_dir / "wave.cue",
                            testing::toBytes("FILE \"Game (USA) (Track 01).bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                             "    INDEX 01 00:00:00\nFILE \"Track 02.wav\" WAVE\n  TRACK 02 AUDIO\n"
                                             "    INDEX 01 00:00:00\n"));
        // An IPS patch of one record, for the formats that have no PPF's check of what they write over.
        testing::writeBytes(m_dir / "fix.ips", {'P', 'A', 'T', 'C', 'H', 0, 0x12, 0x34, 0, 2, 9, 9, 'E', 'O', 'F'});
        // One that writes two bytes past the disc's end (4116000 bytes, 0x3ECE20).
        testing::writeBytes(m_dir / "grow.ips", {'P', 'A', 'T', 'C', 'H', 0x3E, 0xCE, 0x20, 0, 2, 9, 9, 'E', 'O', 'F'});
        // The same sheet under a name its track files do not begin with: a new sheet's files are then named
        // "NAME (Track NN).bin".
        testing::writeBytes(m_dir / "other.cue", testing::toBytes(good));
        const std::string name = GetParam().name;
        if (name == "ApplyOverAFileWhereTheMoveRecordGoes" || name == "ReverseWhileAMoveRecordIsThere") {
            testing::writeBytes(m_dir / "Game (USA).cue.tolvane-moves", testing::toBytes("notes\n"));
        }
        if (name == "InPlaceWithAReadOnlyTrackFile") {
            fs::permissions(m_dir / trackName(1),
                            fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
        }
    }
    testing::TempDir m_dir;
};

TEST_P(CueSheetCliRefuses, NamingWhatAndWritingNothing) {
    testing::checkCliCase(GetParam(), m_dir.path());
}

const std::string kTrack2 = "@/Game (USA) (Track 02).bin";

const CliCase kRefusals[] = {
    {"MissingTrackFile",
     {"reverse", "@/fix.ppf", "@/missing.cue", "@/out.ppf"},
     1,
     testing::nothing(),
     testing::exactly("tolvane-cli: \"@/missing.cue\", line 5 (FILE \"Game (USA) (Track 2).bin\" BINARY): the track "
                      "file \"@/Game (USA) (Track 2).bin\" is not there.\n")},
    {"WaveFile",
     {"image-info", "@/wave.cue"},
     1,
     testing::nothing(),
     testing::exactly("tolvane-cli: \"@/wave.cue\", line 4 (FILE \"Track 02.wav\" WAVE): a WAVE file holds encoded "
                      "audio, not the disc's bytes; Tolvane reads sheets whose files are BINARY.\n")},
    {"ReversePatchOntoATrackFile",
     {"reverse", "@/fix.ppf", "@/Game (USA).cue", kTrack2},
     1,
     testing::nothing(),
     testing::containing({"tolvane-cli: Refusing to write the reverse patch to \"" + kTrack2 +
                          "\": that is one of the disc image's track files. Choose another name.\n"})},
    {"AddUndoOntoATrackFile",
     {"add-undo", "@/fix.ppf", "@/Game (USA).cue", kTrack2},
     1,
     testing::nothing(),
     testing::containing({"tolvane-cli: Refusing to write the new patch to \"" + kTrack2 +
                          "\": that is one of the disc image's track files. Choose another name.\n"})},
    {"PatchedCopyOntoATrackFile",
     {"apply", "@/Game (USA).cue", "@/fix.ppf", "-o", kTrack2},
     1,
     testing::nothing(),
     testing::containing({"Refusing to write the patched copy to \"" + kTrack2 +
                          "\": that is one of the image's track files. Choose another name."})},
    {"NewSheetOntoTheTrackFiles",
     {"apply", "@/other.cue", "@/fix.ppf", "-o", "@/Game (USA).CUE"},
     1,
     testing::nothing(),
     testing::exactly("tolvane-cli: Refusing to write \"@/Game (USA) (Track 01).bin\": that is one of the source "
                      "sheet's files. Nothing was changed.\n")},
    {"IpsReversePatchOntoATrackFile",
     {"reverse", "@/fix.ips", "@/Game (USA).cue", kTrack2},
     1,
     testing::nothing(),
     testing::containing({"tolvane-cli: Refusing to write the undo patch to \"" + kTrack2 +
                          "\": that is one of the disc image's track files. Choose another name.\n"})},
    {"IpsPatchedCopyOntoATrackFile",
     {"apply", "@/Game (USA).cue", "@/fix.ips", "-o", kTrack2},
     1,
     testing::nothing(),
     testing::containing({"tolvane-cli: Refusing to write the patched copy to \"" + kTrack2 +
                          "\": that is one of the disc image's track files. Choose another name.\n"})},
    {"IpsInPlaceGrowingTheDisc",
     {"apply", "@/Game (USA).cue", "@/grow.ips"},
     1,
     testing::nothing(),
     testing::exactly("tolvane-cli: The patch makes the disc of \"@/Game (USA).cue\" 4116002 bytes long, where its "
                      "track files hold 4116000; a sheet's track files keep their sizes, so write the patched disc as "
                      "one BIN with -o OUT.bin instead. Nothing was changed.\n")},
    {"IpsNewSheetGrowingTheDisc",
     {"apply", "@/Game (USA).cue", "@/grow.ips", "-o", "@/Hack.cue"},
     1,
     testing::nothing(),
     testing::containing({"4116002 bytes long, where its track files hold 4116000", "Nothing was changed.\n"})},
    {"ApplyOverAFileWhereTheMoveRecordGoes",
     {"apply", "@/Game (USA).cue", "@/fix.ips"},
     1,
     testing::nothing(),
     testing::exactly("tolvane-cli: \"@/Game (USA).cue.tolvane-moves\" lies where Tolvane keeps the record of the "
                      "files a run moves into place, but it is not one. Nothing was changed. Move it away and try "
                      "again.\n")},
    {"ReverseWhileAMoveRecordIsThere",
     {"reverse", "@/fix.ppf", "@/Game (USA).cue", "@/out.ppf"},
     1,
     testing::nothing(),
     testing::exactly("tolvane-cli: The track files of \"@/Game (USA).cue\" are being replaced by an apply that did "
                      "not finish (its move record is \"@/Game (USA).cue.tolvane-moves\"); an apply in place on the "
                      "sheet finishes it first.\n")},
    {"InPlaceWithAReadOnlyTrackFile",
     {"apply", "@/Game (USA).cue", "@/fix.ips"},
     1,
     testing::nothing(),
     testing::containing({"\"@/Game (USA) (Track 01).bin\"", "read-only"})},
    {"TrackOfAPlainBin",
     {"check", "@/fix.ppf", "@/merged.bin", "--track", "1"},
     1,
     testing::nothing(),
     testing::exactly("tolvane-cli: --track chooses a track of a CUE sheet; \"@/merged.bin\" is not one.\n")},
    {"TrackTheSheetHasNoFileOf",
     {"apply", "@/Game (USA).cue", "@/fix.ips", "--track", "12"},
     1,
     testing::nothing(),
     testing::exactly("tolvane-cli: \"@/Game (USA).cue\" has no file that begins track 12; its files begin tracks "
                      "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11.\n")},
    {"TrackZero",
     {"reverse", "@/fix.ppf", "@/Game (USA).cue", "@/out.ppf", "--track", "0"},
     2,
     testing::nothing(),
     testing::containing({"--track: Value 0 not in range 1 to 99"})},
};

INSTANTIATE_TEST_SUITE_P(Cases, CueSheetCliRefuses, ::testing::ValuesIn(kRefusals), testing::cliCaseName);

// Sheets as real dumps write them, each with its track files, packed by tolvane-cli (a patch that changes nothing, so
// the disc is the sheet's own) and by chdman: the same track entries, hunks and SHA-1s, whatever the modes, pregaps
// and postgaps. Every track holds 120 frames or more, and only the first FILE holds two tracks: chdman reads smaller
// discs and later multi-track files wrongly.
struct SheetCase {
    const char* name;
    const char* sheet;
    std::vector<std::pair<const char*, Bytes>> files;
};

void PrintTo(const SheetCase& c, std::ostream* os) {
    *os << c.name;
}

Bytes frames(const char* type, std::uint32_t count, std::uint32_t seed) {
    if (std::string(type) == "MODE2/2336") {
        return testing::randomBytes(std::size_t{2336} * count, seed);
    }
    const bool audio = std::string(type) == "AUDIO";
    return testing::trackBytes({type, count, audio ? testing::Fill::Waveform : testing::Fill::Mixed}, 0, seed);
}

std::vector<SheetCase> sheetCases() {
    return {
        {"CookedMode1AndAudioWithAPostgap",
         "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
         "FILE \"Game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n    POSTGAP 00:00:10\n",
         {{"Game (Track 1).bin", frames("MODE1/2048", 130, 1)}, {"Game (Track 2).bin", frames("AUDIO", 130, 2)}}},
        {"PregapLines",
         "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
         "FILE \"Game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n",
         {{"Game (Track 1).bin", frames("MODE1/2352", 150, 3)}, {"Game (Track 2).bin", frames("AUDIO", 131, 4)}}},
        {"TwoTracksInOneFileWithAnIndex00",
         "FILE \"Game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
         "    INDEX 00 00:02:00\n    INDEX 01 00:04:00\n",
         {{"Game.bin",
           [] {
               Bytes bytes = testing::trackBytes({"MODE2/2352", 150, testing::Fill::Xa}, 0, 5);
               const Bytes audio = frames("AUDIO", 281, 6);
               bytes.insert(bytes.end(), audio.begin(), audio.end());
               return bytes;
           }()}}},
        {"CdiAndCookedMode2",
         "FILE \"Disc (Track 1).bin\" BINARY\n  TRACK 01 CDI/2352\n    INDEX 01 00:00:00\n"
         "FILE \"Disc (Track 2).bin\" BINARY\n  TRACK 02 MODE2/2336\n    INDEX 01 00:00:00\n",
         {{"Disc (Track 1).bin", testing::trackBytes({"MODE2/2352", 130, testing::Fill::Xa}, 0, 7)},
          {"Disc (Track 2).bin", frames("MODE2/2336", 126, 8)}}},
    };
}

class SheetChd : public ::testing::TestWithParam<SheetCase> {
protected:
    testing::TempDir m_dir;
};

TEST_P(SheetChd, IsChdmansImageOfTheSheet) {
    TOLVANE_NEEDS_CHDMAN();
    Bytes disc;
    for (const auto& [name, bytes] : GetParam().files) {
        testing::writeBytes(m_dir / name, bytes);
        disc.insert(disc.end(), bytes.begin(), bytes.end());
    }
    testing::writeBytes(m_dir / "disc.cue", testing::toBytes(GetParam().sheet));
    testing::writeBytes(m_dir / "nothing.ips", testing::toBytes("PATCHEOF"));
    ASSERT_NO_THROW(
        testing::runChdman({"createcd", "-i", (m_dir / "disc.cue").string(), "-o", (m_dir / "chdman.chd").string()}));
    const auto run = cli({"apply", (m_dir / "disc.cue").string(), (m_dir / "nothing.ips").string(), "-o",
                          (m_dir / "tolvane.chd").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_NO_THROW(testing::runChdman({"verify", "-i", (m_dir / "tolvane.chd").string()}));
    EXPECT_EQ(testing::chdmanSummary(m_dir / "tolvane.chd"), testing::chdmanSummary(m_dir / "chdman.chd"));
    const testing::TempDir unpacked;
    ASSERT_NO_THROW(testing::runChdman({"extractcd", "-i", (m_dir / "tolvane.chd").string(), "-o",
                                        (unpacked / "x.cue").string(), "-ob", (unpacked / "x.bin").string()}));
    EXPECT_TRUE(testing::readBytes(unpacked / "x.bin") == disc);
    // And read back by tolvane-cli, whose reader makes again the sync and parity the image leaves out.
    ASSERT_EQ(cli({"apply", (m_dir / "tolvane.chd").string(), (m_dir / "nothing.ips").string(), "-o",
                   (unpacked / "back.bin").string()})
                  .exitCode,
              0);
    EXPECT_TRUE(testing::readBytes(unpacked / "back.bin") == disc);
}

INSTANTIATE_TEST_SUITE_P(Sheets, SheetChd, ::testing::ValuesIn(sheetCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Two tracks in a later FILE, which chdman places wrongly when it reads such a sheet: the CHD still holds each track
// where the sheet puts it, as its entries say and as chdman unpacks it.
TEST(SheetChdOfALaterFile, HoldsEachTrackWhereTheSheetPutsIt) {
    TOLVANE_NEEDS_CHDMAN();
    const testing::TempDir dir;
    const Bytes first = testing::trackBytes({"MODE1/2352", 130, testing::Fill::Mixed}, 0, 1);
    Bytes second = testing::trackBytes({"MODE1/2352", 130, testing::Fill::Mixed}, 130, 2);
    const Bytes audio = frames("AUDIO", 300, 3);
    second.insert(second.end(), audio.begin(), audio.end());
    testing::writeBytes(dir / "Game (Track 1).bin", first);
    testing::writeBytes(dir / "Game (Tracks 2-3).bin", second);
    testing::writeBytes(dir / "Game.cue", testing::toBytes("FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE1/2352\n"
                                                           "    INDEX 01 00:00:00\nFILE \"Game (Tracks 2-3).bin\" "
                                                           "BINARY\n  TRACK 02 MODE1/2352\n    INDEX 01 00:00:00\n"
                                                           "  TRACK 03 AUDIO\n    INDEX 00 00:01:55\n"
                                                           "    INDEX 01 00:03:55\n"));
    testing::writeBytes(dir / "nothing.ips", testing::toBytes("PATCHEOF"));
    const auto run =
        cli({"apply", (dir / "Game.cue").string(), (dir / "nothing.ips").string(), "-o", (dir / "Game.chd").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_NO_THROW(testing::runChdman({"verify", "-i", (dir / "Game.chd").string()}));
    const std::string summary = testing::chdmanSummary(dir / "Game.chd");
    for (const char* entry :
         {"TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:130 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0",
          "TRACK:2 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:130 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0",
          "TRACK:3 TYPE:AUDIO SUBTYPE:NONE FRAMES:300 PREGAP:150 PGTYPE:VAUDIO PGSUB:NONE "
          "POSTGAP:0"}) {
        EXPECT_NE(summary.find(entry), std::string::npos) << entry << "\n" << summary;
    }
    const testing::TempDir unpacked;
    ASSERT_NO_THROW(testing::runChdman({"extractcd", "-i", (dir / "Game.chd").string(), "-o",
                                        (unpacked / "x.cue").string(), "-ob", (unpacked / "x.bin").string()}));
    Bytes disc = first;
    disc.insert(disc.end(), second.begin(), second.end());
    EXPECT_TRUE(testing::readBytes(unpacked / "x.bin") == disc);
}

}  // namespace
}  // namespace tolvane::cli
