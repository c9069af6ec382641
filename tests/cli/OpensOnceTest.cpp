// Each run opens each of its inputs once: the command line opens the patch and the image, tells the patch's format
// and vets the image from them, and the format's entry point reads those same files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cli/Program.h"
#include "engine/io/SysCalls.h"
#include "support/ReferencePatches.h"
#include "support/TestFiles.h"

namespace tolvane::cli {
namespace {

using testing::Bytes;

// While it lives, every open through the system-call table is counted by its path.
class CountedOpens {
public:
    CountedOpens() : m_saved(engine::sysCalls().open) {
        s_saved = m_saved;
        s_counts.clear();
        engine::sysCalls().open = [](const char* path, int flags, mode_t mode) {
            {
                const std::lock_guard lock(s_mutex);
                ++s_counts[path];
            }
            return s_saved(path, flags, mode);
        };
    }
    CountedOpens(const CountedOpens&) = delete;
    CountedOpens& operator=(const CountedOpens&) = delete;
    CountedOpens(CountedOpens&&) = delete;
    CountedOpens& operator=(CountedOpens&&) = delete;
    ~CountedOpens() { engine::sysCalls().open = m_saved; }

    int of(const std::filesystem::path& path) const {
        const std::lock_guard lock(s_mutex);
        const auto found = s_counts.find(path.string());
        return found == s_counts.end() ? 0 : found->second;
    }

private:
    static inline std::mutex s_mutex;
    static inline std::map<std::string, int> s_counts;
    static inline decltype(engine::SysCalls::open) s_saved = nullptr;
    decltype(engine::SysCalls::open) m_saved;
};

// Runs tolvane-cli in a child process (a run closes its stdout), and returns how often it opened each of `inputs`.
// Its reads stay on the calling thread, as the child has none of the parent's workers.
std::vector<int> opensOf(std::vector<std::string> arguments, const std::vector<std::filesystem::path>& inputs,
                         const std::filesystem::path& report) {
    arguments.insert(arguments.begin(), "tolvane-cli");
    const pid_t child = ::fork();
    if (child == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        engine::sysCalls().readOnThreads = false;
        const CountedOpens opens;
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        const int status = runCli(static_cast<int>(argv.size()), argv.data());
        std::ofstream counts(report);
        for (const std::filesystem::path& input : inputs) {
            counts << opens.of(input) << '\n';
        }
        counts.close();
        ::_exit(counts ? status : 3);
    }
    int status = -1;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << arguments[1] << " failed: " << status;
    std::ifstream counts(report);
    std::vector<int> found;
    for (int count = 0; counts >> count;) {
        found.push_back(count);
    }
    return found;
}

struct Row {
    const char* patch;  // a file of the fixture, named for its format
};

class OpensOnce : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        const Bytes image = testing::randomBytes(8192, 51);
        Bytes target = image;
        for (std::size_t at = 300; at < target.size(); at += 1500) {
            target[at] ^= 0x5A;
        }
        put("game.bin", image);
        put("hack.ppf", testing::PatchBuilder::ppf30().record(300, {0x11, 0x22}).record(5000, {0x33}).build());
        put("hack.ips", testing::IpsBuilder().record(300, {1, 2, 3}).record(4000, {4}).build());
        put("hack.ups", testing::makeUps(image, target));
        put("hack.bps", testing::BpsBuilder(image).sourceRead(300).targetRead({9, 9}).sourceCopy(2, 7890).build());
    }

    void put(const std::string& name, const Bytes& bytes) { testing::writeBytes(m_dir / name, bytes); }
    std::filesystem::path at(const std::string& name) const { return m_dir / name; }

    testing::TempDir m_dir;
};

TEST_P(OpensOnce, ReverseCheckVerifyAndApplyOpenThePatchAndTheImageOnceEach) {
    const std::filesystem::path patch = at(GetParam().patch);
    const std::filesystem::path image = at("game.bin");
    const std::string ending = patch.extension().string();
    const std::filesystem::path undo = at("undo" + ending);
    struct Command {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::filesystem::path> inputs;
    };
    const Command commands[] = {
        {"reverse", {"reverse", patch, image, undo}, {patch, image}},
        {"check", {"check", patch, image}, {patch, image}},
        {"verify", {"verify", patch, undo, image}, {patch, undo, image}},
        {"apply -o", {"apply", image, patch, "-o", at("copy.bin")}, {patch, image}},
    };
    for (const Command& command : commands) {
        const std::vector<int> opens = opensOf(command.arguments, command.inputs, at("opens.txt"));
        ASSERT_EQ(opens.size(), command.inputs.size()) << command.name;
        for (std::size_t i = 0; i < opens.size(); ++i) {
            EXPECT_EQ(opens[i], 1) << command.name << " opened " << command.inputs[i].filename();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, OpensOnce,
                         ::testing::Values(Row{"hack.ppf"}, Row{"hack.ips"}, Row{"hack.ups"}, Row{"hack.bps"}),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(std::filesystem::path(info.param.patch).extension().string().substr(1));
                         });

}  // namespace
}  // namespace tolvane::cli
