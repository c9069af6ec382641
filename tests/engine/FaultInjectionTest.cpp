// Every system call of a reversal (and of add-undo), made to fail in turn: each failure must reach the user as a
// clear message naming the file, and must leave the user's files exactly as they were. The same for a stop asked
// for at any point, and for the hidden files that killed runs leave.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>

#include "engine/io/Error.h"
#include "engine/io/ImageReader.h"
#include "engine/io/ReplacingFile.h"
#include "engine/io/StopRequest.h"
#include "engine/ops/ApplyJournal.h"
#include "engine/ppfops/AddUndo.h"
#include "engine/ppfops/Apply.h"
#include "engine/ppfops/Reverse.h"
#include "support/FaultInjector.h"
#include "support/ReverseJob.h"
#include "support/SameBytes.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The whole file in one read: the runs below compare megabytes hundreds of times.
Bytes slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    Bytes bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// One system call made to fail, with the error it fails with.
struct FailureCase {
    const char* name;
    Call call;
    int error;
};

class FaultFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Big enough that the patch, the image and the log each take more than one read or write, so that
        // faults land between blocks as well as on the first and the last.
        testing::PatchBuilder builder;
        builder.imageSize(3 << 20);
        const Bytes data = testing::randomBytes(64 * 40000, 2);
        std::int32_t target = 0;
        for (int i = 0; i < 40000; ++i) {
            const auto from = data.begin() + 64 * i;
            builder.record(i % 4999 == 0 ? (3 << 20) - 100 : target, Bytes(from, from + (i * 37) % 64));
            target += 70;
        }
        builder.trailer("fault test");
        m_patch = builder.build();
        m_image = testing::randomBytes(3 << 20, 1);
        testing::writeBytes(m_dir / "fix.ppf", m_patch);
        testing::writeBytes(m_dir / "game.bin", m_image);
    }

    ReverseJob job() const {
        return ReverseJob{m_dir / "fix.ppf", m_dir / "game.bin", m_dir / "fix-rev.ppf", m_dir / "fix-rev-debug.txt"};
    }

    // Puts the folder back to how a run finds it: with or without an earlier reverse patch and log.
    void prepare(bool replacing) const {
        std::filesystem::remove(m_dir / "fix-rev.ppf");
        std::filesystem::remove(m_dir / "fix-rev-debug.txt");
        if (replacing) {
            testing::writeBytes(m_dir / "fix-rev.ppf", testing::toBytes("old reverse patch"));
            testing::writeBytes(m_dir / "fix-rev-debug.txt", testing::toBytes("old log"));
            std::filesystem::permissions(m_dir / "fix-rev.ppf", std::filesystem::perms(0640));
        }
    }

    // The file a message should name for a call on `file`: the user's name, not the hidden temporary one.
    std::filesystem::path shownName(const std::filesystem::path& file) const {
        return shownName(file, {job().reversePatch, *job().debugLog});
    }

    // The same for a run that writes `destinations`.
    std::filesystem::path shownName(const std::filesystem::path& file,
                                    const std::vector<std::filesystem::path>& destinations) const {
        const std::string name = file.filename().string();
        // An unnamed file belongs to no name yet; the message names the destination in that folder.
        if (file == FaultInjector::unnamedIn(m_dir.path())) {
            return m_dir.path();
        }
        for (const auto& destination : destinations) {
            if (name.rfind("." + destination.filename().string() + ".part-", 0) == 0) {
                return destination;
            }
        }
        return file;
    }

    // The user's files are as they were before the run, and nothing else is in the folder. `logMoved`: the
    // finished log went into place before the reverse patch's own move failed.
    void expectUntouched(bool replacing, bool logMoved) const {
        std::vector<std::string> expected{"fix.ppf", "game.bin"};
        if (replacing) {
            EXPECT_TRUE(testing::sameBytes(slurp(m_dir / "fix-rev.ppf"), testing::toBytes("old reverse patch")));
            expected.insert(expected.begin(), "fix-rev.ppf");
        }
        if (logMoved) {
            EXPECT_TRUE(testing::sameBytes(slurp(m_dir / "fix-rev-debug.txt"), m_log));
        } else if (replacing) {
            EXPECT_TRUE(testing::sameBytes(slurp(m_dir / "fix-rev-debug.txt"), testing::toBytes("old log")));
        }
        if (replacing || logMoved) {
            expected.insert(expected.begin(), "fix-rev-debug.txt");
        }
        EXPECT_EQ(m_dir.entries(), expected);
    }

    // Nothing writes the patch or the image back, so one look after many runs covers every one of them.
    void expectInputsUntouched() const {
        EXPECT_TRUE(testing::sameBytes(slurp(m_dir / "fix.ppf"), m_patch));
        EXPECT_TRUE(testing::sameBytes(slurp(m_dir / "game.bin"), m_image));
    }

    // A run without faults: what every run that survives its fault must produce.
    void cleanRun(FaultInjector& injector, bool replacing) {
        prepare(replacing);
        injector.reset();
        NoProgress progress;
        testing::reverseAsPpf20(job(), progress);
        m_reverse = slurp(m_dir / "fix-rev.ppf");
        m_log = slurp(m_dir / "fix-rev-debug.txt");
        ASSERT_TRUE(testing::sameBytes(testing::applyPatch(testing::applyPatch(m_image, m_patch), m_reverse), m_image));
    }

    void expectCleanResult() const {
        EXPECT_TRUE(testing::sameBytes(slurp(m_dir / "fix-rev.ppf"), m_reverse));
        EXPECT_TRUE(testing::sameBytes(slurp(m_dir / "fix-rev-debug.txt"), m_log));
        EXPECT_EQ(m_dir.entries(),
                  (std::vector<std::string>{"fix-rev-debug.txt", "fix-rev.ppf", "fix.ppf", "game.bin"}));
    }

    // What a sweep of one failing call needs to know of the command it runs.
    struct Sweep {
        std::vector<std::filesystem::path> destinations;    // what the command writes
        std::function<void(bool replacing)> prepare;        // the folder as a run finds it
        std::function<std::string()> run;                   // the refusal's message, or "" when it succeeded
        std::function<bool(const TracedCall&)> closedLate;  // a failing close that came too late to matter
        std::function<void()> expectDone;                   // what a run that succeeded must leave
        std::function<void(bool replacing, const TracedCall&)> expectRefused;  // and one that was refused
    };

    // Makes `fault` fail at each of its points of a clean run just made (in `injector`'s trace), in turn: each
    // failure must reach the user as a message naming the user's file and the system's reason, and leave the
    // files as `sweep` says; a run that goes on must have lost nothing.
    void sweepFailures(FaultInjector& injector, const FailureCase& fault, bool named, bool replacing,
                       const Sweep& sweep, const std::string& trace) {
        const int points = countOf(injector.trace(), fault.call);
        // Calls differ a little between runs (a fresh destination has no permissions to copy, a named file needs
        // no name at the end).
        if ((fault.call != Call::Fchmod || replacing) && (fault.call != Call::Link || !named)) {
            ASSERT_GT(points, 0) << "a run makes no " << callName(fault.call) << " call";
        }
        for (int index = 0; index < points; ++index) {
            sweep.prepare(replacing);
            injector.reset();
            injector.inject(fault.call, index, Fault::Fail, fault.error);
            const std::string message = sweep.run();
            ASSERT_TRUE(injector.fired());
            const TracedCall& point = firedCall(injector, fault.call, index);
            SCOPED_TRACE(std::string(callName(point.call)) + " #" + std::to_string(index) + " on " +
                         point.file.string() + trace + (named ? ", named temporary files" : ""));
            const bool readOnly = point.file == m_dir / "fix.ppf" || point.file == m_dir / "game.bin";
            // The folder is synced once the new file is in place: too late for a failure to undo anything.
            const bool folderSync = point.file == m_dir.path();
            if (message.empty()) {
                EXPECT_TRUE((fault.call == Call::Close && (readOnly || sweep.closedLate(point))) || folderSync);
                sweep.expectDone();
                continue;
            }
            EXPECT_FALSE(folderSync) << message;
            EXPECT_TRUE(contains(message, shownName(point.file, sweep.destinations).string())) << message;
            EXPECT_TRUE(contains(message, std::strerror(fault.error)) || fault.error == ENOENT) << message;
            EXPECT_FALSE(contains(message, ".part-")) << message;
            sweep.expectRefused(replacing, point);
        }
    }

    static int countOf(const std::vector<TracedCall>& trace, Call call) {
        int n = 0;
        for (const auto& t : trace) {
            n += t.call == call ? 1 : 0;
        }
        return n;
    }

    // Whether the file of `point` was moved into place before the call.
    static bool renamedBefore(const FaultInjector& injector, const TracedCall& point) {
        for (const auto& t : injector.trace()) {
            if (t.call == point.call && t.index == point.index) {
                return false;
            }
            if (t.call == Call::Rename && t.file == point.file) {
                return true;
            }
        }
        return false;
    }

    static const TracedCall& firedCall(const FaultInjector& injector, Call call, int index) {
        for (const auto& t : injector.trace()) {
            if (t.call == call && t.index == index) {
                return t;
            }
        }
        throw std::logic_error("the chosen call never came");
    }

    testing::TempDir m_dir;
    Bytes m_patch;
    Bytes m_image;
    Bytes m_reverse;
    Bytes m_log;
};

// ---- Calls that fail: the run fails and changes nothing ----------------------------------------------------

const FailureCase kFailures[] = {
    {"OpenDenied", Call::Open, EACCES},         {"OpenTooManyFiles", Call::Open, EMFILE},
    {"OpenVanished", Call::Open, ENOENT},       {"ReadIoError", Call::Pread, EIO},
    {"WriteDiskFull", Call::Pwrite, ENOSPC},    {"WriteIoError", Call::Pwrite, EIO},
    {"ExamineIoError", Call::Fstat, EIO},       {"FlushIoError", Call::Fsync, EIO},
    {"FlushDiskFull", Call::Fsync, ENOSPC},     {"CloseDiskFull", Call::Close, ENOSPC},
    {"CloseIoError", Call::Close, EIO},         {"KeepPermissionsDenied", Call::Fchmod, EPERM},
    {"MoveAcrossDevices", Call::Rename, EXDEV}, {"MoveDenied", Call::Rename, EACCES},
    {"ExamineByNameIoError", Call::Stat, EIO},  {"NameDiskFull", Call::Link, ENOSPC},
    {"NameIoError", Call::Link, EIO},           {"SecondDescriptorTooMany", Call::Dup, EMFILE},
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class FailingCall : public FaultFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailingCall, AtEachPointOfARunLeavesEverythingAsItWas) {
    const FailureCase& fault = GetParam();
    FaultInjector injector;
    const Sweep sweep{
        {job().reversePatch, *job().debugLog},
        [this](bool replacing) { prepare(replacing); },
        [this] {
            NoProgress progress;
            try {
                testing::reverseAsPpf20(job(), progress);
            } catch (const EngineError& e) {
                return std::string(e.what());
            }
            return std::string();
        },
        // Closing a file already saved and in place loses nothing.
        [&injector](const TracedCall& point) { return renamedBefore(injector, point); },
        [this] { expectCleanResult(); },
        [this, &fault](bool replacing, const TracedCall& point) {
            expectUntouched(replacing, (fault.call == Call::Rename || fault.call == Call::Link) &&
                                           shownName(point.file) == job().reversePatch);
        },
    };
    // Both ways of making the new files: unnamed until the commit, and named from the start.
    for (const bool named : {false, true}) {
        injector.withoutUnnamedFiles(named);
        for (const bool replacing : {false, true}) {
            cleanRun(injector, replacing);
            sweepFailures(injector, fault, named, replacing, sweep,
                          replacing ? ", replacing an older reverse patch" : "");
            if (HasFatalFailure()) {
                return;
            }
            expectInputsUntouched();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FailingCall, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Inputs cut short while being read -----------------------------------------------------------------------

// The sweeps reach the image's bytes only if they come through the table: under the injector the image is
// neither mapped nor read on other threads.
TEST_F(FaultFixture, TheImageIsReadThroughTheTable) {
    FaultInjector injector;
    cleanRun(injector, false);
    const auto& trace = injector.trace();
    const auto imageReads = std::count_if(trace.begin(), trace.end(), [&](const TracedCall& t) {
        return t.call == Call::Pread && t.file == m_dir / "game.bin";
    });
    EXPECT_GT(imageReads, 0);
}

TEST_F(FaultFixture, AFileThatShrinksWhileBeingReadEndsTheRun) {
    FaultInjector injector;
    cleanRun(injector, true);
    const int points = countOf(injector.trace(), Call::Pread);
    for (int index = 0; index < points; ++index) {
        prepare(true);
        injector.reset();
        injector.inject(Call::Pread, index, Fault::Shrunk);
        NoProgress progress;
        std::string message;
        try {
            testing::reverseAsPpf20(job(), progress);
        } catch (const EngineError& e) {
            message = e.what();
        }
        const TracedCall& point = firedCall(injector, Call::Pread, index);
        SCOPED_TRACE("pread #" + std::to_string(index) + " on " + point.file.string());
        ASSERT_FALSE(message.empty()) << "the run went on as if nothing had happened";
        EXPECT_TRUE(contains(message, point.file.string())) << message;
        EXPECT_TRUE(contains(message, "the file ended early")) << message;
        expectUntouched(true, false);
    }
    expectInputsUntouched();
}

// ---- Calls that the kernel may cut short or interrupt: the run must carry on -------------------------------

struct RecoverableCase {
    const char* name;
    Call call;
    Fault fault;
};

const RecoverableCase kRecoverable[] = {
    {"ReadInterrupted", Call::Pread, Fault::Interrupt},
    {"ReadShort", Call::Pread, Fault::Short},
    {"WriteInterrupted", Call::Pwrite, Fault::Interrupt},
    {"WriteShort", Call::Pwrite, Fault::Short},
    {"CloseInterrupted", Call::Close, Fault::Interrupt},
    // Without its lock a run still writes the same files; it only risks being stopped by another one's cleanup.
    {"LockRefused", Call::Flock, Fault::Fail},
};

void PrintTo(const RecoverableCase& c, std::ostream* os) {
    *os << c.name;
}

class RecoverableCall : public FaultFixture, public ::testing::WithParamInterface<RecoverableCase> {};

TEST_P(RecoverableCall, AtEachPointGivesTheSameReversePatch) {
    FaultInjector injector;
    cleanRun(injector, true);
    const int points = countOf(injector.trace(), GetParam().call);
    ASSERT_GT(points, 0);
    for (int index = 0; index < points; ++index) {
        SCOPED_TRACE(std::string(callName(GetParam().call)) + " #" + std::to_string(index));
        prepare(true);
        injector.reset();
        injector.inject(GetParam().call, index, GetParam().fault);
        NoProgress progress;
        EXPECT_NO_THROW(testing::reverseAsPpf20(job(), progress));
        EXPECT_TRUE(injector.fired());
        expectCleanResult();
    }
    expectInputsUntouched();
}

INSTANTIATE_TEST_SUITE_P(Faults, RecoverableCall, ::testing::ValuesIn(kRecoverable),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- add-undo: the same promises for the patch it writes ------------------------------------------------------

// Small enough that the fixture's out-of-order patch is sorted in several runs, merged over two levels.
constexpr AddUndoSortLimits kSmallRuns{std::size_t{1} << 20, 2, std::size_t{64} << 10};

class AddUndoFaults : public FaultFixture {
protected:
    AddUndoJob addUndoJob() const { return AddUndoJob{m_dir / "fix.ppf", m_dir / "game.bin", m_dir / "fix-undo.ppf"}; }

    // The fixture's patch goes out of order, which takes the sliced path; this one takes the single pass.
    void useAscendingSource() {
        testing::PatchBuilder builder = testing::PatchBuilder::ppf30(0, 1, 1);
        const Bytes data = testing::randomBytes(64 * 40000, 3);
        for (int i = 0; i < 40000; ++i) {
            const auto from = data.begin() + 64 * i;
            builder.record(70 * i, Bytes(from, from + (i * 37) % 64));
        }
        m_patch = builder.build();
        testing::writeBytes(m_dir / "fix.ppf", m_patch);
    }

    void prepareOutput(bool replacing) const {
        std::filesystem::remove(m_dir / "fix-undo.ppf");
        if (replacing) {
            testing::writeBytes(m_dir / "fix-undo.ppf", testing::toBytes("old patch"));
            std::filesystem::permissions(m_dir / "fix-undo.ppf", std::filesystem::perms(0640));
        }
    }

    void cleanAddUndo(FaultInjector& injector, bool replacing) {
        prepareOutput(replacing);
        injector.reset();
        NoProgress progress;
        addUndo(addUndoJob(), progress, kSmallRuns);
        m_undoPatch = slurp(m_dir / "fix-undo.ppf");
        ASSERT_TRUE(
            testing::sameBytes(testing::applyPatch(m_image, m_undoPatch), testing::applyPatch(m_image, m_patch)));
    }

    // Whether the new patch was moved into place before the call: add-undo moves only that one file.
    static bool committedBefore(const FaultInjector& injector, const TracedCall& point) {
        for (const auto& t : injector.trace()) {
            if (t.call == point.call && t.index == point.index) {
                return false;
            }
            if (t.call == Call::Rename) {
                return true;
            }
        }
        return false;
    }

    void expectOutput(const Bytes& bytes) const {
        EXPECT_TRUE(testing::sameBytes(slurp(m_dir / "fix-undo.ppf"), bytes));
        EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix-undo.ppf", "fix.ppf", "game.bin"}));
    }

    Bytes m_undoPatch;
};

class AddUndoFailingCall : public AddUndoFaults, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AddUndoFailingCall, AtEachPointLeavesEverythingAsItWas) {
    const FailureCase& fault = GetParam();
    FaultInjector injector;
    const Sweep sweep{
        {addUndoJob().output},
        [this](bool replacing) { prepareOutput(replacing); },
        [this] {
            NoProgress progress;
            try {
                addUndo(addUndoJob(), progress, kSmallRuns);
            } catch (const EngineError& e) {
                return std::string(e.what());
            }
            return std::string();
        },
        // The scratch file that sorts an out-of-order source is closed once the new patch is in place, when its
        // bytes are of no more use.
        [&injector](const TracedCall& point) { return committedBefore(injector, point); },
        [this] { expectOutput(m_undoPatch); },
        [this](bool replacing, const TracedCall& /*point*/) {
            if (replacing) {
                expectOutput(testing::toBytes("old patch"));
            } else {
                EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix.ppf", "game.bin"}));
            }
        },
    };
    for (const bool ascending : {false, true}) {
        if (ascending) {
            useAscendingSource();
        }
        for (const bool named : {false, true}) {
            injector.withoutUnnamedFiles(named);
            for (const bool replacing : {false, true}) {
                cleanAddUndo(injector, replacing);
                sweepFailures(injector, fault, named, replacing, sweep,
                              std::string(ascending ? ", ascending source" : "") +
                                  (replacing ? ", replacing an older patch" : ""));
                if (HasFatalFailure()) {
                    return;
                }
            }
        }
        expectInputsUntouched();
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, AddUndoFailingCall, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

class AddUndoRecoverableCall : public AddUndoFaults, public ::testing::WithParamInterface<RecoverableCase> {};

TEST_P(AddUndoRecoverableCall, AtEachPointGivesTheSamePatch) {
    FaultInjector injector;
    for (const bool ascending : {false, true}) {
        if (ascending) {
            useAscendingSource();
        }
        cleanAddUndo(injector, true);
        const int points = countOf(injector.trace(), GetParam().call);
        ASSERT_GT(points, 0);
        for (int index = 0; index < points; ++index) {
            SCOPED_TRACE(std::string(callName(GetParam().call)) + " #" + std::to_string(index) +
                         (ascending ? ", ascending source" : ""));
            prepareOutput(true);
            injector.reset();
            injector.inject(GetParam().call, index, GetParam().fault);
            NoProgress progress;
            EXPECT_NO_THROW(addUndo(addUndoJob(), progress, kSmallRuns));
            EXPECT_TRUE(injector.fired());
            expectOutput(m_undoPatch);
        }
        expectInputsUntouched();
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, AddUndoRecoverableCall, ::testing::ValuesIn(kRecoverable),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A stop asked for at any moment: the run fails as stopped and changes nothing ---------------------------

// Asks for a stop at the chosen progress report, as the signal handler of the command-line tool would.
class StoppingProgress final : public ProgressObserver {
public:
    explicit StoppingProgress(int at) : m_at(at) {}
    void started(std::int64_t /*maximum*/) override {}
    bool advanced(std::int64_t /*position*/) override {
        if (m_calls++ == m_at) {
            requestStop(SIGINT);
        }
        return !stopRequested();
    }

private:
    int m_at;
    int m_calls = 0;
};

class StopFixture : public FaultFixture {
protected:
    void TearDown() override { clearStopRequest(); }

    void expectStopped(const std::string& where, bool named) {
        SCOPED_TRACE(where + (named ? ", named temporary files" : ""));
        try {
            NoProgress progress;
            StoppingProgress stopping(m_stopAt);
            testing::reverseAsPpf20(job(), m_stopAt >= 0 ? static_cast<ProgressObserver&>(stopping) : progress);
            ADD_FAILURE() << "the run was not stopped";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.kind(), EngineError::Kind::Stopped) << e.what();
        }
        clearStopRequest();
        expectUntouched(true, false);
    }

    int m_stopAt = -1;
};

TEST_F(StopFixture, DuringTheWalkOrTheFinalFlushLeavesEverythingAsItWas) {
    static int s_fsyncsLeft = 0;
    FaultInjector injector;
    for (const bool named : {false, true}) {
        injector.withoutUnnamedFiles(named);
        for (const int at : {0, 1, 20000, 39999}) {
            prepare(true);
            m_stopAt = at;
            expectStopped("stopped at progress report " + std::to_string(at), named);
        }
        // The signal comes while the log or the reverse patch is being saved to disk, after the walk.
        m_stopAt = -1;
        for (const int fsync : {0, 1}) {
            prepare(true);
            s_fsyncsLeft = fsync;
            sysCalls().fsync = [](int /*fd*/) {
                if (s_fsyncsLeft-- == 0) {
                    requestStop(SIGTERM);
                }
                return 0;
            };
            expectStopped("stopped during flush #" + std::to_string(fsync), named);
        }
    }
    expectInputsUntouched();
}

TEST_F(StopFixture, AStopAfterTheLastFlushLetsTheRunFinish) {
    // Once the first file has moved, stopping would leave a new log beside an old reverse patch.
    FaultInjector injector;
    cleanRun(injector, true);
    prepare(true);
    sysCalls().rename = [](const char* from, const char* to) {
        requestStop(SIGHUP);
        return realSysCalls().rename(from, to);
    };
    NoProgress progress;
    EXPECT_NO_THROW(testing::reverseAsPpf20(job(), progress));
    expectCleanResult();
}

// ---- The reverse patch saved to disk while the walk goes on ----------------------------------------------------

// A reverse patch of some 23 MiB, so that pieces of it are saved ahead from their own thread during the walk.
class SaveAheadFixture : public ::testing::Test {
protected:
    static constexpr int kRecords = 90000;

    void SetUp() override {
        testing::PatchBuilder builder;
        builder.imageSize(kImageSize);
        const Bytes data = testing::randomBytes(255, 3);
        for (int i = 0; i < kRecords; ++i) {
            builder.record(static_cast<std::int64_t>(i) * 256, data);
        }
        testing::writeBytes(m_dir / "fix.ppf", builder.build());
        testing::writeBytes(m_dir / "game.bin", testing::randomBytes(kImageSize, 4));
    }
    void TearDown() override { clearStopRequest(); }

    ReverseJob job() const { return ReverseJob{m_dir / "fix.ppf", m_dir / "game.bin", m_dir / "fix-rev.ppf", {}}; }

    // The run fails with each of `parts` in its message, and the folder holds only the inputs.
    void expectFailedLeavingNothing(ProgressObserver& progress, const std::vector<std::string>& parts) const {
        try {
            testing::reverseAsPpf20(job(), progress);
            ADD_FAILURE() << "the run did not fail";
        } catch (const EngineError& e) {
            for (const std::string& part : parts) {
                EXPECT_TRUE(contains(e.what(), part)) << e.what();
            }
        }
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"fix.ppf", "game.bin"}));
    }

    static constexpr std::int64_t kImageSize = std::int64_t{kRecords} * 256;
    testing::TempDir m_dir;
};

// Fails the first save ahead that starts once more than `after` bytes of the reverse patch (the one file the run
// writes) are written, and holds the writer back at the header, its last write, until that save has failed: the
// save thread may run late or join pieces however it is scheduled, but the request for the piece past `after` is
// made before the header, so the save comes before the flush can stop the thread. Without a fault it only notes
// where the walk's writes end.
class SaveFault {
public:
    static constexpr std::int64_t kNone = -1;

    explicit SaveFault(std::int64_t after = kNone, int error = 0) {
        const std::lock_guard lock(s_lock);
        s_after = after;
        s_error = error;
        s_written = 0;
        s_walkEnd = 0;
        s_fired = false;
        s_inner = sysCalls();
        sysCalls().pwrite = pwrite;
        sysCalls().fdatasync = fdatasync;
    }
    SaveFault(const SaveFault&) = delete;
    SaveFault& operator=(const SaveFault&) = delete;
    SaveFault(SaveFault&&) = delete;
    SaveFault& operator=(SaveFault&&) = delete;
    ~SaveFault() = default;

    bool fired() const {
        const std::lock_guard lock(s_lock);
        return s_fired;
    }
    // How far the walk wrote before the header.
    std::int64_t walkEnd() const {
        const std::lock_guard lock(s_lock);
        return s_walkEnd;
    }

private:
    static ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
        {
            std::unique_lock lock(s_lock);
            if (offset < s_written) {
                s_walkEnd = s_written;
                // Only a guard against a save thread that never saves: the save is due, not awaited by the clock.
                s_made.wait_for(lock, std::chrono::minutes(5), [] { return s_after == kNone || s_fired; });
            }
        }
        const ssize_t put = s_inner.pwrite(fd, buf, count, offset);
        if (put > 0) {
            const std::lock_guard lock(s_lock);
            s_written = std::max<std::int64_t>(s_written, offset + put);
        }
        return put;
    }
    static int fdatasync(int fd) {
        {
            const std::lock_guard lock(s_lock);
            if (s_after != kNone && !s_fired && s_written > s_after) {
                s_fired = true;
                s_made.notify_all();
                errno = s_error;
                return -1;
            }
        }
        return s_inner.fdatasync(fd);
    }

    ScopedSysCalls m_restore;
    static inline std::mutex s_lock;
    static inline std::condition_variable s_made;
    static inline SysCalls s_inner{};
    static inline std::int64_t s_after = kNone;
    static inline int s_error = 0;
    static inline std::int64_t s_written = 0;
    static inline std::int64_t s_walkEnd = 0;
    static inline bool s_fired = false;
};

TEST_F(SaveAheadFixture, AFailedSaveFailsTheRunAsTheFlushWouldAndLeavesNothing) {
    NoProgress progress;
    std::int64_t walkEnd = 0;
    {
        const SaveFault none;
        testing::reverseAsPpf20(job(), progress);
        walkEnd = none.walkEnd();
    }
    const Bytes expected = slurp(m_dir / "fix-rev.ppf");
    // Two pieces and more: the first save is asked for early in the walk, the last one late.
    ASSERT_GE(walkEnd, 2 * ReplacingFile::kSavePiece);
    // A save is asked for once a piece is waiting: the last request comes within a piece of the walk's end.
    const std::int64_t lastPiece = walkEnd - ReplacingFile::kSavePiece;
    for (const int error : {EIO, ENOSPC}) {
        for (const std::int64_t after : {std::int64_t{0}, lastPiece}) {
            SCOPED_TRACE(std::string(std::strerror(error)) + " at the first save after byte " + std::to_string(after));
            std::filesystem::remove(m_dir / "fix-rev.ppf");
            const SaveFault fault(after, error);
            expectFailedLeavingNothing(progress, {"fix-rev.ppf", "could not be saved to disk", std::strerror(error)});
            EXPECT_TRUE(fault.fired());
        }
    }
    // Without a fault the same bytes as before.
    std::filesystem::remove(m_dir / "fix-rev.ppf");
    testing::reverseAsPpf20(job(), progress);
    EXPECT_TRUE(testing::sameBytes(slurp(m_dir / "fix-rev.ppf"), expected));
}

TEST_F(SaveAheadFixture, AStopWhileSavesAreUnderWayLeavesNothing) {
    for (const int at : {kRecords / 2, kRecords - 1}) {
        SCOPED_TRACE("stopped at progress report " + std::to_string(at));
        StoppingProgress stopping(at);
        expectFailedLeavingNothing(stopping, {"stopped"});
        clearStopRequest();
    }
}

// ---- What killed runs leave: removed by the next run, unless someone still holds it ---------------------------

TEST_F(FaultFixture, TheNextRunRemovesOnlyUnheldLeftoversOfItsOwnName) {
    prepare(true);
    const auto put = [&](const std::string& name) { testing::writeBytes(m_dir / name, testing::toBytes("left")); };
    // Left by killed runs: removed.
    put(".fix-rev.ppf.part-abcd1234");
    put(".fix-rev-debug.txt.part-0000zzzz");
    // Not of this run's pattern, or still being written by a run that holds it: kept.
    put(".fix-rev.ppf.part-ABCD1234");
    put(".fix-rev.ppf.part-abc");
    put(".other.ppf.part-abcd1234");
    put("fix-rev.ppf.part-abcd1234");
    put(".fix-rev.ppf.part-held0001");
    std::filesystem::create_symlink("game.bin", m_dir / ".fix-rev.ppf.part-link0001");
    const int held = ::open((m_dir / ".fix-rev.ppf.part-held0001").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    NoProgress progress;
    testing::reverseAsPpf20(job(), progress);
    ::close(held);
    EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{".fix-rev.ppf.part-ABCD1234", ".fix-rev.ppf.part-abc",
                                                         ".fix-rev.ppf.part-held0001", ".fix-rev.ppf.part-link0001",
                                                         ".other.ppf.part-abcd1234", "fix-rev-debug.txt", "fix-rev.ppf",
                                                         "fix-rev.ppf.part-abcd1234", "fix.ppf", "game.bin"}));
    expectInputsUntouched();
}

TEST_F(FaultFixture, ANamedFileTakenForALeftoverBeforeItWasLockedIsMadeAgain) {
    // Another run's cleanup removes the new named file between its creation and its lock: the writer must
    // notice and make another, or it would write to a file that no longer has a name.
    static bool s_removed = false;
    s_removed = false;
    FaultInjector injector;
    cleanRun(injector, true);
    injector.withoutUnnamedFiles();
    prepare(true);
    sysCalls().flock = [](int fd, int operation) {
        char path[4096] = {};
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (!s_removed && ::readlink(self.c_str(), path, sizeof path - 1) > 0 &&
            std::string(path).find(".fix-rev.ppf.part-") != std::string::npos) {
            s_removed = true;
            ::unlink(path);
        }
        return realSysCalls().flock(fd, operation);
    };
    NoProgress progress;
    testing::reverseAsPpf20(job(), progress);
    EXPECT_TRUE(s_removed);
    expectCleanResult();
}

// ---- In-place apply and its rollback: every failure says truly what became of the image ------------------------

int callsOf(const std::vector<TracedCall>& trace, Call call) {
    return static_cast<int>(
        std::count_if(trace.begin(), trace.end(), [&](const TracedCall& t) { return t.call == call; }));
}

class InPlaceFaults : public ::testing::Test {
protected:
    void SetUp() override {
        // Undo data of more than one block, and a record past the image's end, so that a rollback has to cut
        // the image back.
        testing::PatchBuilder builder;
        builder.imageSize(2 << 20);
        // Back to back, so that the calls are a few large reads and writes; one far off, and one overlapping.
        for (std::int32_t i = 0; i < 6000; ++i) {
            builder.record(1000 + 255 * i, testing::randomBytes(255, static_cast<std::uint32_t>(i)));
        }
        builder.record(1800000, testing::randomBytes(100, 7)).record(1850, testing::randomBytes(200, 8));
        builder.record((2 << 20) + 1000, {1, 2, 3});
        m_patch = builder.build();
        m_image = testing::randomBytes(2 << 20, 3);
        m_patched = testing::applyPatch(m_image, m_patch);
        testing::writeBytes(m_dir / "fix.ppf", m_patch);
        testing::writeBytes(m_dir / "game.bin", m_image);
    }

    std::filesystem::path image() const { return m_dir / "game.bin"; }
    std::filesystem::path journal() const { return journalPathFor(image()); }

    // What a run killed after its last write to the image leaves: the image patched, the undo data beside it.
    void leaveAKilledRun() {
        File writable(::open(image().c_str(), O_RDWR | O_CLOEXEC), image());
        ImageReader reader(File::openForReading(image()));
        const File patch = File::openForReading(m_dir / "fix.ppf");
        const JournalTotals totals = writeJournal(journal(), reader, writable.id(), patch, readPatch(patch).shape,
                                                  ApplyBytes::Patch, [](std::int64_t) { return true; });
        patchFromJournal(journal(), totals.journal, writable, [](std::int64_t, std::int64_t) { return true; });
    }

    testing::TempDir m_dir;
    Bytes m_patch;
    Bytes m_image;
    Bytes m_patched;
};

TEST_F(InPlaceFaults, EachFailingCallOfAnApplySaysWhatBecameOfTheImage) {
    for (const bool named : {false, true}) {
        std::vector<TracedCall> calls;
        {
            InPlaceApply apply(image(), m_dir / "fix.ppf");
            FaultInjector tracer;
            tracer.withoutUnnamedFiles(named);
            NoProgress progress;
            apply.apply(progress);
            calls = tracer.trace();
        }
        ASSERT_TRUE(testing::sameBytes(slurp(image()), m_patched));
        for (const TracedCall& call : calls) {
            SCOPED_TRACE(std::string(callName(call.call)) + " #" + std::to_string(call.index) + " on " +
                         call.file.string() + (named ? ", named temporary files" : ""));
            testing::writeBytes(image(), m_image);
            bool saved = false;
            std::string message;
            {
                InPlaceApply apply(image(), m_dir / "fix.ppf");
                FaultInjector faults;
                faults.withoutUnnamedFiles(named);
                faults.inject(call.call, call.index, Fault::Fail, EIO);
                try {
                    NoProgress progress;
                    apply.apply(progress, [&] { saved = true; });
                } catch (const EngineError& e) {
                    message = e.what();
                }
            }
            if (message.empty()) {
                EXPECT_TRUE(testing::sameBytes(slurp(image()), m_patched));
                // A named hidden file that cannot be looked at after its lock is not known to be the run's own, so
                // it is left for the next run's cleanup (see ReplacingFile.h).
                if (call.call != Call::Lstat) {
                    EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix.ppf", "game.bin"}));
                }
                continue;
            }
            if (!saved) {
                EXPECT_TRUE(contains(message, "Nothing was changed.")) << message;
            }
            // A failure after the undo data is saved but before any byte of the image changed says so as well.
            if (!saved || contains(message, "The image was rolled back and is as it was.") ||
                contains(message, "Nothing was changed.")) {
                EXPECT_TRUE(testing::sameBytes(slurp(image()), m_image)) << message;
                EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix.ppf", "game.bin"})) << message;
                continue;
            }
            // Not rolled back, and not said to be: the undo data stays for the next run.
            EXPECT_TRUE(std::filesystem::exists(journal())) << message;
            InPlaceApply(image(), m_dir / "fix.ppf").rollBackInterrupted();
            EXPECT_TRUE(testing::sameBytes(slurp(image()), m_image));
            EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix.ppf", "game.bin"}));
        }
    }
}

TEST_F(InPlaceFaults, EachFailingCallOfARollbackKeepsTheUndoDataForTheNextTry) {
    leaveAKilledRun();
    const Bytes killed = slurp(image());
    const Bytes undoData = slurp(journal());
    const auto restore = [&] {
        testing::writeBytes(image(), killed);  // in place: the undo data names the image's inode
        testing::writeBytes(journal(), undoData);
    };
    std::vector<TracedCall> calls;
    {
        InPlaceApply apply(image(), m_dir / "fix.ppf");
        FaultInjector tracer;
        apply.rollBackInterrupted();
        calls = tracer.trace();
    }
    ASSERT_TRUE(testing::sameBytes(slurp(image()), m_image));
    ASSERT_GT(callsOf(calls, Call::Ftruncate), 0);
    bool cutFailed = false;
    for (const TracedCall& call : calls) {
        SCOPED_TRACE(std::string(callName(call.call)) + " #" + std::to_string(call.index) + " on " +
                     call.file.string());
        restore();
        std::string message;
        {
            InPlaceApply apply(image(), m_dir / "fix.ppf");
            FaultInjector faults;
            faults.inject(call.call, call.index, Fault::Fail, EIO);
            try {
                apply.rollBackInterrupted();
            } catch (const EngineError& e) {
                message = e.what();
            }
        }
        if (!message.empty()) {
            cutFailed = cutFailed || (call.call == Call::Ftruncate && contains(message, "Cannot cut"));
            EXPECT_TRUE(testing::sameBytes(slurp(journal()), undoData)) << message;
            InPlaceApply(image(), m_dir / "fix.ppf").rollBackInterrupted();
        }
        EXPECT_TRUE(testing::sameBytes(slurp(image()), m_image)) << message;
        EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix.ppf", "game.bin"})) << message;
    }
    EXPECT_TRUE(cutFailed);

    // Reads and writes that the kernel cuts short or interrupts do not stop a rollback.
    for (const Call call : {Call::Pread, Call::Pwrite}) {
        for (const Fault fault : {Fault::Short, Fault::Interrupt}) {
            for (int index = 0; index < callsOf(calls, call); ++index) {
                SCOPED_TRACE(std::string(callName(call)) + " #" + std::to_string(index) + " cut short or interrupted");
                restore();
                InPlaceApply apply(image(), m_dir / "fix.ppf");
                FaultInjector faults;
                faults.inject(call, index, fault);
                EXPECT_NO_THROW(apply.rollBackInterrupted());
                EXPECT_TRUE(testing::sameBytes(slurp(image()), m_image));
            }
        }
    }
}

// ---- The same with undo data of several MiB, in entries of every size, so that entries straddle every border of
// the buffers that read them back, some overlapping others, and a record past the image's end --------------------

class LargeInPlaceFaults : public ::testing::Test {
protected:
    static constexpr std::int32_t kSize = 12 << 20;

    void SetUp() override {
        testing::PatchBuilder builder;
        builder.imageSize(kSize);
        std::uint32_t state = 5;
        const auto next = [&](std::uint32_t below) {
            state = state * 1664525u + 1013904223u;
            return (state >> 8) % below;
        };
        // Groups of back-to-back records of odd lengths, far enough apart that each group is one write.
        std::int32_t at = 0x20000;
        std::vector<std::int32_t> starts;
        for (int group = 0; group < 90; ++group) {
            starts.push_back(at);
            const std::uint32_t records = 60 + next(200);
            for (std::uint32_t r = 0; r < records; ++r) {
                const auto length = r + 1 == records ? 1 + next(254) : 255;
                builder.record(at, testing::randomBytes(length, state));
                at += static_cast<std::int32_t>(length);
            }
            at += 3000 + static_cast<std::int32_t>(next(5000));
        }
        // Later records that write again over bytes of earlier groups.
        for (int again = 0; again < 30; ++again) {
            builder.record(starts[next(90)] + static_cast<std::int32_t>(next(10000)), testing::randomBytes(200, state));
        }
        builder.record(kSize + 5000, testing::randomBytes(100, 9));
        m_patch = builder.build();
        m_image = testing::randomBytes(kSize, 4);
        m_patched = testing::applyPatch(m_image, m_patch);
        testing::writeBytes(m_dir / "fix.ppf", m_patch);
        testing::writeBytes(image(), m_image);
    }

    std::filesystem::path image() const { return m_dir / "game.bin"; }
    std::filesystem::path journal() const { return journalPathFor(image()); }

    // The writes to the image that a whole apply makes, as the trace numbers them.
    std::vector<int> imageWrites() {
        FaultInjector tracer;
        InPlaceApply apply(image(), m_dir / "fix.ppf");
        NoProgress progress;
        apply.apply(progress);
        std::vector<int> writes;
        for (const TracedCall& call : tracer.trace()) {
            if (call.call == Call::Pwrite && call.file == image()) {
                writes.push_back(call.index);
            }
        }
        return writes;
    }

    // Runs an apply whose `index`-th write fails (and, with a second fault, one more call) and returns what it said.
    std::string failingApply(int index, int error, std::optional<std::pair<Call, int>> also = std::nullopt,
                             Fault alsoFault = Fault::Fail) {
        testing::writeBytes(image(), m_image);
        InPlaceApply apply(image(), m_dir / "fix.ppf");
        FaultInjector faults;
        faults.inject(Call::Pwrite, index, Fault::Fail, error);
        if (also) {
            faults.alsoInject(also->first, also->second, alsoFault, EIO);
        }
        try {
            NoProgress progress;
            apply.apply(progress);
        } catch (const EngineError& e) {
            return e.what();
        }
        ADD_FAILURE() << "write #" << index << " did not fail the run";
        return {};
    }

    testing::TempDir m_dir;
    Bytes m_patch;
    Bytes m_image;
    Bytes m_patched;
};

TEST_F(LargeInPlaceFaults, AFullDiskAtEveryWriteOfTheImageIsRolledBackExactly) {
    const std::vector<int> writes = imageWrites();
    ASSERT_TRUE(testing::sameBytes(slurp(image()), m_patched));
    ASSERT_GT(writes.size(), 80U);
    for (const int index : writes) {
        SCOPED_TRACE("write #" + std::to_string(index) + " finds the disk full");
        const std::string message = failingApply(index, ENOSPC);
        EXPECT_TRUE(contains(message, "No space left on device")) << message;
        // The first write to fail may come before any byte changed; then that is what is said.
        EXPECT_TRUE(contains(message, "The image was rolled back and is as it was.") ||
                    (index == writes.front() && contains(message, "Nothing was changed.")))
            << message;
        EXPECT_TRUE(testing::sameBytes(slurp(image()), m_image)) << message;
        EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix.ppf", "game.bin"})) << message;
    }
}

TEST_F(LargeInPlaceFaults, EveryWriteOfTheRollbackThatFailsOrIsLostKeepsTheUndoDataForTheNextRun) {
    const std::vector<int> writes = imageWrites();
    // The run fails half-way; then each write of its rollback fails, or says it wrote and wrote nothing.
    const int failing = writes[writes.size() / 2];
    std::vector<int> rollbackWrites;
    {
        testing::writeBytes(image(), m_image);
        FaultInjector tracer;  // first, so that the trace names the image
        InPlaceApply apply(image(), m_dir / "fix.ppf");
        tracer.inject(Call::Pwrite, failing, Fault::Fail, EIO);
        NoProgress progress;
        EXPECT_THROW(apply.apply(progress), EngineError);
        for (const TracedCall& call : tracer.trace()) {
            if (call.call == Call::Pwrite && call.file == image() && call.index > failing) {
                rollbackWrites.push_back(call.index - failing - 1);
            }
        }
        ASSERT_TRUE(testing::sameBytes(slurp(image()), m_image));
    }
    ASSERT_GT(rollbackWrites.size(), 20U);
    for (const Fault fault : {Fault::Fail, Fault::Lost}) {
        for (const int index : rollbackWrites) {
            SCOPED_TRACE("write #" + std::to_string(index) + " of the rollback " +
                         (fault == Fault::Fail ? "fails" : "is lost"));
            const std::string message = failingApply(failing, EIO, std::pair{Call::Pwrite, failing + 1 + index}, fault);
            EXPECT_FALSE(contains(message, "rolled back and is as it was")) << message;
            EXPECT_FALSE(contains(message, "Nothing was changed")) << message;
            EXPECT_TRUE(contains(message, "its undo data stays in")) << message;
            ASSERT_TRUE(std::filesystem::exists(journal())) << message;
            const auto rollback = InPlaceApply(image(), m_dir / "fix.ppf").rollBackInterrupted();
            ASSERT_TRUE(rollback.has_value());
            EXPECT_TRUE(testing::sameBytes(slurp(image()), m_image)) << message;
            EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix.ppf", "game.bin"})) << message;
        }
    }
}

}  // namespace
}  // namespace tolvane::engine
