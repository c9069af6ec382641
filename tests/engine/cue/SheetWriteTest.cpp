// A patched disc written back as a sheet's track files: in place, only the files whose bytes change are written, all
// of them moved into place in one committed step; a new sheet gets its own files, named after it, and the source's
// text with each FILE line naming its new file. Every system call of a run, made to fail in turn, leaves every track
// file old with nothing beside it, or (once the move record is named) every one new after finishMoves(); a file
// system without room refuses the run before anything is written.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/cue/CueImage.h"
#include "engine/cue/SheetWrite.h"
#include "engine/ecm/EcmWriter.h"
#include "engine/io/Error.h"
#include "engine/io/ReplacingFiles.h"
#include "support/EcmReference.h"
#include "support/FakeFreeSpace.h"
#include "support/FaultInjector.h"
#include "support/SlowCdCodes.h"
#include "support/TestFiles.h"

namespace tolvane::engine::cue {
namespace {

using testing::Bytes;
namespace fs = std::filesystem;

constexpr std::size_t kFrame = 2352;

// A sheet of CRLF lines, with a byte-order mark, remarks, flags, PREGAP and POSTGAP, over `frames.size()` track files
// named `names` ("Game (USA) (Track 01).bin" where empty), the first Mode 2 data, the rest audio with their pregap
// in the file.
struct SheetSet {
    fs::path sheet;
    std::vector<fs::path> files;
    Bytes disc;
};

std::string two(unsigned n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

SheetSet writeSet(const fs::path& dir, const std::string& sheetName, const std::vector<std::size_t>& frames,
                  std::vector<std::string> names = {}) {
    SheetSet set;
    std::string text = "\xEF\xBB\xBFREM DISCID 8A0B1C0D\r\nCATALOG 0000000000000\r\n";
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto track = static_cast<unsigned>(i + 1);
        if (names.size() <= i) {
            names.push_back("Game (USA) (Track " + two(track) + ").bin");
        }
        const Bytes bytes = testing::randomBytes(frames[i] * kFrame, track + 40);
        set.files.push_back(dir / names[i]);
        testing::writeBytes(set.files.back(), bytes);
        set.disc.insert(set.disc.end(), bytes.begin(), bytes.end());
        text += "FILE \"" + names[i] + "\" BINARY\r\n  TRACK " + two(track) +
                (i == 0 ? " MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
                        : " AUDIO\r\n    FLAGS DCP\r\n    PREGAP 00:00:02\r\n    INDEX 00 00:00:00\r\n"
                          "    INDEX 01 00:00:05\r\n    POSTGAP 00:00:01\r\n");
    }
    set.sheet = dir / sheetName;
    testing::writeBytes(set.sheet, testing::toBytes(text));
    return set;
}

Bytes joined(const std::vector<fs::path>& files) {
    Bytes all;
    for (const fs::path& file : files) {
        const Bytes bytes = testing::readBytes(file);
        all.insert(all.end(), bytes.begin(), bytes.end());
    }
    return all;
}

std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::pair<ino_t, std::int64_t> stamp(const fs::path& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return {st.st_ino, static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

TEST(SheetWriteNames, FollowTheSourcesOrNumberTheTracks) {
    struct Case {
        const char* sheet;
        std::vector<std::string> names;
        std::size_t tracks;  // one file each
        const char* output;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // Redump's names begin with the sheet's: that beginning becomes the new sheet's name.
        {"Game (USA).cue",
         {"Game (USA) (Track 1).bin", "Game (USA) (Track 2).bin"},
         2,
         "out/Hack v1.cue",
         {"Hack v1 (Track 1).bin", "Hack v1 (Track 2).bin"}},
        {"Jeu d\xC3\xA9mo.cue", {"Jeu d\xC3\xA9mo.bin"}, 1, "Jeu (fr).cue", {"Jeu (fr).bin"}},
        // Names of their own: numbered by track, one digit for up to nine tracks, two beyond.
        {"disc.cue",
         {"track1.bin", "track2.bin", "track3.bin"},
         3,
         "Hack.cue",
         {"Hack (Track 1).bin", "Hack (Track 2).bin", "Hack (Track 3).bin"}},
        {"disc.cue", {}, 10, "Hack.cue", {}},
        {"disc.cue", {"data.bin"}, 1, "Hack.cue", {"Hack.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet + std::string(" -> ") + c.output);
        testing::TempDir dir;
        std::vector<std::string> names = c.names;
        std::vector<std::string> expected = c.expected;
        for (std::size_t i = names.size(); i < c.tracks; ++i) {
            names.push_back("t" + std::to_string(i + 1) + ".bin");
        }
        for (std::size_t i = expected.size(); i < c.tracks; ++i) {
            expected.push_back("Hack (Track " + two(static_cast<unsigned>(i + 1)) + ").bin");
        }
        const SheetSet set = writeSet(dir.path(), c.sheet, std::vector<std::size_t>(c.tracks, 12), names);
        const CueImage image(File::openForReading(set.sheet));
        EXPECT_EQ(outputNames(image, set.sheet, c.output), expected);
    }
}

class SheetWrite : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(m_dir / "game");
        m_set = writeSet(m_dir / "game", "Game (USA).cue", {30, 12, 12, 12, 14});
        // Changes in tracks 1 and 5: the 2nd, 3rd and 4th files stay as they are.
        m_patched = m_set.disc;
        for (const std::size_t at : {std::size_t{100}, std::size_t{29 * kFrame + 2000}, std::size_t{68 * kFrame + 5}}) {
            m_patched[at] ^= 0xFF;
        }
        testing::writeBytes(m_dir / "patched.bin", m_patched);
        testing::writeBytes(m_dir / "fix.ppf", {'P', 'P', 'F'});
    }

    fs::path patch() const { return m_dir / "fix.ppf"; }
    File patched() const { return File::openForReading(m_dir / "patched.bin"); }

    testing::TempDir m_dir;
    SheetSet m_set;
    Bytes m_patched;
};

TEST_F(SheetWrite, InPlaceReplacesOnlyTheFilesThatChange) {
    std::vector<std::pair<ino_t, std::int64_t>> before;
    for (const fs::path& file : m_set.files) {
        before.push_back(stamp(file));
    }
    const Bytes sheet = testing::readBytes(m_set.sheet);
    NoProgress progress;
    const TrackFilesWritten written = writeTracksInPlace(m_set.sheet, patched(), patch(), progress);
    EXPECT_EQ(written.written, 2U);
    EXPECT_EQ(written.kept, 3U);
    EXPECT_TRUE(joined(m_set.files) == m_patched);
    for (std::size_t i = 0; i < m_set.files.size(); ++i) {
        EXPECT_EQ(stamp(m_set.files[i]) == before[i], i == 1 || i == 2 || i == 3) << m_set.files[i];
    }
    EXPECT_TRUE(testing::readBytes(m_set.sheet) == sheet);
    // Patched again with the same bytes, nothing changes: no file is written.
    const auto now = stamp(m_set.files[0]);
    EXPECT_EQ(writeTracksInPlace(m_set.sheet, patched(), patch(), progress).written, 0U);
    EXPECT_EQ(stamp(m_set.files[0]), now);
    EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix.ppf", "game", "patched.bin"}));
    EXPECT_EQ(entriesOf(m_dir / "game").size(), 6U);
}

TEST_F(SheetWrite, ANewSheetGetsItsOwnFilesAndTheSourcesTextWithTheirNames) {
    fs::create_directory(m_dir / "out");
    NoProgress progress;
    // The source's names begin with its own: "Game (USA) (Track 01).bin" becomes "Hack (Track 01).bin".
    const TrackFilesWritten written = writeSheet(m_set.sheet, patched(), m_dir / "out" / "Hack.cue", patch(), progress);
    EXPECT_EQ(written.written, 5U);
    std::string expected = testing::readText(m_set.sheet);
    for (std::size_t at = expected.find("Game (USA) "); at != std::string::npos; at = expected.find("Game (USA) ")) {
        expected.replace(at, 10, "Hack");
    }
    EXPECT_EQ(testing::readText(m_dir / "out" / "Hack.cue"), expected);
    std::vector<fs::path> files;
    for (unsigned track = 1; track <= 5; ++track) {
        files.push_back(m_dir / "out" / ("Hack (Track 0" + std::to_string(track) + ").bin"));
    }
    EXPECT_TRUE(joined(files) == m_patched);
    EXPECT_TRUE(joined(m_set.files) == m_set.disc);
    // Read back as a sheet, it is the patched disc.
    const CueImage image(File::openForReading(m_dir / "out" / "Hack.cue"));
    EXPECT_EQ(image.size(), static_cast<std::int64_t>(m_patched.size()));
}

TEST_F(SheetWrite, RefusesBeforeWritingAnything) {
    NoProgress progress;
    const auto refused = [&](const std::function<void()>& run, const std::string& saying) {
        const std::vector<std::string> entries = entriesOf(m_dir / "game");
        const std::vector<std::string> all = m_dir.entries();
        const Bytes disc = joined(m_set.files);
        try {
            run();
            ADD_FAILURE() << "not refused: " << saying;
        } catch (const EngineError& e) {
            EXPECT_NE(std::string(e.what()).find(saying), std::string::npos) << e.what();
            EXPECT_TRUE(e.changedNothing()) << e.what();
        }
        EXPECT_TRUE(joined(m_set.files) == disc);
        EXPECT_EQ(entriesOf(m_dir / "game"), entries);
        EXPECT_EQ(m_dir.entries(), all);
    };
    {
        // Room for one of the two new files, not for both.
        const testing::FakeFreeSpace space(40 * kFrame);
        refused([&] { writeTracksInPlace(m_set.sheet, patched(), patch(), progress); }, "free");
    }
    Bytes longer = m_patched;
    longer.resize(longer.size() + kFrame);
    testing::writeBytes(m_dir / "longer.bin", longer);
    refused([&] { writeTracksInPlace(m_set.sheet, File::openForReading(m_dir / "longer.bin"), patch(), progress); },
            "keep their sizes");
    refused([&] { writeSheet(m_set.sheet, patched(), m_dir / "game" / "Game (USA).CUE", patch(), progress); },
            "that is one of the source sheet's files");
}

// The data track's file kept only as its ECM image ("... (Track 01).bin.ecm", Mode 2 Form 1 and Form 2 sectors with
// their codes), as many sets are: in place, the changed track is written as a new ECM image of its patched bytes beside
// the BIN of track 5 in the same committed step, its broken sectors stored literally; without room for both new files
// on the file system, nothing is written.
TEST_F(SheetWrite, ATrackKeptAsItsEcmImageIsWrittenAsANewEcmImage) {
    std::vector<testing::cd::Sector> sectors;
    for (std::int64_t i = 0; i < 30; ++i) {
        sectors.push_back(
            testing::cd::buildSector(i % 3 == 2 ? testing::cd::Layout::Form2WithEdc : testing::cd::Layout::Form1, i,
                                     static_cast<std::uint32_t>(i)));
    }
    const Bytes track = testing::cd::joinSectors(sectors);
    const fs::path packed = m_set.files[0].string() + ".ecm";
    testing::writeBytes(packed, testing::ecm::encode(track));
    fs::remove(m_set.files[0]);
    std::copy(track.begin(), track.end(), m_set.disc.begin());
    m_patched = m_set.disc;
    for (const std::size_t at : {std::size_t{100}, std::size_t{2 * kFrame + 700}, std::size_t{68 * kFrame + 5}}) {
        m_patched[at] ^= 0xFF;
    }
    testing::writeBytes(m_dir / "patched.bin", m_patched);
    const Bytes patchedTrack(m_patched.begin(), m_patched.begin() + static_cast<std::ptrdiff_t>(track.size()));
    const Bytes wasPacked = testing::readBytes(packed);
    const std::vector<std::string> entries = entriesOf(m_dir / "game");
    NoProgress progress;
    try {
        // Room for the ECM image or the BIN of track 5, not for both.
        const testing::FakeFreeSpace space(40 * kFrame);
        writeTracksInPlace(m_set.sheet, patched(), patch(), progress);
        ADD_FAILURE() << "not refused";
    } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("free"), std::string::npos) << e.what();
        EXPECT_TRUE(e.changedNothing()) << e.what();
    }
    EXPECT_TRUE(testing::readBytes(packed) == wasPacked);
    EXPECT_EQ(entriesOf(m_dir / "game"), entries);
    const TrackFilesWritten written = writeTracksInPlace(m_set.sheet, patched(), patch(), progress);
    EXPECT_EQ(written.written, 2U);
    EXPECT_EQ(written.kept, 3U);
    EXPECT_EQ(entriesOf(m_dir / "game"), entries);
    const Bytes now = testing::readBytes(packed);
    EXPECT_TRUE(testing::ecm::decode(now) == patchedTrack);
    EXPECT_TRUE(now == testing::ecm::encode(patchedTrack));
    // Stored as their type, the 19 Form 1 sectors whose codes the patch left whole take 284 bytes less each.
    EXPECT_LT(now.size(), track.size() - 19 * (kFrame - 16 - 4 - 2048));
    const std::vector<fs::path> bins(m_set.files.begin() + 1, m_set.files.end());
    EXPECT_TRUE(joined(bins) == Bytes(m_patched.begin() + static_cast<std::ptrdiff_t>(track.size()), m_patched.end()));
    EXPECT_EQ(CueImage(File::openForReading(m_set.sheet)).size(), static_cast<std::int64_t>(m_patched.size()));
}

// The room asked for an ECM image is the most one can take, a little more than the track's bytes: space enough for
// the new BIN of a 500-frame track is not enough for the ECM image of the same track.
TEST(SheetWriteRoom, ATrackKeptAsItsEcmImageNeedsRoomForTheMostItsImageCanTake) {
    const testing::TempDir dir;
    fs::create_directory(dir / "game");
    const SheetSet set = writeSet(dir / "game", "Game (USA).cue", {500, 12});
    Bytes patched = set.disc;
    patched[1000] ^= 0xFF;
    testing::writeBytes(dir / "patched.bin", patched);
    testing::writeBytes(dir / "fix.ppf", {'P', 'P', 'F'});
    const std::int64_t trackBytes = 500 * static_cast<std::int64_t>(kFrame);
    const std::int64_t space = (trackBytes + 4095) / 4096 * 4096;
    ASSERT_GT(ecm::mostEcmBytes(trackBytes), space);
    NoProgress progress;
    const testing::FakeFreeSpace room(space);
    const Bytes track = testing::readBytes(set.files[0]);
    // As a BIN the track fits.
    EXPECT_EQ(
        writeTracksInPlace(set.sheet, File::openForReading(dir / "patched.bin"), dir / "fix.ppf", progress).written,
        1U);
    const fs::path packed = set.files[0].string() + ".ecm";
    testing::writeBytes(packed, testing::ecm::encode(track));
    fs::remove(set.files[0]);
    const Bytes wasPacked = testing::readBytes(packed);
    try {
        writeTracksInPlace(set.sheet, File::openForReading(dir / "patched.bin"), dir / "fix.ppf", progress);
        ADD_FAILURE() << "not refused";
    } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("free"), std::string::npos) << e.what();
        EXPECT_TRUE(e.changedNothing()) << e.what();
    }
    EXPECT_TRUE(testing::readBytes(packed) == wasPacked);
    EXPECT_EQ(entriesOf(dir / "game"), (std::vector<std::string>{"Game (USA) (Track 01).bin.ecm",
                                                                 "Game (USA) (Track 02).bin", "Game (USA).cue"}));
}

// A run whose first move failed leaves its record: damaged, or naming a new file that is neither under its hidden name
// nor in place, it is refused and nothing changes; whole, it finishes the moves once.
TEST_F(SheetWrite, ARecordLeftBehindIsFinishedOnlyWhenItCanBe) {
    const fs::path record = movesRecordFor(m_set.sheet);
    const auto leaveARecord = [&] {
        FaultInjector faults;
        // The record's own naming is the first rename; the first move, the second.
        faults.inject(Call::Rename, 1, Fault::Fail, EIO);
        NoProgress progress;
        EXPECT_THROW(writeTracksInPlace(m_set.sheet, patched(), patch(), progress), EngineError);
        ASSERT_TRUE(fs::exists(record));
    };
    const auto refused = [&](const std::string& saying) {
        const std::vector<std::string> entries = entriesOf(m_dir / "game");
        const Bytes disc = joined(m_set.files);
        try {
            finishMoves(record);
            ADD_FAILURE() << "finished: " << saying;
        } catch (const EngineError& e) {
            EXPECT_NE(std::string(e.what()).find(saying), std::string::npos) << e.what();
            EXPECT_TRUE(e.changedNothing());
        }
        EXPECT_EQ(entriesOf(m_dir / "game"), entries);
        EXPECT_TRUE(joined(m_set.files) == disc);
    };

    leaveARecord();
    Bytes bytes = testing::readBytes(record);
    const Bytes whole = bytes;
    bytes[bytes.size() / 2] ^= 1;
    testing::writeBytes(record, bytes);
    refused("its checksum does not match its bytes");
    testing::writeBytes(record, Bytes(whole.begin(), whole.end() - 3));
    refused("");
    testing::writeBytes(record, whole);
    EXPECT_EQ(finishMoves(record), std::optional<std::size_t>(2));
    EXPECT_TRUE(joined(m_set.files) == m_patched);
    EXPECT_FALSE(fs::exists(record));
    EXPECT_EQ(finishMoves(record), std::nullopt);
    EXPECT_EQ(entriesOf(m_dir / "game").size(), 6U);

    // A new file taken away since: the record cannot be finished, and is left with the files as they are.
    for (std::size_t i = 0; i < m_set.files.size(); ++i) {
        const auto from = static_cast<std::ptrdiff_t>(i == 0 ? 0 : (30 + 12 * (i - 1)) * kFrame);
        const auto to = from + static_cast<std::ptrdiff_t>(fs::file_size(m_set.files[i]));
        testing::writeBytes(m_set.files[i], Bytes(m_set.disc.begin() + from, m_set.disc.begin() + to));
    }
    leaveARecord();
    for (const std::string& name : entriesOf(m_dir / "game")) {
        if (name.starts_with(".Game (USA) (Track 05).bin.part-")) {
            fs::remove(m_dir / "game" / name);
        }
    }
    refused("is neither under its hidden name");
    EXPECT_TRUE(fs::exists(record));
}

// Every call of a run fails in turn, with the file system's two ways of making new files.
TEST_F(SheetWrite, EachFailingCallLeavesEveryFileOldOrEveryOneNewOnceFinished) {
    for (const bool inPlace : {true, false}) {
        fs::create_directory(m_dir / "out");
        const auto run = [&] {
            NoProgress progress;
            if (inPlace) {
                writeTracksInPlace(m_set.sheet, patched(), patch(), progress);
            } else {
                writeSheet(m_set.sheet, patched(), m_dir / "out" / "Hack.cue", patch(), progress);
            }
        };
        const auto reset = [&] {
            for (std::size_t i = 0; i < m_set.files.size(); ++i) {
                const auto from = static_cast<std::ptrdiff_t>(i == 0 ? 0 : (30 + 12 * (i - 1)) * kFrame);
                const auto to = from + static_cast<std::ptrdiff_t>(fs::file_size(m_set.files[i]));
                testing::writeBytes(m_set.files[i], Bytes(m_set.disc.begin() + from, m_set.disc.begin() + to));
            }
            fs::remove_all(m_dir / "out");
            fs::create_directory(m_dir / "out");
        };
        const fs::path record = movesRecordFor(inPlace ? m_set.sheet : m_dir / "out" / "Hack.cue");
        const std::vector<fs::path> written = inPlace ? m_set.files : [&] {
            std::vector<fs::path> files;
            for (unsigned track = 1; track <= 5; ++track) {
                files.push_back(m_dir / "out" / ("Hack (Track 0" + std::to_string(track) + ").bin"));
            }
            return files;
        }();
        const std::vector<std::string> sourceEntries = entriesOf(m_dir / "game");
        for (const bool named : {false, true}) {
            std::vector<TracedCall> calls;
            reset();
            {
                FaultInjector tracer;
                tracer.withoutUnnamedFiles(named);
                run();
                calls = tracer.trace();
            }
            ASSERT_TRUE(joined(written) == m_patched);
            for (const TracedCall& call : calls) {
                for (const int error : {EIO, ENOSPC}) {
                    if (error == ENOSPC && call.call != Call::Pwrite && call.call != Call::Fsync) {
                        continue;
                    }
                    SCOPED_TRACE(std::string(callName(call.call)) + " #" + std::to_string(call.index) + " on " +
                                 call.file.string() + (named ? ", named temporary files" : "") +
                                 (inPlace ? ", in place" : ", a new sheet") + ", errno " + std::to_string(error));
                    reset();
                    std::string message;
                    bool nothing = false;
                    {
                        FaultInjector faults;
                        faults.withoutUnnamedFiles(named);
                        faults.inject(call.call, call.index, Fault::Fail, error);
                        try {
                            run();
                        } catch (const EngineError& e) {
                            message = e.what();
                            nothing = e.changedNothing();
                        }
                    }
                    if (!message.empty() && (nothing || !fs::exists(record))) {
                        EXPECT_FALSE(fs::exists(record)) << message;
                        if (inPlace) {
                            EXPECT_TRUE(joined(m_set.files) == m_set.disc) << message;
                        } else {
                            EXPECT_EQ(entriesOf(m_dir / "out"), std::vector<std::string>{}) << message;
                        }
                    } else {
                        // Committed: what the failure left, the next run finishes.
                        ASSERT_NO_THROW(finishMoves(record)) << message;
                        EXPECT_TRUE(joined(written) == m_patched) << message;
                        if (!inPlace && call.call != Call::Lstat) {
                            EXPECT_EQ(entriesOf(m_dir / "out").size(), 6U) << message;
                        }
                    }
                    // A named hidden file that cannot be looked at after its lock is not known to be the run's own,
                    // so it is left for the next run's cleanup (see ReplacingFile.h); here and above.
                    if (call.call != Call::Lstat) {
                        EXPECT_EQ(entriesOf(m_dir / "game"), sourceEntries) << message;
                    }
                    EXPECT_EQ(entriesOf(m_dir.path()),
                              (std::vector<std::string>{"fix.ppf", "game", "out", "patched.bin"}));
                }
            }
        }
    }
}

}  // namespace
}  // namespace tolvane::engine::cue
