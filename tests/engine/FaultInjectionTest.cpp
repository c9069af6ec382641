// Every system call of a reversal (and of add-undo), made to fail in turn: each failure must reach the user as a clear
// message naming the file, and must leave the user's files exactly as they were.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "FaultInjector.h"
#include "engine/AddUndo.h"
#include "engine/Error.h"
#include "engine/Ppf20.h"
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

    Ppf20Job job() const {
        return Ppf20Job{m_dir / "fix.ppf", m_dir / "game.bin", m_dir / "fix-rev.ppf", m_dir / "fix-rev-debug.txt"};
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
        const std::string name = file.filename().string();
        for (const auto& destination : {job().reversePatch, *job().debugPpf}) {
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
        ppf20(job(), progress);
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

    static int countOf(const std::vector<TracedCall>& trace, Call call) {
        int n = 0;
        for (const auto& t : trace) {
            n += t.call == call ? 1 : 0;
        }
        return n;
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

struct FailureCase {
    const char* name;
    Call call;
    int error;
};

const FailureCase kFailures[] = {
    {"OpenDenied", Call::Open, EACCES},         {"OpenTooManyFiles", Call::Open, EMFILE},
    {"OpenVanished", Call::Open, ENOENT},       {"ReadIoError", Call::Pread, EIO},
    {"WriteDiskFull", Call::Pwrite, ENOSPC},    {"WriteIoError", Call::Pwrite, EIO},
    {"ExamineIoError", Call::Fstat, EIO},       {"FlushIoError", Call::Fsync, EIO},
    {"FlushDiskFull", Call::Fsync, ENOSPC},     {"CloseDiskFull", Call::Close, ENOSPC},
    {"CloseIoError", Call::Close, EIO},         {"KeepPermissionsDenied", Call::Fchmod, EPERM},
    {"MoveAcrossDevices", Call::Rename, EXDEV}, {"MoveDenied", Call::Rename, EACCES},
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class FailingCall : public FaultFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailingCall, AtEachPointOfARunLeavesEverythingAsItWas) {
    const FailureCase& fault = GetParam();
    FaultInjector injector;
    for (const bool replacing : {false, true}) {
        // Calls differ a little between the two (a fresh destination has no permissions to copy).
        cleanRun(injector, replacing);
        const int points = countOf(injector.trace(), fault.call);
        if (fault.call != Call::Fchmod || replacing) {
            ASSERT_GT(points, 0) << "a run makes no " << callName(fault.call) << " call";
        }
        for (int index = 0; index < points; ++index) {
            prepare(replacing);
            injector.reset();
            injector.inject(fault.call, index, Fault::Fail, fault.error);
            NoProgress progress;
            std::string message;
            try {
                ppf20(job(), progress);
            } catch (const EngineError& e) {
                message = e.what();
            }
            ASSERT_TRUE(injector.fired());
            const TracedCall& point = firedCall(injector, fault.call, index);
            SCOPED_TRACE(std::string(callName(point.call)) + " #" + std::to_string(index) + " on " +
                         point.file.string() + (replacing ? ", replacing an older reverse patch" : ""));
            const bool readOnly = point.file == job().source || point.file == job().image;
            if (message.empty()) {
                // Closing a file that was only read loses nothing.
                EXPECT_TRUE(fault.call == Call::Close && readOnly);
                expectCleanResult();
                continue;
            }
            EXPECT_TRUE(contains(message, shownName(point.file).string())) << message;
            EXPECT_TRUE(contains(message, std::strerror(fault.error)) || fault.error == ENOENT) << message;
            EXPECT_FALSE(contains(message, ".part-")) << message;
            expectUntouched(replacing, fault.call == Call::Rename && shownName(point.file) == job().reversePatch);
        }
        expectInputsUntouched();
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FailingCall, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Inputs cut short while being read -----------------------------------------------------------------------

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
            ppf20(job(), progress);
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
    {"ReadInterrupted", Call::Pread, Fault::Interrupt},   {"ReadShort", Call::Pread, Fault::Short},
    {"WriteInterrupted", Call::Pwrite, Fault::Interrupt}, {"WriteShort", Call::Pwrite, Fault::Short},
    {"CloseInterrupted", Call::Close, Fault::Interrupt},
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
        EXPECT_NO_THROW(ppf20(job(), progress));
        EXPECT_TRUE(injector.fired());
        expectCleanResult();
    }
    expectInputsUntouched();
}

INSTANTIATE_TEST_SUITE_P(Faults, RecoverableCall, ::testing::ValuesIn(kRecoverable),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- add-undo: the same promises for the patch it writes ------------------------------------------------------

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
        addUndo(addUndoJob(), progress);
        m_undoPatch = slurp(m_dir / "fix-undo.ppf");
        ASSERT_TRUE(
            testing::sameBytes(testing::applyPatch(m_image, m_undoPatch), testing::applyPatch(m_image, m_patch)));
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
    for (const bool ascending : {false, true}) {
        if (ascending) {
            useAscendingSource();
        }
        for (const bool replacing : {false, true}) {
            cleanAddUndo(injector, replacing);
            const int points = countOf(injector.trace(), fault.call);
            if (fault.call != Call::Fchmod || replacing) {
                ASSERT_GT(points, 0) << "a run makes no " << callName(fault.call) << " call";
            }
            for (int index = 0; index < points; ++index) {
                prepareOutput(replacing);
                injector.reset();
                injector.inject(fault.call, index, Fault::Fail, fault.error);
                NoProgress progress;
                std::string message;
                try {
                    addUndo(addUndoJob(), progress);
                } catch (const EngineError& e) {
                    message = e.what();
                }
                ASSERT_TRUE(injector.fired());
                const TracedCall& point = firedCall(injector, fault.call, index);
                SCOPED_TRACE(std::string(callName(point.call)) + " #" + std::to_string(index) + " on " +
                             point.file.string() + (ascending ? ", ascending source" : "") +
                             (replacing ? ", replacing an older patch" : ""));
                const bool readOnly = point.file == addUndoJob().source || point.file == addUndoJob().image;
                if (message.empty()) {
                    EXPECT_TRUE(fault.call == Call::Close && readOnly);
                    expectOutput(m_undoPatch);
                    continue;
                }
                const bool temporary = point.file.filename().string().rfind(".fix-undo.ppf.part-", 0) == 0;
                EXPECT_TRUE(contains(message, (temporary ? addUndoJob().output : point.file).string())) << message;
                EXPECT_TRUE(contains(message, std::strerror(fault.error)) || fault.error == ENOENT) << message;
                EXPECT_FALSE(contains(message, ".part-")) << message;
                if (replacing) {
                    expectOutput(testing::toBytes("old patch"));
                } else {
                    EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix.ppf", "game.bin"}));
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
            EXPECT_NO_THROW(addUndo(addUndoJob(), progress));
            EXPECT_TRUE(injector.fired());
            expectOutput(m_undoPatch);
        }
        expectInputsUntouched();
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, AddUndoRecoverableCall, ::testing::ValuesIn(kRecoverable),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::engine
