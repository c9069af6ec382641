// The VCDIFF writers (the undo patch, an applied copy, an apply in place) with each system call of a run made to
// fail in turn, and with a stop asked for at each progress report: a run either fails with a message giving the
// system's reason and leaves the folder as it was, or it writes exactly what a clean run writes.

#include <gtest/gtest.h>

#include "engine/VcdiffBuilder.h"
#include "engine/io/Error.h"
#include "engine/vcdiff/Vcdiff.h"
#include "support/SameBytes.h"
#include "support/TestFiles.h"
#include "support/WriterFaults.h"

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

    testing::WriterUnderFaults underFaults() const {
        return {m_dir.path(), written(), [this] { prepare(); }, [this](ProgressObserver& p) { return run(p); },
                [this] { expectUntouched(); }};
    }

    testing::TempDir m_dir;
    Bytes m_image;
    Bytes m_patch;
};

TEST_P(VcdiffWriterFaults, EachFailingCallLeavesTheFolderAsItWas) {
    testing::expectEachFailingCallLeavesTheFolder(underFaults());
}

TEST_P(VcdiffWriterFaults, AStopAtEachReportWritesNothing) {
    testing::expectAStopAtEachReportWritesNothing(underFaults(), 3);  // one report per window
}

INSTANTIATE_TEST_SUITE_P(Writers, VcdiffWriterFaults, ::testing::ValuesIn(kWriters),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::engine
