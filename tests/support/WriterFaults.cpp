/*
 * Checks how a writer behaves when a system call fails or its observer stops it partway. Both
 * checks first do a clean run to learn how many points there are to break, then repeat the run
 * once for each point, so the writer must make the same calls and reports every time. The folder
 * object holds the expected bytes in memory: it must be filled before either check, it is put back
 * before each run, and it is compared with the disc after a refusal.
 */
#include "support/WriterFaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/io/Error.h"
#include "support/FaultInjector.h"
#include "support/RecordingProgress.h"
#include "support/SameBytes.h"

namespace tolvane::testing {

namespace {

using engine::Call;
using engine::FaultInjector;
using engine::TracedCall;

// The refusal's message, or "" when the run succeeded.
std::string messageOf(const WriterRun& run, engine::ProgressObserver& progress) {
    // Only an EngineError counts as a refusal; another exception passes through to the test.
    try {
        run(progress);
    } catch (const engine::EngineError& e) {
        return e.what();
    }
    return {};
}

}  // namespace

void WriterFolder::fill(std::string patchName, Bytes image, Bytes patch, bool inPlace) {
    m_patchName = std::move(patchName);
    m_image = std::move(image);
    m_patch = std::move(patch);
    m_inPlace = inPlace;
    // The patch is written here and not in prepare(), so a run that damaged it would also spoil
    // the runs after it.
    writeBytes(patchPath(), m_patch);
}

void WriterFolder::prepare() const {
    // Removing a file that is not there is no error, so this also serves the first run and writers
    // that work in place.
    std::filesystem::remove(output());
    writeBytes(imagePath(), m_image);
}

void WriterFolder::expectUntouched() const {
    std::vector<std::string> inputs{m_patchName, "game.bin"};
    std::sort(inputs.begin(), inputs.end());
    EXPECT_EQ(m_dir.entries(), inputs);
    EXPECT_TRUE(sameBytes(readBytes(imagePath()), m_image));
    EXPECT_TRUE(sameBytes(readBytes(patchPath()), m_patch));
}

void expectEachFailingCallLeavesTheFolder(const WriterFolder& folder, const WriterRun& run) {
    FaultInjector injector;
    folder.prepare();
    engine::NoProgress quiet;
    ASSERT_EQ(messageOf(run, quiet), "");
    const Bytes clean = readBytes(folder.written());
    const std::vector<TracedCall> calls = injector.trace();
    for (const Call call :
         {Call::Open, Call::Pread, Call::Pwrite, Call::Fstat, Call::Fsync, Call::Close, Call::Rename, Call::Link}) {
        // Indexes count within one kind of call, from 0: three preads in the clean run give runs
        // failing pread 0, 1 and 2.
        int points = 0;
        for (const TracedCall& t : calls) {
            points += t.call == call ? 1 : 0;
        }
        for (int index = 0; index < points; ++index) {
            // A run that succeeded despite its fault leaves its output behind, or a changed image,
            // so each run needs a fresh start.
            folder.prepare();
            injector.reset();
            injector.inject(call, index, engine::Fault::Fail, EIO);
            const std::string message = messageOf(run, quiet);
            // Without this, a run that never reached the chosen call would pass as one that
            // survived its failure.
            ASSERT_TRUE(injector.fired());
            std::filesystem::path file;
            for (const TracedCall& t : injector.trace()) {
                if (t.call == call && t.index == index) {
                    file = t.file;
                }
            }
            SCOPED_TRACE(std::string(engine::callName(call)) + " #" + std::to_string(index) + " on " + file.string());
            if (message.empty()) {
                // Only a close after the new file was saved and moved, or of a file only read, may fail unseen,
                // an unnamed file that the file system refuses, for which a named one is made, and the folder's
                // sync once the new file is in place, too late to undo anything.
                EXPECT_TRUE(call == Call::Close || file == FaultInjector::unnamedIn(folder.path()) ||
                            file == folder.path())
                    << file;
                EXPECT_TRUE(sameBytes(readBytes(folder.written()), clean));
                continue;
            }
            EXPECT_NE(message.find(std::strerror(EIO)), std::string::npos) << message;
            EXPECT_EQ(message.find(".part-"), std::string::npos) << message;
            folder.expectUntouched();
        }
    }
}

void expectAStopAtEachReportWritesNothing(const WriterFolder& folder, const WriterRun& run,
                                          std::size_t expectedReports) {
    folder.prepare();
    RecordingProgress counting;
    ASSERT_EQ(messageOf(run, counting), "");
    const std::size_t reports = counting.values.size();
    // With no reports the loop below would check nothing and still pass.
    ASSERT_GT(reports, 0U);
    if (expectedReports != 0) {
        ASSERT_EQ(reports, expectedReports);
    }
    for (std::size_t stopAt = 1; stopAt <= reports; ++stopAt) {
        folder.prepare();
        RecordingProgress stopping;
        stopping.stopAfter = stopAt;
        const std::string message = messageOf(run, stopping);
        SCOPED_TRACE("stopped at report " + std::to_string(stopAt));
        EXPECT_NE(message.find("stopped"), std::string::npos) << message;
        folder.expectUntouched();
    }
}

}  // namespace tolvane::testing
