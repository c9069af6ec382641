// apply onto a CUE sheet with a BIN per track (in place, and to a new sheet; a PPF and an IPS patch, each changing
// three of its eleven track files) killed with SIGKILL, or stopped with SIGTERM, at points spread over the run, each
// reached for certain by holding the run there (tests/cli/stalling): the new track files go into place together, so
// after a kill either every track file is as before and nothing of the run is left, or the run had committed to its
// moves, no command reads the sheet until they are made, and the next apply makes them; every track file is then
// the patched one. The eight files the patch does not change are never written.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <map>
#include <string>
#include <tuple>

#include "support/ChdDiscs.h"
#include "support/ReferencePatches.h"
#include "support/RunProgram.h"
#include "support/RunningProgram.h"
#include "support/SlowCdCodes.h"

namespace tolvane::cli {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using Environment = std::vector<std::pair<std::string, std::string>>;
namespace fs = std::filesystem;

constexpr unsigned kTracks = 11;
constexpr std::uint32_t kDataFrames = 400;
constexpr std::uint32_t kAudioFrames = 160;

std::string two(unsigned n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

std::string trackName(const std::string& game, unsigned track) {
    return game + " (Track " + two(track) + ").bin";
}

// Where track `track` starts on the merged disc.
std::int64_t trackStart(unsigned track) {
    return track == 1 ? 0 : (kDataFrames + (track - 2) * kAudioFrames) * std::int64_t{2352};
}

class CueSheetKilledRun : public ::testing::TestWithParam<std::tuple<std::string, bool>> {
protected:
    void SetUp() override {
        std::vector<testing::cd::Sector> sectors;
        for (std::uint32_t i = 0; i < kDataFrames; ++i) {
            sectors.push_back(testing::cd::buildSector(testing::cd::Layout::Form1, i, 90 + i));
        }
        std::string sheet;
        for (unsigned track = 1; track <= kTracks; ++track) {
            const Bytes bytes = track == 1
                                    ? testing::cd::joinSectors(sectors)
                                    : testing::trackBytes({"AUDIO", kAudioFrames, testing::Fill::Waveform}, 0, track);
            m_original.insert(m_original.end(), bytes.begin(), bytes.end());
            sheet += "FILE \"" + trackName("Game (USA)", track) + "\" BINARY\r\n  TRACK " + two(track) +
                     (track == 1 ? " MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
                                 : " AUDIO\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n");
        }
        m_sheet = testing::toBytes(sheet);
        // Changes in tracks 1, 5 and 11; many records, so that the run has many points to be held at.
        testing::PatchBuilder ppf;
        testing::IpsBuilder ips;
        m_patched = m_original;
        for (int i = 0; i < 120; ++i) {
            const std::int64_t at = i < 100   ? 0x9400 + i * 5003
                                    : i < 110 ? trackStart(5) + 300 + (i - 100) * 4001
                                              : trackStart(11) + 900 + (i - 110) * 3001;
            const Bytes bytes = testing::randomBytes(100, static_cast<std::uint32_t>(i));
            ppf.record(at, bytes);
            ips.record(static_cast<std::uint32_t>(at), bytes);
            std::copy(bytes.begin(), bytes.end(), m_patched.begin() + at);
        }
        ppf.imageSize(static_cast<std::uint32_t>(m_original.size()));
        ppf.checkBlock(Bytes(m_original.begin() + 0x9320, m_original.begin() + 0x9320 + 1024));
        testing::writeBytes(m_dir / "fix.ppf", ppf.build());
        testing::writeBytes(m_dir / "fix.ips", ips.build());
        restore();
    }

    const std::string& patch() const { return std::get<0>(GetParam()); }
    bool inPlace() const { return std::get<1>(GetParam()); }
    // The sheet the run writes the files of, and the name its track files begin with.
    std::string game() const { return inPlace() ? "Game (USA)" : "Hack"; }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    std::vector<std::string> arguments() const {
        std::vector<std::string> arguments{"apply", path("Game (USA).cue"), path(patch())};
        if (!inPlace()) {
            arguments.insert(arguments.end(), {"-o", path("Hack.cue")});
        }
        return arguments;
    }
    void restore() {
        for (const std::string& name : m_dir.entries()) {
            if (name != "fix.ppf" && name != "fix.ips") {
                fs::remove(m_dir / name);
            }
        }
        testing::writeBytes(m_dir / "Game (USA).cue", m_sheet);
        for (unsigned track = 1; track <= kTracks; ++track) {
            const auto from = static_cast<std::ptrdiff_t>(trackStart(track));
            const auto to = static_cast<std::ptrdiff_t>(track == kTracks ? m_original.size() : trackStart(track + 1));
            testing::writeBytes(m_dir / trackName("Game (USA)", track),
                                Bytes(m_original.begin() + from, m_original.begin() + to));
        }
        for (const unsigned track : {2U, 3U, 4U, 6U, 7U, 8U, 9U, 10U}) {
            m_untouched[track] = stamp(trackName("Game (USA)", track));
        }
    }
    // The track files of the written sheet joined; empty when some are not there.
    Bytes disc() const {
        Bytes all;
        for (unsigned track = 1; track <= kTracks; ++track) {
            const fs::path file = m_dir / trackName(game(), track);
            if (!fs::exists(file)) {
                return {};
            }
            const Bytes bytes = testing::readBytes(file);
            all.insert(all.end(), bytes.begin(), bytes.end());
        }
        return all;
    }
    // Inode and change time: a file written in any way, or replaced, gets new ones.
    std::pair<ino_t, std::int64_t> stamp(const std::string& name) const {
        struct stat st {};
        ::stat((m_dir / name).c_str(), &st);
        return {st.st_ino, static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
    }
    void expectUntouchedFilesUntouched() const {
        for (const auto& [track, before] : m_untouched) {
            EXPECT_EQ(stamp(trackName("Game (USA)", track)), before) << "track " << track << " was written";
        }
    }
    std::vector<std::string> leftovers() const {
        std::vector<std::string> left;
        for (const std::string& name : m_dir.entries()) {
            if ((name.front() == '.' && name.find(".part-") != std::string::npos) ||
                name.find(".tolvane-moves") != std::string::npos) {
                left.push_back(name);
            }
        }
        return left;
    }
    bool movesPending() const { return fs::exists(m_dir / (game() + ".cue.tolvane-moves")); }

    testing::TempDir m_dir;
    Bytes m_sheet;
    Bytes m_original;
    Bytes m_patched;
    std::map<unsigned, std::pair<ino_t, std::int64_t>> m_untouched;
};

// Before the new files are saved, between their flushes, at the record's naming and at each move after it.
const std::pair<const char*, const char*> kPoints[] = {
    {"TOLVANE_TEST_STALL_PERCENT", "0"},     {"TOLVANE_TEST_STALL_PERCENT", "40"},
    {"TOLVANE_TEST_STALL_PERCENT", "90"},    {"TOLVANE_TEST_STALL_CALL", "fsync:0"},
    {"TOLVANE_TEST_STALL_CALL", "fsync:2"},  {"TOLVANE_TEST_STALL_CALL", "rename:0"},
    {"TOLVANE_TEST_STALL_CALL", "rename:1"}, {"TOLVANE_TEST_STALL_CALL", "rename:2"},
    {"TOLVANE_TEST_STALL_CALL", "rename:3"},
};

TEST_P(CueSheetKilledRun, AtEachPointLeavesEveryTrackOldOrTheNextRunMakesEveryOneNew) {
    const auto clean = testing::runProgram(testing::binDir() / "tolvane-cli", arguments());
    ASSERT_EQ(clean.exitCode, 0) << clean.err;
    ASSERT_TRUE(disc() == m_patched);
    for (const bool named : {false, true}) {
        for (const auto& [variable, value] : kPoints) {
            SCOPED_TRACE(std::string(variable) + "=" + value + (named ? ", named temporary files" : ""));
            restore();
            Environment environment{{variable, value}};
            if (named) {
                environment.emplace_back("TOLVANE_TEST_NO_UNNAMED_FILES", "1");
            }
            testing::RunningProgram program(testing::binDir() / "tolvane-cli-stalling", arguments(), environment);
            ASSERT_TRUE(program.waitForError("stalled for a test", 60s)) << program.err();
            program.signal(SIGKILL);
            program.wait();
            EXPECT_EQ(program.terminatingSignal(), SIGKILL);
            expectUntouchedFilesUntouched();
            const bool committed = movesPending();
            if (!committed) {
                // Nothing of the run is in place: the source as it was, and no new sheet.
                EXPECT_TRUE(testing::readBytes(m_dir / "Game (USA).cue") == m_sheet);
                if (inPlace()) {
                    EXPECT_TRUE(disc() == m_original);
                } else {
                    for (const std::string& name : m_dir.entries()) {
                        EXPECT_FALSE(name.starts_with("Hack")) << name << " is there before the run committed";
                    }
                }
            } else if (fs::exists(m_dir / (game() + ".cue"))) {
                // Until its moves are made, the sheet is not read as a disc.
                const auto check = testing::runProgram(testing::binDir() / "tolvane-cli",
                                                       {"check", path("fix.ppf"), path(game() + ".cue")});
                EXPECT_EQ(check.exitCode, 1);
                EXPECT_NE(check.err.find("an apply that did not finish"), std::string::npos) << check.err;
            }
            const auto next = testing::runProgram(testing::binDir() / "tolvane-cli", arguments());
            if (committed) {
                EXPECT_NE(next.out.find("did not finish; finished it"), std::string::npos) << next.out << next.err;
            }
            // A PPF apply in place after the finished moves finds the patch applied already, and changes nothing.
            if (!(committed && inPlace() && patch() == "fix.ppf")) {
                EXPECT_EQ(next.exitCode, 0) << next.err;
            }
            EXPECT_TRUE(disc() == m_patched) << "the track files are not all the patched ones";
            expectUntouchedFilesUntouched();
            EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "the next run left a killed run's file";
        }
    }
}

TEST_P(CueSheetKilledRun, AStopBeforeTheRecordLeavesEverythingAsItWasAndOneAfterItLetsTheRunFinish) {
    for (const auto& [variable, value] : kPoints) {
        SCOPED_TRACE(std::string(variable) + "=" + value);
        restore();
        const std::vector<std::string> entries = m_dir.entries();
        testing::RunningProgram program(testing::binDir() / "tolvane-cli-stalling", arguments(), {{variable, value}});
        ASSERT_TRUE(program.waitForError("stalled for a test", 60s)) << program.err();
        program.signal(SIGTERM);
        const int status = program.wait();
        expectUntouchedFilesUntouched();
        // The first rename names the record, which commits the run to its moves: a stop held there lets it finish.
        if (std::string(value).starts_with("rename:")) {
            EXPECT_EQ(status, 0) << program.err();
            EXPECT_TRUE(disc() == m_patched);
            EXPECT_EQ(leftovers(), std::vector<std::string>{});
            continue;
        }
        EXPECT_EQ(status, 128 + SIGTERM) << program.err();
        EXPECT_NE(program.err().find("was stopped"), std::string::npos) << program.err();
        EXPECT_TRUE(disc() == (inPlace() ? m_original : Bytes{}));
        EXPECT_EQ(m_dir.entries(), entries);
    }
}

// While an apply in place holds the sheet, a second one is refused; a copy to a new sheet only reads it, and a second
// copy beside it goes ahead.
TEST_P(CueSheetKilledRun, ASecondApplyWhileOneIsUnderWay) {
    testing::RunningProgram program(testing::binDir() / "tolvane-cli-stalling", arguments(),
                                    {{"TOLVANE_TEST_STALL_PERCENT", "50"}});
    ASSERT_TRUE(program.waitForError("stalled for a test", 60s)) << program.err();
    for (const char* other : {"fix.ppf", "fix.ips"}) {
        std::vector<std::string> second{"apply", path("Game (USA).cue"), path(other)};
        if (!inPlace()) {
            second.insert(second.end(), {"-o", path(std::string("Other ") + other + ".cue")});
        }
        const auto run = testing::runProgram(testing::binDir() / "tolvane-cli", second);
        EXPECT_EQ(run.exitCode, inPlace() ? 1 : 0) << run.err;
        if (inPlace()) {
            EXPECT_NE(run.err.find("Another apply is writing the files of"), std::string::npos) << run.err;
        }
    }
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 128 + SIGTERM) << program.err();
    EXPECT_TRUE(disc() == (inPlace() ? m_original : Bytes{}));
    expectUntouchedFilesUntouched();
}

INSTANTIATE_TEST_SUITE_P(Apply, CueSheetKilledRun,
                         ::testing::Combine(::testing::Values("fix.ppf", "fix.ips"), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == "fix.ppf" ? "Ppf" : "Ips") +
                                    (std::get<1>(info.param) ? "InPlace" : "ToANewSheet");
                         });

}  // namespace
}  // namespace tolvane::cli
