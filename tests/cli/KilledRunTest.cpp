// tolvane-cli killed with SIGKILL at points spread over a run: whatever the moment, the reverse patch and the
// log are either exactly as before or complete, and the patch and the image are untouched.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "support/RunProgram.h"
#include "support/SameBytes.h"

namespace tolvane::cli {
namespace {

using testing::Bytes;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Starts tolvane-cli with `arguments`, its outputs thrown away.
pid_t start(const std::vector<std::string>& arguments) {
    std::vector<std::string> words{(testing::binDir() / "tolvane-cli").string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, 0);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Waits for the child; true when it ran to the end and succeeded.
bool finishedWell(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool isTemporary(const std::string& name) {
    return name.front() == '.' && name.find(".part-") != std::string::npos;
}

class KilledRun : public ::testing::Test {
protected:
    void SetUp() override {
        // About five megabytes, so that a run lasts long enough to be cut at many different points.
        Bytes patch = testing::PatchBuilder().imageSize(8 << 20).build();
        const Bytes data = testing::randomBytes(256, 5);
        std::uint32_t state = 1;
        for (int i = 0; i < 40000; ++i) {
            state = state * 1664525u + 1013904223u;
            const std::uint32_t target = state % ((8u << 20) - 256);
            const std::size_t length = (state >> 8) % 256;
            for (int b = 0; b < 4; ++b) {
                patch.push_back(static_cast<std::uint8_t>(target >> (8 * b)));
            }
            patch.push_back(static_cast<std::uint8_t>(length));
            patch.insert(patch.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
        }
        m_patch = patch;
        m_image = testing::randomBytes(8 << 20, 6);
        testing::writeBytes(m_dir / "fix.ppf", m_patch);
        testing::writeBytes(m_dir / "game.bin", m_image);
    }

    std::vector<std::string> arguments() const {
        return {"reverse", (m_dir / "fix.ppf").string(), (m_dir / "game.bin").string(),
                (m_dir / "fix-rev.ppf").string(), "--debug"};
    }

    void putOldOutputs() const {
        testing::writeBytes(m_dir / "fix-rev.ppf", testing::toBytes("old reverse patch"));
        testing::writeBytes(m_dir / "fix-rev-debug.txt", testing::toBytes("old log"));
    }

    // Both outputs are whole, old or new; returns how many temporary files the killed run left (and removes them).
    int expectNothingHalfWritten(const Bytes& reverse, const Bytes& log) const {
        const Bytes gotReverse = testing::readBytes(m_dir / "fix-rev.ppf");
        const Bytes gotLog = testing::readBytes(m_dir / "fix-rev-debug.txt");
        EXPECT_TRUE(gotReverse == testing::toBytes("old reverse patch") || gotReverse == reverse)
            << "the reverse patch is neither the old one nor the finished one (" << gotReverse.size() << " bytes)";
        EXPECT_TRUE(gotLog == testing::toBytes("old log") || gotLog == log)
            << "the log is neither the old one nor the finished one (" << gotLog.size() << " bytes)";
        // The log moves into place before the reverse patch, so a new reverse patch comes with the new log.
        EXPECT_FALSE(gotReverse == reverse && gotLog != log);
        EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "fix.ppf"), m_patch));
        EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "game.bin"), m_image));
        int temporaries = 0;
        for (const std::string& name : m_dir.entries()) {
            if (isTemporary(name)) {
                ++temporaries;
                fs::remove(m_dir / name);
            } else {
                EXPECT_TRUE(name == "fix.ppf" || name == "game.bin" || name == "fix-rev.ppf" ||
                            name == "fix-rev-debug.txt")
                    << name;
            }
        }
        return temporaries;
    }

    testing::TempDir m_dir;
    Bytes m_patch;
    Bytes m_image;
};

TEST_F(KilledRun, AtPointsSpreadOverTheRunNeverLeavesAHalfWrittenFile) {
    // One undisturbed run gives the finished outputs and how long a run takes.
    putOldOutputs();
    const auto began = Clock::now();
    ASSERT_TRUE(finishedWell(start(arguments())));
    const auto runTime = Clock::now() - began;
    RecordProperty("run_time_us",
                   std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(runTime).count()));
    const Bytes reverse = testing::readBytes(m_dir / "fix-rev.ppf");
    const Bytes log = testing::readBytes(m_dir / "fix-rev-debug.txt");
    ASSERT_TRUE(testing::sameBytes(testing::applyPatch(testing::applyPatch(m_image, m_patch), reverse), m_image));

    constexpr int kKills = 12;
    int cutShort = 0;
    for (int k = 0; k < kKills; ++k) {
        // From the very start to the usual end of a run.
        const auto delay = runTime * (k + 0.5) / kKills;
        SCOPED_TRACE("killed after " +
                     std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(delay).count()) + " us");
        putOldOutputs();
        const pid_t pid = start(arguments());
        std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
        cutShort += finishedWell(pid) ? 0 : 1;
        expectNothingHalfWritten(reverse, log);
    }
    // The points are only worth something if a good part of them fell inside a run (later runs may be faster
    // than the first, with the files in the cache).
    RecordProperty("cut_short", cutShort);
    EXPECT_GE(cutShort, kKills / 4);
}

TEST_F(KilledRun, WhileTheReversePatchIsBeingWritten) {
    putOldOutputs();
    ASSERT_TRUE(finishedWell(start(arguments())));
    const Bytes reverse = testing::readBytes(m_dir / "fix-rev.ppf");
    const Bytes log = testing::readBytes(m_dir / "fix-rev-debug.txt");

    // Kill as soon as the temporary reverse patch holds some bytes but not all: mid-write for certain.
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
        putOldOutputs();
        const pid_t pid = start(arguments());
        bool reaped = false;
        for (int poll = 0; poll < 200000 && !caught; ++poll) {
            for (const std::string& name : m_dir.entries()) {
                std::error_code ec;
                const auto size = fs::file_size(m_dir / name, ec);
                if (!ec && name.rfind(".fix-rev.ppf.part-", 0) == 0 && size > 0 && size < reverse.size()) {
                    ::kill(pid, SIGKILL);
                    caught = true;
                    break;
                }
            }
            int status = 0;
            if (!caught && ::waitpid(pid, &status, WNOHANG) == pid) {
                reaped = true;  // finished before it could be caught; try again
                break;
            }
        }
        if (caught) {
            finishedWell(pid);
            EXPECT_EQ(testing::readText(m_dir / "fix-rev.ppf"), "old reverse patch");
            EXPECT_EQ(testing::readText(m_dir / "fix-rev-debug.txt"), "old log");
            // A killed process cannot clean up: its hidden temporary file is all that is left of it.
            EXPECT_GE(expectNothingHalfWritten(reverse, log), 1);
        } else {
            if (!reaped) {
                ::kill(pid, SIGKILL);
                finishedWell(pid);
            }
            expectNothingHalfWritten(reverse, log);
        }
    }
    EXPECT_TRUE(caught) << "no run could be caught while writing its reverse patch";
}

}  // namespace
}  // namespace tolvane::cli
