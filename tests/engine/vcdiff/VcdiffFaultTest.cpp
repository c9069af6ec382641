// The VCDIFF writers (the undo patch, an applied copy, an apply in place) with each system call of a run made to
// fail in turn, and with a stop asked for at each progress report: a run either fails with a message giving the
// system's reason and leaves the folder as it was, or it writes exactly what a clean run writes.

#include <gtest/gtest.h>

#include <utility>

#include "engine/vcdiff/Vcdiff.h"
#include "support/TestFiles.h"
#include "support/VcdiffBuilder.h"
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
        Bytes image = testing::randomBytes(kImageSize, 3);
        Bytes patch = patchFor(image);
        m_folder.fill("hack.vcdiff", std::move(image), std::move(patch), GetParam().writes == Writes::InPlace);
    }

    void run(ProgressObserver& progress) const {
        if (GetParam().writes == Writes::Undo) {
            vcdiff::writeUndo(m_folder.patchPath(), m_folder.imagePath(), m_folder.output(), {}, progress);
        } else {
            vcdiff::apply(m_folder.patchPath(), m_folder.imagePath(), m_folder.written(), {}, progress);
        }
    }

    testing::WriterFolder m_folder;
};

TEST_P(VcdiffWriterFaults, EachFailingCallLeavesTheFolderAsItWas) {
    testing::expectEachFailingCallLeavesTheFolder(m_folder, [this](ProgressObserver& progress) { run(progress); });
}

TEST_P(VcdiffWriterFaults, AStopAtEachReportWritesNothing) {
    // One report per window; an apply reads the whole patch before it writes, which reports once per window too.
    testing::expectAStopAtEachReportWritesNothing(
        m_folder, [this](ProgressObserver& progress) { run(progress); }, GetParam().writes == Writes::Undo ? 3 : 6);
}

INSTANTIATE_TEST_SUITE_P(Writers, VcdiffWriterFaults, ::testing::ValuesIn(kWriters),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::engine
