// The VCDIFF writers (the undo patch, an applied copy, an apply in place) with each system call of a run made to
// fail in turn, and with a stop asked for at each progress report: a run either fails with a message giving the
// system's reason and leaves the folder as it was, or it writes exactly what a clean run writes.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "FaultInjector.h"
#include "engine/VcdiffBuilder.h"
#include "engine/io/Error.h"
#include "engine/vcdiff/Vcdiff.h"
#include "support/RecordingProgress.h"
#include "support/SameBytes.h"
#include "support/TestFiles.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;

enum class Writes { Undo, Copy, InPlace };

// More than one window of 1 MiB, so that failures land between windows too.
constexpr std::size_t kImageSize = (std::size_t{5} << 20) / 2;
constexpr std::size_t kWindow = std::size_t{1} << 20;

// In each window of 1 MiB: 100 bytes added at its offset 5000, the rest copied from the same place.
Bytes patchFor(const Bytes& image) {
    testing::VcdiffPatch patch;
    for (std::size_t start = 0; start < image.size(); start += kWindow) {
        const std::size_t length = std::min(kWindow, image.size() - start);
        Bytes output(image.begin() + static_cast<std::ptrdiff_t>(start),
                     image.begin() + static_cast<std::ptrdiff_t>(start + length));
        const Bytes added = testing::randomBytes(100, static_cast<std::uint32_t>(start));
        std::copy(added.begin(), added.end(), output.begin() + 5000);
        testing::VcdiffWindow w;
        w.segmentLength = length;
        w.segmentPosition = start;
        w.targetLength = length;
        w.data = added;
        w.inst = {testing::kCopySelf};
        testing::putVcdiffNumber(w.inst, 5000);
        w.inst.insert(w.inst.end(), {testing::kAddSized, 100, testing::kCopySelf});
        testing::putVcdiffNumber(w.inst, length - 5100);
        testing::putVcdiffNumber(w.addr, 0);
        testing::putVcdiffNumber(w.addr, 5100);
        w.checksumOf(output);
        patch.windows.push_back(w);
    }
    return patch.build();
}

struct WriterCase {
    const char* name;
    Writes writes;
};

const WriterCase kWriters[] = {{"Undo", Writes::Undo}, {"Copy", Writes::Copy}, {"InPlace", Writes::InPlace}};

class VcdiffWriterFaults : public ::testing::TestWithParam<WriterCase> {
protected:
    void SetUp() override {
        m_image = testing::randomBytes(kImageSize, 3);
        m_patch = patchFor(m_image);
        testing::writeBytes(m_dir / "hack.vcdiff", m_patch);
    }

    std::filesystem::path output() const { return m_dir / "out.bin"; }
    std::filesystem::path written() const {
        return GetParam().writes == Writes::InPlace ? m_dir / "game.bin" : output();
    }

    void prepare() const {
        std::filesystem::remove(output());
        testing::writeBytes(m_dir / "game.bin", m_image);
    }

    // Runs the writer; the refusal's message, or "" when it succeeded.
    std::string run(ProgressObserver& progress) const {
        try {
            if (GetParam().writes == Writes::Undo) {
                vcdiff::writeUndo(m_dir / "hack.vcdiff", m_dir / "game.bin", output(), {}, progress);
            } else {
                vcdiff::apply(m_dir / "hack.vcdiff", m_dir / "game.bin", written(), {}, progress);
            }
        } catch (const EngineError& e) {
            return e.what();
        }
        return {};
    }

    void expectUntouched() const {
        EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"game.bin", "hack.vcdiff"}));
        EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "game.bin"), m_image));
        EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "hack.vcdiff"), m_patch));
    }

    testing::TempDir m_dir;
    Bytes m_image;
    Bytes m_patch;
};

TEST_P(VcdiffWriterFaults, EachFailingCallLeavesTheFolderAsItWas) {
    FaultInjector injector;
    prepare();
    NoProgress quiet;
    ASSERT_EQ(run(quiet), "");
    const Bytes clean = testing::readBytes(written());
    const std::vector<TracedCall> calls = injector.trace();
    for (const Call call :
         {Call::Open, Call::Pread, Call::Pwrite, Call::Fstat, Call::Fsync, Call::Close, Call::Rename, Call::Link}) {
        int points = 0;
        for (const TracedCall& t : calls) {
            points += t.call == call ? 1 : 0;
        }
        for (int index = 0; index < points; ++index) {
            prepare();
            injector.reset();
            injector.inject(call, index, Fault::Fail, EIO);
            const std::string message = run(quiet);
            ASSERT_TRUE(injector.fired());
            std::filesystem::path file;
            for (const TracedCall& t : injector.trace()) {
                if (t.call == call && t.index == index) {
                    file = t.file;
                }
            }
            SCOPED_TRACE(std::string(callName(call)) + " #" + std::to_string(index) + " on " + file.string());
            if (message.empty()) {
                // Only a close of a file only read or already saved and moved, an unnamed file the file system
                // refuses (a named one is made instead), or the folder's sync once the new file is in place.
                EXPECT_TRUE(call == Call::Close || file == FaultInjector::unnamedIn(m_dir.path()) ||
                            file == m_dir.path())
                    << file;
                EXPECT_TRUE(testing::sameBytes(testing::readBytes(written()), clean));
                continue;
            }
            EXPECT_NE(message.find(std::strerror(EIO)), std::string::npos) << message;
            EXPECT_EQ(message.find(".part-"), std::string::npos) << message;
            expectUntouched();
        }
    }
}

TEST_P(VcdiffWriterFaults, AStopAtEachReportWritesNothing) {
    prepare();
    testing::RecordingProgress counting;
    ASSERT_EQ(run(counting), "");
    const std::size_t reports = counting.values.size();
    ASSERT_EQ(reports, 3U);  // one per window
    for (std::size_t stopAt = 1; stopAt <= reports; ++stopAt) {
        prepare();
        testing::RecordingProgress stopping;
        stopping.stopAfter = stopAt;
        const std::string message = run(stopping);
        SCOPED_TRACE("stopped at report " + std::to_string(stopAt));
        EXPECT_NE(message.find("stopped"), std::string::npos) << message;
        expectUntouched();
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, VcdiffWriterFaults, ::testing::ValuesIn(kWriters),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::engine
