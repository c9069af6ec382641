// Reading a CUE sheet as real ones are written (preservation dumps, rippers, merging tools), and refusing, naming
// the line, what it cannot read.

#include <gtest/gtest.h>

#include "engine/cue/Sheet.h"
#include "engine/io/Error.h"
#include "support/TestFiles.h"

namespace tolvane::engine::cue {
namespace {

using testing::Bytes;

// A track as the expectations write it: its number, mode, gaps and indexes as (number, frame, file, bytes into the
// file).
struct ExpectedIndex {
    // The INDEX number as written on the line: 0 for a pregap held in the file, 1 for the track's
    // start, 2 and up for points inside the track.
    unsigned number;
    // Counted from the start of the index's own file, not of the disc, at 75 frames a second:
    // 00:09:10 is 9 * 75 + 10 = 685.
    std::uint32_t frame;
    // Position in the sheet's list of files, from zero. Two indexes of one track can differ here
    // when its pregap lies in the file before.
    std::size_t file;
    // Each frame before the index counts with the block size of the track it belongs to, so this
    // is not simply `frame` times one size.
    std::int64_t inFile;
};
struct ExpectedTrack {
    unsigned number;
    std::string mode;
    std::vector<ExpectedIndex> indexes;
    // Frames from a PREGAP line, so 00:02:00 is 150. A pregap held in the file shows up as INDEX
    // 00 instead and leaves this at 0.
    std::uint32_t pregap = 0;
    std::uint32_t postgap = 0;
};

struct ReadCase {
    // Becomes the last part of the test's name, where GoogleTest takes letters, digits and
    // underscores and wants no duplicates within a suite.
    const char* name;
    std::string text;
    std::vector<std::string> files;
    std::vector<ExpectedTrack> tracks;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReadCase. Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

// Pads to two digits: two(7) is "07", two(12) is "12". The choice in brackets is a plain C string,
// and the addition works because std::to_string gives a std::string.
std::string two(unsigned n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

// A dump of a game with music as preservation groups publish it: a data track and eleven audio tracks, a file each,
// every audio track's two-second pregap at the start of its own file.
std::string redumpSheet(const std::string& lineEnd) {
    // `lineEnd` closes each line, the last one included, so text appended to the result begins a
    // line of its own.
    std::string text;
    for (unsigned t = 1; t <= 12; ++t) {
        text += "FILE \"Game (USA) (Track " + two(t) + ").bin\" BINARY" + lineEnd;
        text += "  TRACK " + two(t) + (t == 1 ? " MODE2/2352" : " AUDIO") + lineEnd;
        if (t > 1) {
            text += "    INDEX 00 00:00:00" + lineEnd + "    INDEX 01 00:02:00" + lineEnd;
        } else {
            text += "    INDEX 01 00:00:00" + lineEnd;
        }
    }
    return text;
}

// Has to build the same names as redumpSheet(), in the same order, since the files are compared as
// a list.
std::vector<std::string> redumpFiles() {
    std::vector<std::string> files;
    for (unsigned t = 1; t <= 12; ++t) {
        files.push_back("Game (USA) (Track " + two(t) + ").bin");
    }
    return files;
}

// What redumpSheet() should parse to. Track t lies in file t - 1, and its INDEX 01 at 00:02:00 is
// frame 2 * 75 = 150, or 150 * 2352 = 352800 bytes into that file.
std::vector<ExpectedTrack> redumpTracks() {
    std::vector<ExpectedTrack> tracks{{1, "MODE2/2352", {{1, 0, 0, 0}}}};
    for (unsigned t = 2; t <= 12; ++t) {
        tracks.push_back({t, "AUDIO", {{0, 0, t - 1, 0}, {1, 150, t - 1, 150 * 2352}}});
    }
    return tracks;
}

// In OneFileOfMixedModes, track 2 starts at 4 * 75 = 300 frames of 2048 bytes, 614400 bytes in;
// track 3's INDEX 00 follows 150 more frames of 2336, at 964800; from there on frames are 2352
// bytes. The last case also covers lines ended by a lone carriage return and a file name without
// quotes, and its INDEX 00 at 03:00:00 is 180 * 75 = 13500 frames.
const ReadCase kReads[] = {
    {"RedumpTwelveTracks", redumpSheet("\n"), redumpFiles(), redumpTracks()},
    {"RedumpWithByteOrderMarkAndCrlf", "\xEF\xBB\xBF" + redumpSheet("\r\n"), redumpFiles(), redumpTracks()},
    // One file for the whole disc: INDEX 00 in the file, each track's bytes counted in its own block size.
    {"OneFileOfMixedModes",
     "FILE \"disc.bin\" BINARY\n"
     "  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
     "  TRACK 02 MODE2/2336\n    INDEX 01 00:04:00\n"
     "  TRACK 03 AUDIO\n    INDEX 00 00:06:00\n    INDEX 01 00:08:00\n    INDEX 02 00:09:10\n"
     "  TRACK 04 CDI/2352\n    INDEX 01 00:10:00\n"
     "  TRACK 05 MODE1/2352\n    INDEX 01 00:11:00\n",
     {"disc.bin"},
     {{1, "MODE1/2048", {{1, 0, 0, 0}}},
      {2, "MODE2/2336", {{1, 300, 0, 300 * 2048}}},
      {3,
       "AUDIO",
       {{0, 450, 0, 300 * 2048 + 150 * 2336},
        {1, 600, 0, 300 * 2048 + 150 * 2336 + 150 * 2352},
        {2, 685, 0, 300 * 2048 + 150 * 2336 + 235 * 2352}}},
      {4, "CDI/2352", {{1, 750, 0, 300 * 2048 + 150 * 2336 + 300 * 2352}}},
      {5, "MODE1/2352", {{1, 825, 0, 300 * 2048 + 150 * 2336 + 375 * 2352}}}}},
    // A merge that dropped the pregaps says so with PREGAP lines, which take nothing from the file.
    {"PregapAndPostgapLines",
     "FILE \"merged.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n    POSTGAP 00:01:00\n"
     "  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 01:00:00\n",
     {"merged.bin"},
     {{1, "MODE2/2352", {{1, 0, 0, 0}}, 0, 75}, {2, "AUDIO", {{1, 4500, 0, 4500 * 2352}}, 150, 0}}},
    // A ripper's remarks, CD-Text, flags and codes, tabs, lower case, a name of blanks and UTF-8, one of Latin-1.
    {"RemarksCdTextAndNames",
     "REM GENRE \"Game\"\r\nREM DATE 1999\r\nCATALOG 0123456789012\r\nPERFORMER \"Someone\"\r\nTITLE \"Jeu\"\r\n"
     "CDTEXTFILE \"jeu.cdt\"\r\n\r\nFILE \"Jeu d\xC3\xA9mo  (Piste 1).bin\" BINARY\r\n\tTRACK 01 MODE1/2352\r\n"
     "\t\tFLAGS DCP\r\n\t\tISRC ABCDE1234567\r\n\t\tTITLE \"x\"\r\n\t\tSONGWRITER \"y\"\r\n\t\tINDEX 01 00:00:00\r\n"
     "file \"Caf\xE9 2.bin\" binary\r\n\ttrack 02 audio\r\n\t\tindex 01 00:00:00\r\n",
     {"Jeu d\xC3\xA9mo  (Piste 1).bin", "Caf\xE9 2.bin"},
     {{1, "MODE1/2352", {{1, 0, 0, 0}}}, {2, "AUDIO", {{1, 0, 1, 0}}}}},
    // Gaps appended to the track before: track 2's pregap ends file 1, its INDEX 01 begins file 2.
    {"PregapAtTheEndOfTheFileBefore",
     "FILE \"01.bin\" BINARY\r  TRACK 01 AUDIO\r    INDEX 01 00:00:00\r  TRACK 02 AUDIO\r    INDEX 00 03:00:00\r"
     "FILE 02.bin BINARY\r    INDEX 01 00:00:00\r",
     {"01.bin", "02.bin"},
     {{1, "AUDIO", {{1, 0, 0, 0}}}, {2, "AUDIO", {{0, 13500, 0, 13500 * 2352}, {1, 0, 1, 0}}}}},
};

class SheetReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SheetReads, FilesTracksAndWhereEachIndexLies) {
    const ReadCase& c = GetParam();
    // An exception thrown here is not caught by the test, so a sheet wrongly refused fails its
    // case with the parser's message.
    const Sheet sheet = Sheet::parse(testing::toBytes(c.text), "disc.cue");
    std::vector<std::string> files;
    for (const SheetFile& f : sheet.files) {
        files.push_back(f.name);
    }
    EXPECT_EQ(files, c.files);
    // Fatal on a mismatch, because the loop below uses the expected count to index the parsed
    // tracks and would read past their end.
    ASSERT_EQ(sheet.tracks.size(), c.tracks.size());
    for (std::size_t t = 0; t < c.tracks.size(); ++t) {
        const SheetTrack& got = sheet.tracks[t];
        const ExpectedTrack& want = c.tracks[t];
        SCOPED_TRACE("track " + std::to_string(want.number));
        EXPECT_EQ(got.number, want.number);
        EXPECT_EQ(got.mode, want.mode);
        EXPECT_EQ(got.pregap, want.pregap);
        EXPECT_EQ(got.postgap, want.postgap);
        // Fatal for the same reason as the track count: the inner loop runs over the expected
        // indexes.
        ASSERT_EQ(got.indexes.size(), want.indexes.size());
        for (std::size_t i = 0; i < want.indexes.size(); ++i) {
            EXPECT_EQ(got.indexes[i].number, want.indexes[i].number);
            EXPECT_EQ(got.indexes[i].frame, want.indexes[i].frame);
            EXPECT_EQ(got.indexes[i].file, want.indexes[i].file);
            EXPECT_EQ(got.indexes[i].inFile, want.indexes[i].inFile);
        }
    }
}

// The lambda puts the case's name in place of a running number, so one case can be picked with a
// filter ending in, say, /PregapAndPostgapLines.
INSTANTIATE_TEST_SUITE_P(Sheets, SheetReads, ::testing::ValuesIn(kReads),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    std::string text;
    std::string message;  // after "\"disc.cue\", "
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kStart = "FILE \"a.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";

const RefusalCase kRefusals[] = {
    {"UnknownMode", "FILE \"a.bin\" BINARY\n  TRACK 01 MODE3/2352\n    INDEX 01 00:00:00\n",
     "line 2 (TRACK 01 MODE3/2352): a track mode Tolvane does not read (it reads MODE1/2352, MODE2/2352, CDI/2352, "
     "AUDIO, MODE1/2048 and MODE2/2336)."},
    {"SubcodeMode", kStart + "  TRACK 02 CDG\n    INDEX 01 00:10:00\n",
     "line 4 (TRACK 02 CDG): a track mode Tolvane does not read (it reads MODE1/2352, MODE2/2352, CDI/2352, AUDIO, "
     "MODE1/2048 and MODE2/2336)."},
    {"WaveFile", kStart + "FILE \"Track 2.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n",
     "line 4 (FILE \"Track 2.wav\" WAVE): a WAVE file holds encoded audio, not the disc's bytes; Tolvane reads sheets "
     "whose files are BINARY."},
    {"Mp3File", "FILE \"t.mp3\" MP3\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n",
     "line 1 (FILE \"t.mp3\" MP3): a MP3 file holds encoded audio, not the disc's bytes; Tolvane reads sheets whose "
     "files are BINARY."},
    {"MotorolaFile", "FILE \"t.bin\" MOTOROLA\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n",
     "line 1 (FILE \"t.bin\" MOTOROLA): a MOTOROLA file holds audio with its bytes swapped, not the disc's bytes as "
     "they stand; Tolvane reads sheets whose files are BINARY."},
    {"FileWithoutType", "FILE \"a.bin\"\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n",
     "line 1 (FILE \"a.bin\"): a FILE line gives a name and a type: FILE \"name.bin\" BINARY."},
    {"UnclosedQuote", "FILE \"a.bin BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n",
     "line 1 (FILE \"a.bin BINARY): the file's name has no closing quote."},
    {"IndexNotIncreasing", kStart + "  TRACK 02 AUDIO\n    INDEX 00 00:10:00\n    INDEX 01 00:09:74\n",
     "line 6 (INDEX 01 00:09:74): INDEX times go up within a file, and the INDEX before is at 00:10:00."},
    {"IndexOfTheNextTrackAtTheSameTime", kStart + "  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n",
     "line 5 (INDEX 01 00:00:00): INDEX times go up within a file, and the INDEX before is at 00:00:00."},
    {"IndexNumberSkipped", kStart + "    INDEX 03 00:01:00\n",
     "line 4 (INDEX 03 00:01:00): INDEX numbers go up by one, and INDEX 1 came before."},
    {"FirstIndexNotZeroOrOne", "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 02 00:00:00\n",
     "line 3 (INDEX 02 00:00:00): a track's first INDEX is 00 or 01."},
    {"SecondsPastFiftyNine", "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:60:00\n",
     "line 3 (INDEX 01 00:60:00): an INDEX line is INDEX nn mm:ss:ff (75 frames a second)."},
    {"FramesPastSeventyFour", "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:75\n",
     "line 3 (INDEX 01 00:00:75): an INDEX line is INDEX nn mm:ss:ff (75 frames a second)."},
    {"TrackWithoutIndex01",
     "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n  TRACK 02 AUDIO\n"
     "    INDEX 01 00:02:00\n",
     "line 2 (TRACK 01 AUDIO): the track has no INDEX 01, which says where it starts."},
    {"LastTrackWithoutIndex", kStart + "  TRACK 02 AUDIO\n",
     "line 4 (TRACK 02 AUDIO): the track has no INDEX 01, which says where it starts."},
    {"FileWithoutIndex",
     kStart + "FILE \"b.bin\" BINARY\nFILE \"c.bin\" BINARY\n  TRACK 02 AUDIO\n"
              "    INDEX 01 00:00:00\n",
     "line 4 (FILE \"b.bin\" BINARY): no INDEX says where a track lies in this file."},
    {"TrackNumbersGoingDown", kStart + "  TRACK 01 AUDIO\n    INDEX 01 00:10:00\n",
     "line 4 (TRACK 01 AUDIO): track numbers go up, and track 1 came before."},
    {"TrackBeforeFile", "TRACK 01 AUDIO\nFILE \"a.bin\" BINARY\n", "line 1 (TRACK 01 AUDIO): a TRACK before any FILE."},
    {"IndexBeforeTrack", "FILE \"a.bin\" BINARY\n    INDEX 01 00:00:00\n",
     "line 2 (INDEX 01 00:00:00): an INDEX before any TRACK."},
    {"PregapAfterIndex", kStart + "    PREGAP 00:02:00\n",
     "line 4 (PREGAP 00:02:00): a PREGAP comes before the track's INDEX lines."},
    {"NotASheetLine", kStart + "  TRACK 02 AUDIO\n  OFFSET 00:00:00\n",
     "line 5 (OFFSET 00:00:00): not a line of a CUE sheet."},
    {"NoFile", "REM nothing\n", "line 1: the sheet names no FILE."},
};

class SheetRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SheetRefuses, NamingTheLineAndWhatItHolds) {
    const RefusalCase& c = GetParam();
    try {
        Sheet::parse(testing::toBytes(c.text), "disc.cue");
        // Reached when the sheet was accepted. FAIL records the failure and returns from the test,
        // while an exception of another type passes the handler below and fails the case too.
        FAIL() << "read";
    } catch (const EngineError& e) {
        // Compares the whole message, so a change to the parser's wording has to be made in
        // kRefusals as well.
        EXPECT_EQ(std::string(e.what()), "\"disc.cue\", " + c.message);
        EXPECT_TRUE(e.changedNothing());
    }
}

INSTANTIATE_TEST_SUITE_P(Sheets, SheetRefuses, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Sheets spoilt at random: each is read or refused as an EngineError, never anything else, and a sheet read holds
// what the disc's layout counts on: a file per index within the files, every track with its INDEX 01, indexes
// later in their file than the one before, bytes into the file that grow with them.
TEST(SheetSpoilt, IsReadWholeOrRefusedNeverHalfRead) {
    // Track 13 has no FILE line of its own, so it shares track 12's file: its INDEX 01 at frame
    // 750 follows track 12's at frame 150. That gives the order checks below a pair from two
    // tracks in one file, and adds PREGAP and POSTGAP lines to spoil.
    const Bytes good = testing::toBytes(redumpSheet("\r\n") +
                                        "  TRACK 13 MODE1/2048\n    PREGAP 00:02:00\n"
                                        "    INDEX 01 00:10:00\n    POSTGAP 00:00:10\n");
    // Made of characters a sheet uses, so that many spoils give almost valid lines rather than
    // plain rubbish. 0xEF is the first byte of a UTF-8 byte-order mark. Repeated letters are drawn
    // more often.
    const std::string alphabet = "0123456789:\" \r\nINDEXFILETRACKMODE/2352AUDIOPREGAP\t\xEF";
    // A fixed seed: each run spoils the same sheets in the same order, so a failing round can be
    // reproduced.
    std::uint32_t state = 12345;
    // A linear congruential generator, relying on unsigned arithmetic wrapping at 32 bits. Its
    // lowest bits repeat after a few steps (the very lowest just alternates), so the shift drops
    // eight of them before the remainder is taken. `below` must not be zero.
    const auto next = [&state](std::uint32_t below) {
        state = state * 1103515245U + 12345U;
        return (state >> 8) % below;
    };
    std::size_t read = 0;
    for (int round = 0; round < 3000; ++round) {
        Bytes bytes = good;
        // Draws the number of spoils once, from 1 to 4, and then counts it down.
        for (std::uint32_t spoil = 1 + next(4); spoil > 0; --spoil) {
            // Drawn from the current size, since an earlier spoil may have shortened or lengthened
            // the sheet. With at most four bytes erased, it never becomes empty.
            const std::size_t at = next(static_cast<std::uint32_t>(bytes.size()));
            switch (next(3)) {
                case 0:
                    // The cast keeps 0xEF as 239 where char is signed.
                    bytes[at] = static_cast<std::uint8_t>(alphabet[next(static_cast<std::uint32_t>(alphabet.size()))]);
                    break;
                case 1:
                    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at));
                    break;
                default:
                    // Inserts before the byte at `at`, so the sheet's last byte stays last.
                    bytes.insert(
                        bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        static_cast<std::uint8_t>(alphabet[next(static_cast<std::uint32_t>(alphabet.size()))]));
            }
        }
        // Just EngineError is caught below; an exception of another type leaves the test and fails
        // it.
        try {
            const Sheet sheet = Sheet::parse(bytes, "disc.cue");
            ++read;
            for (const SheetTrack& track : sheet.tracks) {
                // Checked before start() is asked for the track's INDEX 01, and fatal: a failure
                // ends the whole test, not just this round.
                ASSERT_FALSE(track.indexes.empty());
                EXPECT_EQ(track.start().number, 1U);
                for (const SheetIndex& index : track.indexes) {
                    ASSERT_LT(index.file, sheet.files.size());
                }
            }
            // Joins the indexes of all tracks into one list, so that the last index of a track is
            // also compared with the first of the next. The pointers lead into `sheet`, which
            // stays unchanged until the end of this block.
            std::vector<const SheetIndex*> all;
            for (const SheetTrack& track : sheet.tracks) {
                for (const SheetIndex& index : track.indexes) {
                    all.push_back(&index);
                }
            }
            // Comparing neighbours is enough, as the order carries over from pair to pair.
            // Starting at 1 leaves a list of one index with nothing to compare.
            for (std::size_t i = 1; i < all.size(); ++i) {
                if (all[i]->file == all[i - 1]->file) {
                    EXPECT_GT(all[i]->frame, all[i - 1]->frame);
                    // Checked apart from the frame because the byte position also depends on the
                    // block sizes of the tracks in between.
                    EXPECT_GT(all[i]->inFile, all[i - 1]->inFile);
                } else {
                    // Frames start again in a new file, so just the file's position has to grow
                    // here.
                    EXPECT_GT(all[i]->file, all[i - 1]->file);
                }
            }
        } catch (const EngineError& e) {
            // The wording depends on what was spoilt, so the test asks just for the sheet's name
            // and a line, which every refusal must give.
            EXPECT_NE(std::string(e.what()).find("\"disc.cue\", line "), std::string::npos) << e.what();
        }
    }
    // The spoiling leaves some sheets readable, so that both sides were held to their promises.
    EXPECT_GT(read, 10U);
}

}  // namespace
}  // namespace tolvane::engine::cue
