// The promises of "What Tolvane promises about your files", held for every writing command of every patch format on
// every image kind (the rows of support/ContractRows): a run killed with SIGKILL at points spread over it leaves each
// output old or whole, the inputs untouched, and the next run to the same place finishes the job and leaves no
// hidden file; a run stopped by SIGINT, SIGTERM or SIGHUP says so in one line, exits with 128 plus the signal and
// leaves every file as it was; a run whose writes fail from any one on (a full disk), or whose flush or move into
// place fails, says so, exits 1 and leaves every file as it was; a run whose flush of a folder fails finishes, says
// that its files are in place but not flushed, and exits 1. Each point is reached for certain by the test
// build (tests/cli/stalling), which holds the run there or fails the call there. A set of files moved into place
// together (a sheet's track files) is every one old or every one new, once the next run has made the moves its move
// record names: that record is the one file a kill may leave.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <regex>

#include "support/ChdDiscs.h"
#include "support/ContractRows.h"
#include "support/RunProgram.h"
#include "support/RunningProgram.h"
#include "support/SameBytes.h"

namespace tolvane::cli {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::ContractRow;
using testing::Writing;
using Environment = std::vector<std::pair<std::string, std::string>>;

bool isHidden(const std::string& name) {
    return name.front() == '.' && name.find(".part-") != std::string::npos;
}

// How many writes, flushes and moves a whole run makes (the test build counts them).
struct CallCounts {
    int pwrite = 0;
    int fsync = 0;
    int rename = 0;
    // Before the first move into place: once a file moves, the run finishes whatever comes.
    int pwriteBeforeMove = 0;
    int fsyncBeforeMove = 0;
    int progress = 0;  // the highest percent the progress reached
};

class ContractSweep : public ::testing::TestWithParam<ContractRow> {
protected:
    void SetUp() override {
        if (testing::needsChdman(GetParam())) {
            TOLVANE_NEEDS_CHDMAN();
        }
        m_folder.emplace(GetParam());
        const auto clean = runToTheEnd({{"TOLVANE_TEST_COUNT_CALLS", "1"}});
        ASSERT_EQ(clean.exitCode, 0) << clean.err;
        std::smatch counted;
        ASSERT_TRUE(
            std::regex_search(clean.err, counted,
                              std::regex("calls pwrite=(\\d+) fsync=(\\d+) rename=(\\d+) before-move "
                                         "pwrite=(\\d+) fsync=(\\d+) progress=(-?\\d+) folder-fsync=([\\d,]*)")))
            << clean.err;
        const std::string folders = "," + counted[7].str() + ",";
        m_calls = {std::stoi(counted[1]), std::stoi(counted[2]), std::stoi(counted[3]),
                   std::stoi(counted[4]), std::stoi(counted[5]), std::stoi(counted[6])};
        for (int i = 0; i < m_calls.fsync; ++i) {
            if (folders.find("," + std::to_string(i) + ",") != std::string::npos) {
                m_folderFsyncs.push_back(i);
            }
        }
        // An apply that patches the image itself keeps undo data beside it, which the next apply rolls back from.
        m_underUndoData = clean.out.find("Keeping undo data") != std::string::npos;
        for (const std::string& name : folder().outputs()) {
            m_whole.push_back(testing::readBytes(folder() / name));
            ASSERT_NE(m_whole.back(), folder().before()[m_whole.size() - 1]) << name << " is what it was";
        }
        for (const std::string& name : folder().inputs()) {
            m_inputs.push_back(testing::readBytes(folder() / name));
        }
        m_finished = folder().dir().entries();
        folder().restore();
    }

    const testing::ContractFolder& folder() const { return *m_folder; }
    bool inPlace() const { return GetParam().command == Writing::ApplyInPlace; }
    // Whether a killed or failed run committed to moves it did not finish.
    bool movesPending() const {
        return !folder().movesRecord().empty() && std::filesystem::exists(folder() / folder().movesRecord());
    }

    testing::ProgramResult runToTheEnd(const Environment& environment = {}) const {
        testing::RunningProgram program(testing::binDir() / "tolvane-cli-stalling", folder().arguments(), environment);
        testing::ProgramResult result;
        result.exitCode = program.wait();
        result.out = program.out();
        result.err = program.err();
        return result;
    }

    std::vector<std::string> hiddenFiles() const {
        std::vector<std::string> hidden;
        for (const std::string& name : folder().dir().entries()) {
            if (isHidden(name)) {
                hidden.push_back(name);
            }
        }
        return hidden;
    }

    // The points a run is held at: spread over its progress, and at each flush and each move into place.
    std::vector<std::pair<std::string, std::string>> holdPoints() const {
        std::vector<std::pair<std::string, std::string>> points;
        for (const int percent : {0, 25, 50, 75, 100}) {
            if (percent <= m_calls.progress) {
                points.emplace_back("TOLVANE_TEST_STALL_PERCENT", std::to_string(percent));
            }
        }
        for (int i = 0; i < m_calls.fsync; ++i) {
            points.emplace_back("TOLVANE_TEST_STALL_CALL", "fsync:" + std::to_string(i));
        }
        for (int i = 0; i < m_calls.rename; ++i) {
            points.emplace_back("TOLVANE_TEST_STALL_CALL", "rename:" + std::to_string(i));
        }
        return points;
    }

    void expectInputsUntouched() const {
        for (std::size_t i = 0; i < folder().inputs().size(); ++i) {
            EXPECT_TRUE(testing::sameBytes(testing::readBytes(folder() / folder().inputs()[i]), m_inputs[i]))
                << folder().inputs()[i] << " changed";
        }
    }

    // Each output as before the run or as a finished run leaves it, and the log new only beside a new undo.
    void expectEachOutputOldOrWhole() const {
        const auto& outputs = folder().outputs();
        std::vector<bool> isWhole;
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            const Bytes got = testing::readBytes(folder() / outputs[i]);
            isWhole.push_back(got == m_whole[i]);
            // An image patched under undo data is whatever the kill left until the next apply rolls it back.
            const bool rolledBackLater =
                m_underUndoData && std::filesystem::exists(folder() / (outputs[i] + ".tolvane-undo"));
            EXPECT_TRUE(got == folder().before()[i] || isWhole.back() || rolledBackLater)
                << outputs[i] << " is neither as it was nor finished (" << got.size() << " bytes)";
        }
        // The log moves into place after the undo: a new undo means a new log.
        if (GetParam().command == Writing::Reverse && isWhole[0]) {
            EXPECT_TRUE(isWhole[1]) << "a new " << outputs[0] << " beside an old log";
        }
        // A set moved together is all old or all new unless its moves are pending.
        if (!folder().movesRecord().empty() && !movesPending()) {
            EXPECT_TRUE(std::all_of(isWhole.begin(), isWhole.end(), [](bool b) { return b; }) ||
                        std::none_of(isWhole.begin(), isWhole.end(), [](bool b) { return b; }))
                << "some files of the set are new and some old, and no moves are pending";
        }
        expectInputsUntouched();
    }

    // The next ordinary run to the same place finishes the job and leaves no hidden file. An image patched in
    // place by the killed run is put back first: patching it again is a different job.
    // A run that committed to its moves has them made by the next run, which then goes on with its own job: in
    // place, that is the patch onto the patched files, which a format that knows its source refuses.
    void expectTheNextRunFinishes() const {
        const bool pending = movesPending();
        if (inPlace() && !pending) {
            bool whole = true;
            for (std::size_t i = 0; i < folder().outputs().size(); ++i) {
                whole = whole && testing::readBytes(folder() / folder().outputs()[i]) == m_whole[i];
            }
            if (whole) {
                for (std::size_t i = 0; i < folder().outputs().size(); ++i) {
                    testing::writeBytes(folder() / folder().outputs()[i], folder().before()[i]);
                }
            }
        }
        const auto next = testing::runProgram(testing::binDir() / "tolvane-cli", folder().arguments());
        if (pending) {
            EXPECT_NE(next.out.find("did not finish; finished it"), std::string::npos) << next.out << next.err;
        }
        if (!(pending && inPlace())) {
            EXPECT_EQ(next.exitCode, 0) << next.err;
        }
        for (std::size_t i = 0; i < folder().outputs().size(); ++i) {
            EXPECT_TRUE(testing::sameBytes(testing::readBytes(folder() / folder().outputs()[i]), m_whole[i]))
                << folder().outputs()[i];
        }
        EXPECT_EQ(folder().dir().entries(), m_finished) << "the next run left a killed run's file";
    }

    std::optional<testing::ContractFolder> m_folder;
    CallCounts m_calls;
    std::vector<int> m_folderFsyncs;  // which flushes of a whole run are of a folder
    std::vector<Bytes> m_whole;
    std::vector<Bytes> m_inputs;
    std::vector<std::string> m_finished;
    bool m_underUndoData = false;
};

TEST_P(ContractSweep, KilledAtEachPointLeavesNothingHalfWrittenAndNothingForLong) {
    for (const bool named : {false, true}) {
        for (const auto& [variable, value] : holdPoints()) {
            SCOPED_TRACE(::testing::Message() << variable << "=" << value << (named ? ", named temporary files" : ""));
            folder().restore();
            Environment environment{{variable, value}};
            if (named) {
                environment.emplace_back("TOLVANE_TEST_NO_UNNAMED_FILES", "1");
            }
            testing::RunningProgram program(testing::binDir() / "tolvane-cli-stalling", folder().arguments(),
                                            environment);
            ASSERT_TRUE(program.waitForError("stalled for a test", 60s)) << program.err();
            program.signal(SIGKILL);
            program.wait();
            EXPECT_EQ(program.terminatingSignal(), SIGKILL);
            expectEachOutputOldOrWhole();
            if (!named && !folder().movesRecord().empty()) {
                // A set's files are each named once saved, for its record to name them: at most one per file and
                // the record's own until it moves, and one at least while a move waits.
                EXPECT_LE(hiddenFiles().size(), folder().outputs().size() + 1);
                if (value.rfind("rename:", 0) == 0) {
                    EXPECT_GE(hiddenFiles().size(), 1u);
                }
            } else if (!named) {
                // An unnamed file vanishes with the run; one is left only once it was named for its move.
                EXPECT_EQ(hiddenFiles().size(), value.rfind("rename:", 0) == 0 ? 1u : 0u);
            } else if (value.rfind("rename:", 0) == 0 ||
                       (value.rfind("fsync:", 0) == 0 && std::stoi(value.substr(6)) < m_calls.fsyncBeforeMove)) {
                // A named temporary file for each output being saved, until it moved.
                EXPECT_GE(hiddenFiles().size(), 1u) << "named temporary files, yet none left";
            }
            expectTheNextRunFinishes();
        }
    }
}

TEST_P(ContractSweep, StoppedAtEachPointSaysSoExitsWithTheSignalAndLeavesEverythingAsItWas) {
    std::vector<std::pair<std::string, std::string>> points;
    for (const int percent : {0, 30, 50, 90}) {
        if (percent <= m_calls.progress) {
            points.emplace_back("TOLVANE_TEST_STALL_PERCENT", std::to_string(percent));
        }
    }
    // Once a file moves into place the run finishes; every flush before that is a point to stop at.
    for (int i = 0; i < m_calls.fsyncBeforeMove; ++i) {
        points.emplace_back("TOLVANE_TEST_STALL_CALL", "fsync:" + std::to_string(i));
    }
    for (const auto& [variable, value] : points) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(::testing::Message() << variable << "=" << value << ", signal " << signal);
            folder().restore();
            const auto entries = folder().dir().entries();
            testing::RunningProgram program(testing::binDir() / "tolvane-cli-stalling", folder().arguments(),
                                            {{variable, value}});
            ASSERT_TRUE(program.waitForError("stalled for a test", 60s)) << program.out() << program.err();
            program.signal(signal);
            EXPECT_EQ(program.wait(), 128 + signal) << program.err();
            // The hold's own line, then exactly one line about the stop.
            const std::string err = program.err().substr(program.err().find('\n') + 1);
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_NE(err.find("was stopped"), std::string::npos) << err;
            // Nothing on stdout but, for an image patched under undo data, where that data is kept.
            const std::string out = program.out();
            EXPECT_TRUE(out.empty() || (m_underUndoData && out.rfind("Keeping undo data in ", 0) == 0 &&
                                        std::count(out.begin(), out.end(), '\n') == 1))
                << out;
            EXPECT_EQ(folder().dir().entries(), entries);
            for (std::size_t i = 0; i < folder().outputs().size(); ++i) {
                EXPECT_TRUE(
                    testing::sameBytes(testing::readBytes(folder() / folder().outputs()[i]), folder().before()[i]))
                    << folder().outputs()[i];
            }
            expectInputsUntouched();
        }
    }
}

// A full disk, or a flush of a file before the first move that fails, leaves every file as it was; a move into place
// that fails leaves each output old or whole, as a kill there does. Either way the run says so and exits 1, and after
// a failed move the next run finishes the job. A flush of a folder that fails, before the first move or after any,
// leaves the run to finish: it says its files are in place but their folder was not flushed, and exits 1.
TEST_P(ContractSweep, AFailingWriteFlushOrMoveLeavesNothingHalfWritten) {
    ASSERT_GT(m_calls.pwriteBeforeMove, 0) << "the run wrote nothing through the file layer";
    std::vector<std::string> faults;
    // A full disk from the first write, from the middle one and at the last.
    for (const int at : {0, m_calls.pwriteBeforeMove / 2, m_calls.pwriteBeforeMove - 1}) {
        faults.push_back("pwrite:" + std::to_string(at));
    }
    const auto ofAFolder = [this](int flush) {
        return std::find(m_folderFsyncs.begin(), m_folderFsyncs.end(), flush) != m_folderFsyncs.end();
    };
    for (int i = 0; i < m_calls.fsyncBeforeMove; ++i) {
        faults.push_back("fsync:" + std::to_string(i));
    }
    for (const int i : m_folderFsyncs) {
        if (i >= m_calls.fsyncBeforeMove) {
            faults.push_back("fsync:" + std::to_string(i));
        }
    }
    for (const std::string& fault : faults) {
        SCOPED_TRACE(fault);
        folder().restore();
        const auto entries = folder().dir().entries();
        const auto failed = runToTheEnd({{"TOLVANE_TEST_FAIL_CALL", fault}});
        const bool full = fault.rfind("pwrite:", 0) == 0;
        EXPECT_EQ(failed.exitCode, 1) << failed.err;
        if (!full && ofAFolder(std::stoi(fault.substr(6)))) {
            EXPECT_NE(failed.err.find("are in place, but their folder"), std::string::npos) << failed.err;
            EXPECT_NE(failed.err.find("could not be flushed to disk: Input/output error. A power cut may still take "
                                      "back the change (durability not assured).\n"),
                      std::string::npos)
                << failed.err;
            EXPECT_EQ(folder().dir().entries(), m_finished);
            for (std::size_t i = 0; i < folder().outputs().size(); ++i) {
                EXPECT_TRUE(testing::sameBytes(testing::readBytes(folder() / folder().outputs()[i]), m_whole[i]))
                    << folder().outputs()[i];
            }
            expectInputsUntouched();
            continue;
        }
        EXPECT_NE(failed.err.find(full ? "No space left on device" : "Input/output error"), std::string::npos)
            << failed.err;
        EXPECT_EQ(folder().dir().entries(), entries);
        for (std::size_t i = 0; i < folder().outputs().size(); ++i) {
            EXPECT_TRUE(testing::sameBytes(testing::readBytes(folder() / folder().outputs()[i]), folder().before()[i]))
                << folder().outputs()[i];
        }
        expectInputsUntouched();
    }

    for (int i = 0; i < m_calls.rename; ++i) {
        const std::string fault = "rename:" + std::to_string(i);
        SCOPED_TRACE(fault);
        folder().restore();
        const auto failed = runToTheEnd({{"TOLVANE_TEST_FAIL_CALL", fault}});
        EXPECT_EQ(failed.exitCode, 1) << failed.err;
        EXPECT_NE(failed.err.find("Input/output error"), std::string::npos) << failed.err;
        expectEachOutputOldOrWhole();
        expectTheNextRunFinishes();
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ContractSweep, ::testing::ValuesIn(testing::contractRows()),
                         [](const auto& info) { return testing::rowName(info.param); });

// Another run to the same place does not take the hidden file of a run still writing it. For the rows that write
// files beside their inputs: an apply in place has one image to patch, and a second one there is another job.
class ContractSweepBesideAnother : public ContractSweep {};

std::vector<ContractRow> rowsBesideTheirInputs() {
    std::vector<ContractRow> rows;
    for (const ContractRow& row : testing::contractRows()) {
        if (row.command != Writing::ApplyInPlace) {
            rows.push_back(row);
        }
    }
    return rows;
}

TEST_P(ContractSweepBesideAnother, ARunningWritersHiddenFileSurvivesAnotherRunsCleanup) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary files" : "unnamed temporary files");
        folder().restore();
        // Named files while they are saved, or the moment an unnamed one is given its name: a hidden file exists.
        Environment environment{{"TOLVANE_TEST_STALL_CALL", named ? "fsync:0" : "rename:0"}};
        if (named) {
            environment.emplace_back("TOLVANE_TEST_NO_UNNAMED_FILES", "1");
        }
        testing::RunningProgram writer(testing::binDir() / "tolvane-cli-stalling", folder().arguments(), environment);
        ASSERT_TRUE(writer.waitForError("stalled for a test", 60s)) << writer.err();
        const auto held = hiddenFiles();
        ASSERT_FALSE(held.empty());

        const auto other = testing::runProgram(testing::binDir() / "tolvane-cli", folder().arguments());
        EXPECT_EQ(other.exitCode, 0) << other.err;
        EXPECT_EQ(hiddenFiles(), held) << "another run removed the files of a run still writing them";

        // Let the held run go on: before its files move it stops as asked, once they are moving it finishes; either way
        // it takes its hidden files with it.
        writer.signal(SIGTERM);
        EXPECT_EQ(writer.wait(), named ? 128 + SIGTERM : 0) << writer.err();
        EXPECT_TRUE(hiddenFiles().empty());
        EXPECT_TRUE(testing::sameBytes(testing::readBytes(folder() / folder().outputs()[0]), m_whole[0]));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ContractSweepBesideAnother, ::testing::ValuesIn(rowsBesideTheirInputs()),
                         [](const auto& info) { return testing::rowName(info.param); });

}  // namespace
}  // namespace tolvane::cli
