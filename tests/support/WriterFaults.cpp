#include "support/WriterFaults.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "support/FaultInjector.h"
#include "support/RecordingProgress.h"
#include "support/SameBytes.h"
#include "support/TestFiles.h"

namespace tolvane::testing {

using engine::Call;
using engine::FaultInjector;
using engine::TracedCall;

void expectEachFailingCallLeavesTheFolder(const WriterUnderFaults& writer) {
    FaultInjector injector;
    writer.prepare();
    engine::NoProgress quiet;
    ASSERT_EQ(writer.run(quiet), "");
    const Bytes clean = readBytes(writer.written);
    const std::vector<TracedCall> calls = injector.trace();
    for (const Call call :
         {Call::Open, Call::Pread, Call::Pwrite, Call::Fstat, Call::Fsync, Call::Close, Call::Rename, Call::Link}) {
        int points = 0;
        for (const TracedCall& t : calls) {
            points += t.call == call ? 1 : 0;
        }
        for (int index = 0; index < points; ++index) {
            writer.prepare();
            injector.reset();
            injector.inject(call, index, engine::Fault::Fail, EIO);
            const std::string message = writer.run(quiet);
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
                EXPECT_TRUE(call == Call::Close || file == FaultInjector::unnamedIn(writer.folder) ||
                            file == writer.folder)
                    << file;
                EXPECT_TRUE(sameBytes(readBytes(writer.written), clean));
                continue;
            }
            EXPECT_NE(message.find(std::strerror(EIO)), std::string::npos) << message;
            EXPECT_EQ(message.find(".part-"), std::string::npos) << message;
            writer.expectUntouched();
        }
    }
}

void expectAStopAtEachReportWritesNothing(const WriterUnderFaults& writer, std::size_t expectedReports) {
    writer.prepare();
    RecordingProgress counting;
    ASSERT_EQ(writer.run(counting), "");
    const std::size_t reports = counting.values.size();
    ASSERT_GT(reports, 0U);
    if (expectedReports != 0) {
        ASSERT_EQ(reports, expectedReports);
    }
    for (std::size_t stopAt = 1; stopAt <= reports; ++stopAt) {
        writer.prepare();
        RecordingProgress stopping;
        stopping.stopAfter = stopAt;
        const std::string message = writer.run(stopping);
        SCOPED_TRACE("stopped at report " + std::to_string(stopAt));
        EXPECT_NE(message.find("stopped"), std::string::npos) << message;
        writer.expectUntouched();
    }
}

}  // namespace tolvane::testing
