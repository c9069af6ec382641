// apply onto a CHD image (in place, and to a new CHD; a PPF patch, which lays its records over the hunks, and an IPS
// patch, whose patched disc goes through a file of its own first), onto an ECM image (in place, and to a new ECM
// image, both through the patched disc in a file of its own), and from a CUE sheet to a new CHD of its tracks, with
// --fix-edc (which writes the codes it makes again into the hunks, or into the patched disc) and without, killed
// with SIGKILL, or stopped with SIGTERM, at points spread over the run, each reached for certain by holding the run
// there (tests/cli/stalling): the image is either exactly as before or completely patched, a copy either absent or
// complete, and whatever hidden file a killed run left is gone after the next run to the same place.

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <tuple>

#include "support/ChdDiscs.h"
#include "support/EcmReference.h"
#include "support/ReferencePatches.h"
#include "support/RunProgram.h"
#include "support/RunningProgram.h"
#include "support/SameBytes.h"

namespace tolvane::cli {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::Fill;
using Environment = std::vector<std::pair<std::string, std::string>>;

using Row = std::tuple<std::string, bool, std::string, bool>;

class ChdKilledRun : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        TOLVANE_NEEDS_CHDMAN();
        Bytes bin;
        const auto cue = testing::writeDisc(m_dir.path(), {{"MODE1/2352", 900, Fill::Mixed}}, bin);
        if (kind() == "chd") {
            TOLVANE_NEEDS_CHDMAN();
            testing::runChdman({"createcd", "-i", cue.string(), "-o", path(disc())});
        } else if (kind() == "ecm") {
            testing::writeBytes(m_dir / disc(), testing::ecm::encode(bin));
        }
        if (kind() != "cue") {
            for (const char* name : {"disc.cue", "track1.bin"}) {
                std::filesystem::remove(m_dir / name);
            }
        }
        testing::PatchBuilder ppf;
        testing::IpsBuilder ips;
        for (int i = 0; i < 300; ++i) {
            const Bytes bytes = testing::randomBytes(200, static_cast<std::uint32_t>(i));
            ppf.record(static_cast<std::int64_t>(i) * 7001, bytes);
            ips.record(static_cast<std::uint32_t>(i) * 7001, bytes);
        }
        testing::writeBytes(m_dir / "fix.ppf", ppf.build());
        testing::writeBytes(m_dir / "fix.ips", ips.build());
        m_original = testing::readBytes(m_dir / disc());
        const auto clean = testing::runProgram(testing::binDir() / "tolvane-cli", arguments());
        ASSERT_EQ(clean.exitCode, 0) << clean.err;
        // The records break codes that --fix-edc makes again.
        ASSERT_EQ(fixEdc(), clean.out.find("EDC/ECC: recomputed for ") != std::string::npos) << clean.out;
        ASSERT_EQ(clean.out.find("recomputed for 0 sectors"), std::string::npos) << clean.out;
        m_patched = testing::readBytes(m_dir / output());
        ASSERT_NE(m_patched, m_original);
        restore();
    }

    const std::string& patch() const { return std::get<0>(GetParam()); }
    bool inPlace() const { return std::get<1>(GetParam()); }
    const std::string& kind() const { return std::get<2>(GetParam()); }
    bool fixEdc() const { return std::get<3>(GetParam()); }
    std::string disc() const { return "disc." + kind(); }
    // A sheet's patched disc goes to a new CHD of its tracks.
    std::string outputKind() const { return kind() == "cue" ? "chd" : kind(); }
    std::string output() const { return inPlace() ? disc() : "out." + outputKind(); }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    std::vector<std::string> arguments() const {
        std::vector<std::string> arguments{"apply", path(disc()), path(patch())};
        if (!inPlace()) {
            arguments.insert(arguments.end(), {"-o", path(output())});
        }
        if (fixEdc()) {
            arguments.emplace_back("--fix-edc");
        }
        return arguments;
    }
    void restore() {
        testing::writeBytes(m_dir / disc(), m_original);
        std::filesystem::remove(m_dir / ("out." + outputKind()));
    }
    std::vector<std::string> hiddenFiles() const {
        std::vector<std::string> hidden;
        for (const std::string& name : m_dir.entries()) {
            if (name.front() == '.' && name.find(".part-") != std::string::npos) {
                hidden.push_back(name);
            }
        }
        return hidden;
    }

    testing::TempDir m_dir;
    Bytes m_original;
    Bytes m_patched;
};

// An environment variable and its value for the stalling program. Both are C strings, so comparing
// one needs a std::string; == on the pointers would compare addresses.
const std::pair<const char*, const char*> kPoints[] = {
    {"TOLVANE_TEST_STALL_PERCENT", "0"},    {"TOLVANE_TEST_STALL_PERCENT", "30"},
    {"TOLVANE_TEST_STALL_PERCENT", "70"},   {"TOLVANE_TEST_STALL_PERCENT", "100"},
    {"TOLVANE_TEST_STALL_CALL", "fsync:0"}, {"TOLVANE_TEST_STALL_CALL", "rename:0"},
};

TEST_P(ChdKilledRun, AtEachPointLeavesTheImageWholeAndNothingForLong) {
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
            const Bytes image = testing::readBytes(m_dir / disc());
            EXPECT_TRUE(image == m_original || (inPlace() && image == m_patched)) << "the image is half written";
            if (!inPlace() && std::filesystem::exists(m_dir / output())) {
                EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / output()), m_patched));
            }
            const auto next = testing::runProgram(testing::binDir() / "tolvane-cli", arguments());
            if (!inPlace() || image == m_original) {
                EXPECT_EQ(next.exitCode, 0) << next.err;
                EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / output()), m_patched));
            }
            EXPECT_TRUE(hiddenFiles().empty()) << "the next run left a killed run's hidden file";
        }
    }
}

TEST_P(ChdKilledRun, AStopBeforeTheMoveLeavesEverythingAsItWas) {
    for (const auto& [variable, value] : kPoints) {
        if (std::string(value) == "rename:0") {
            continue;  // once the new image moves, the run finishes
        }
        SCOPED_TRACE(std::string(variable) + "=" + value);
        restore();
        const std::vector<std::string> entries = m_dir.entries();
        testing::RunningProgram program(testing::binDir() / "tolvane-cli-stalling", arguments(), {{variable, value}});
        ASSERT_TRUE(program.waitForError("stalled for a test", 60s)) << program.err();
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait(), 128 + SIGTERM) << program.err();
        EXPECT_NE(program.err().find("was stopped"), std::string::npos) << program.err();
        EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / disc()), m_original));
        EXPECT_EQ(m_dir.entries(), entries);
    }
}

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
    const std::string& kind = std::get<2>(info.param);
    return std::string(kind == "ecm"   ? "Ecm"
                       : kind == "cue" ? "Cue"
                                       : "") +
           (std::get<0>(info.param) == "fix.ppf" ? "Ppf" : "Ips") + (std::get<1>(info.param) ? "InPlace" : "ToACopy") +
           (std::get<3>(info.param) ? "FixEdc" : "");
}

INSTANTIATE_TEST_SUITE_P(Apply, ChdKilledRun,
                         ::testing::Combine(::testing::Values("fix.ppf", "fix.ips"), ::testing::Bool(),
                                            ::testing::Values("chd", "ecm"), ::testing::Bool()),
                         rowName);
INSTANTIATE_TEST_SUITE_P(ApplyToANewChd, ChdKilledRun,
                         ::testing::Combine(::testing::Values("fix.ppf", "fix.ips"), ::testing::Values(false),
                                            ::testing::Values("cue"), ::testing::Bool()),
                         rowName);

}  // namespace
}  // namespace tolvane::cli
