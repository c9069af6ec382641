// The IPS, UPS and BPS writers (the undo patch, an applied copy, an apply in place) with each system call of a
// run made to fail in turn, and with a stop asked for at each progress report: a run either fails with a
// message giving the system's reason and leaves the folder as it was, or it writes exactly what a clean run
// writes.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <utility>

#include "engine/bps/BpsOps.h"
#include "engine/ips/IpsOps.h"
#include "engine/ups/UpsOps.h"
#include "support/ReferencePatches.h"
#include "support/TestFiles.h"
#include "support/UndoRun.h"
#include "support/WriterFaults.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;

enum class Writes { Undo, Copy, InPlace };

struct WriterCase {
    const char* name;
    const char* patchName;
    Writes writes;
    testing::UndoWriterFn undo;
    std::function<ApplyResult(const ApplyOptions&, ProgressObserver&)> apply;
};

void PrintTo(const WriterCase& c, std::ostream* os) {
    *os << c.name;
}

// More than one block (1 MiB) of each file, so that failures land between blocks too.
constexpr std::size_t kImageSize = (std::size_t{5} << 20) / 2;

Bytes patchFor(const std::string& name, const Bytes& image) {
    Bytes target = image;
    for (std::size_t at = 5; at < target.size(); at += 300007) {
        target[at] ^= 0x33;
    }
    if (name == "hack.ups") {
        target.resize(target.size() - 1000);
        return testing::makeUps(image, target);
    }
    if (name == "hack.bps") {
        const std::size_t mib = std::size_t{1} << 20;
        return testing::BpsBuilder(image)
            .sourceRead(mib + 10)
            .targetRead(testing::randomBytes(mib + 100, 8))
            .targetCopy(5, 200000)
            .build();
    }
    testing::IpsBuilder ips;
    for (std::uint32_t at = 7; at < kImageSize; at += 400009) {
        ips.record(at, testing::randomBytes(3000, at));
    }
    ips.run(100, 40000, 0xEE);
    return ips.build(static_cast<std::uint32_t>(kImageSize - 70000));
}

const WriterCase kWriters[] = {
    {"BpsUndo", "hack.bps", Writes::Undo, writeBpsUndo, nullptr},
    {"BpsCopy", "hack.bps", Writes::Copy, nullptr, applyBps},
    {"BpsInPlace", "hack.bps", Writes::InPlace, nullptr, applyBps},
    {"UpsUndo", "hack.ups", Writes::Undo, writeUpsUndo, nullptr},
    {"UpsCopy", "hack.ups", Writes::Copy, nullptr, applyUps},
    {"UpsInPlace", "hack.ups", Writes::InPlace, nullptr, applyUps},
    {"IpsUndo", "hack.ips", Writes::Undo, writeIpsUndo, nullptr},
    {"IpsCopy", "hack.ips", Writes::Copy, nullptr, applyIps},
    {"IpsInPlace", "hack.ips", Writes::InPlace, nullptr, applyIps},
};

class DeltaWriterFaults : public ::testing::TestWithParam<WriterCase> {
protected:
    void SetUp() override {
        Bytes image = testing::randomBytes(kImageSize, 3);
        Bytes patch = patchFor(GetParam().patchName, image);
        m_folder.fill(GetParam().patchName, std::move(image), std::move(patch), GetParam().writes == Writes::InPlace);
    }

    void run(ProgressObserver& progress) const {
        const WriterCase& c = GetParam();
        if (c.writes == Writes::Undo) {
            ReplacingFile out(m_folder.output());
            c.undo({m_folder.patchPath(), m_folder.imagePath(), nullptr}, out, progress);
            out.commit();
        } else {
            c.apply({m_folder.imagePath(), m_folder.patchPath(),
                     c.writes == Writes::Copy ? m_folder.output() : std::filesystem::path(), false},
                    progress);
        }
    }

    testing::WriterFolder m_folder;
};

TEST_P(DeltaWriterFaults, EachFailingCallLeavesTheFolderAsItWas) {
    testing::expectEachFailingCallLeavesTheFolder(m_folder, [this](ProgressObserver& progress) { run(progress); });
}

TEST_P(DeltaWriterFaults, AStopAtEachReportWritesNothing) {
    testing::expectAStopAtEachReportWritesNothing(m_folder, [this](ProgressObserver& progress) { run(progress); });
}

INSTANTIATE_TEST_SUITE_P(Writers, DeltaWriterFaults, ::testing::ValuesIn(kWriters),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::engine
