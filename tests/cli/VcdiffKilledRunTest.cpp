// tolvane-cli killed with SIGKILL at points spread over a VCDIFF reverse (with its log) and apply, each reached
// for certain by holding the run there (tests/cli/stalling): every output is either exactly as before or
// complete, the inputs are untouched, and whatever hidden file the killed run left is gone after the next run to
// the same place.

#include <gtest/gtest.h>

#include <csignal>

#include "support/RunProgram.h"
#include "support/RunningProgram.h"
#include "support/SameBytes.h"
#include "support/VcdiffBuilder.h"

namespace tolvane::cli {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using Environment = std::vector<std::pair<std::string, std::string>>;

// Kills the tool at chosen points of a command and checks that each output is still the old
// version or the finished one. SetUp builds a patch by hand and runs the command once undisturbed,
// keeping the results in m_whole as the reference. For each hold the test puts the old outputs
// back, starts the stalling build, waits until it reports the stall, kills it and looks at the
// folder. A normal run with the same arguments must then finish the work and leave no file whose
// name this helper recognises as temporary.
bool isHidden(const std::string& name) {
    return name.front() == '.' && name.find(".part-") != std::string::npos;
}

// The order of outputs carries meaning: m_whole is filled in the same order, and where there are
// two, the test takes the first as the undo and the second as its log. The name becomes part of
// the gtest name, so it may hold only letters, digits and underscores.
struct KilledCommand {
    const char* name;
    std::vector<std::string> arguments;  // "@" stands for the test's folder
    std::vector<const char*> outputs;    // what it writes, each with an old version beforehand
};

const KilledCommand kCommands[] = {
    {"Reverse",
     {"reverse", "@/hack.vcdiff", "@/game.bin", "@/undo.vcdiff", "--debug"},
     {"undo.vcdiff", "undo-debug.txt"}},
    {"ApplyToACopy", {"apply", "@/game.bin", "@/hack.vcdiff", "-o", "@/out.bin"}, {"out.bin"}},
};

// Each pair is an environment variable and its value for the stalling build. The number after a
// call's name counts from 0, so rename:1 is the second rename, which only a command with two
// outputs makes.
const std::pair<const char*, const char*> kHolds[] = {
    {"TOLVANE_TEST_STALL_PERCENT", "0"},     {"TOLVANE_TEST_STALL_PERCENT", "50"},
    {"TOLVANE_TEST_STALL_PERCENT", "100"},   {"TOLVANE_TEST_STALL_CALL", "fsync:0"},
    {"TOLVANE_TEST_STALL_CALL", "rename:0"}, {"TOLVANE_TEST_STALL_CALL", "rename:1"},
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// KilledCommand; without it a failure would print the parameter as raw bytes.
void PrintTo(const KilledCommand& c, std::ostream* out) {
    *out << c.name;
}

class VcdiffKilledRun : public ::testing::TestWithParam<KilledCommand> {
protected:
    void SetUp() override {
        // Four windows of 1 MiB, each adding 4096 bytes at its start and copying the rest in place.
        const std::size_t window = std::size_t{1} << 20;
        m_image = testing::randomBytes(4 * window, 9);
        testing::VcdiffPatch patch;
        for (std::size_t start = 0; start < m_image.size(); start += window) {
            // The expected output is put together separately from the instructions: the image's
            // own window with its first 4096 bytes replaced. The checksum is taken from it, so
            // instructions that made anything else would fail the clean run.
            Bytes output(m_image.begin() + static_cast<std::ptrdiff_t>(start),
                         m_image.begin() + static_cast<std::ptrdiff_t>(start + window));
            const Bytes added = testing::randomBytes(4096, static_cast<std::uint32_t>(start + 1));
            std::copy(added.begin(), added.end(), output.begin());
            testing::VcdiffWindow w;
            w.segmentLength = window;
            w.segmentPosition = start;
            w.targetLength = window;
            w.data = added;
            w.inst = {testing::kAddSized};
            testing::putVcdiffNumber(w.inst, 4096);
            w.inst.push_back(testing::kCopySelf);
            // The copy fills the remaining 1048576 - 4096 = 1044480 bytes. Its address, 4096,
            // counts from the start of the source segment, so the bytes keep their place in the
            // image.
            testing::putVcdiffNumber(w.inst, window - 4096);
            testing::putVcdiffNumber(w.addr, 4096);
            w.checksumOf(output);
            patch.windows.push_back(w);
        }
        m_patch = patch.build();
        testing::writeBytes(m_dir / "hack.vcdiff", m_patch);
        testing::writeBytes(m_dir / "game.bin", m_image);
        // The clean run also starts with old files in place, so it has to replace them just as the
        // later runs do.
        putOldOutputs();
        const auto clean = testing::runProgram(testing::binDir() / "tolvane-cli", arguments());
        ASSERT_EQ(clean.exitCode, 0) << clean.err;
        for (const char* name : GetParam().outputs) {
            // Later runs are compared with these bytes, so the command must write the same output
            // each time it gets the same input.
            m_whole.push_back(testing::readBytes(m_dir / name));
        }
    }

    std::vector<std::string> arguments() const {
        std::vector<std::string> out;
        for (std::string a : GetParam().arguments) {
            if (a.front() == '@') {
                a = m_dir.path().string() + a.substr(1);
            }
            out.push_back(a);
        }
        return out;
    }

    // The name is part of the contents, so one output's old version cannot pass for the other's.
    static Bytes oldVersion(const char* name) { return testing::toBytes(std::string("old ") + name); }

    void putOldOutputs() const {
        for (const char* name : GetParam().outputs) {
            testing::writeBytes(m_dir / name, oldVersion(name));
        }
    }

    std::vector<std::string> hiddenFiles() const {
        std::vector<std::string> hidden;
        for (const std::string& name : m_dir.entries()) {
            if (isHidden(name)) {
                hidden.push_back(name);
            }
        }
        return hidden;
    }

    testing::TempDir m_dir;
    Bytes m_patch;
    Bytes m_image;
    std::vector<Bytes> m_whole;
};

TEST_P(VcdiffKilledRun, AtEachPointLeavesNothingHalfWrittenAndNothingForLong) {
    const std::vector<const char*>& outputs = GetParam().outputs;
    // The second pass sets a variable that makes the tool use named temporary files, which a
    // killed run can leave in the folder. That makes 2 * 6 = 12 kills for Reverse and 2 * 5 = 10
    // for ApplyToACopy.
    for (const bool named : {false, true}) {
        for (const auto& [variable, value] : kHolds) {
            // With a single output this hold would never be reached, and the wait below would fail
            // after 60 seconds.
            if (std::string(value) == "rename:1" && outputs.size() < 2) {
                continue;  // one file, one rename
            }
            SCOPED_TRACE(std::string(variable) + "=" + value + (named ? ", named temporary files" : ""));
            // The previous round ended with finished files; left there, they would pass the check
            // below whatever the killed run did.
            putOldOutputs();
            Environment environment{{variable, value}};
            if (named) {
                environment.emplace_back("TOLVANE_TEST_NO_UNNAMED_FILES", "1");
            }
            testing::RunningProgram program(testing::binDir() / "tolvane-cli-stalling", arguments(), environment);
            ASSERT_TRUE(program.waitForError("stalled for a test", 60s)) << program.err();
            program.signal(SIGKILL);
            // The files are read only once the process is gone, and the signal check proves that
            // it did not end by itself first.
            program.wait();
            EXPECT_EQ(program.terminatingSignal(), SIGKILL);
            for (std::size_t i = 0; i < outputs.size(); ++i) {
                const Bytes got = testing::readBytes(m_dir / outputs[i]);
                EXPECT_TRUE(got == oldVersion(outputs[i]) || got == m_whole[i])
                    << outputs[i] << " is neither the old one nor the finished one (" << got.size() << " bytes)";
            }
            // The log moves into place after the undo: a new undo means a new log.
            if (outputs.size() == 2 && testing::readBytes(m_dir / outputs[0]) == m_whole[0]) {
                EXPECT_EQ(testing::readBytes(m_dir / outputs[1]), m_whole[1]);
            }
            EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "hack.vcdiff"), m_patch));
            EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "game.bin"), m_image));

            // Runs the normal build without the stall variables, straight on top of what the
            // killed run left.
            const auto next = testing::runProgram(testing::binDir() / "tolvane-cli", arguments());
            EXPECT_EQ(next.exitCode, 0) << next.err;
            for (std::size_t i = 0; i < outputs.size(); ++i) {
                EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / outputs[i]), m_whole[i])) << outputs[i];
            }
            EXPECT_TRUE(hiddenFiles().empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, VcdiffKilledRun, ::testing::ValuesIn(kCommands),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::cli
