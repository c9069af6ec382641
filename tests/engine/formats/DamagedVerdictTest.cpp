// check's verdict on a damaged patch of every format, through the registry's entry points: the patch is judged
// damaged, with what was found and where as data, whatever image it is held against.

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/formats/Formats.h"
#include "engine/io/Error.h"
#include "engine/io/ProgressObserver.h"
#include "support/DamagedPatches.h"
#include "support/OutsideTools.h"

namespace tolvane::engine {
namespace {

TEST(DamagedVerdict, EveryFormatJudgesItsDamagedPatchesDamagedNamingWhatAndWhere) {
    TOLVANE_NEED_TOOL("xdelta3");
    const testing::TempDir dir;
    testing::writeBytes(dir / "game.bin", testing::damagedPatchesImage());
    testing::writeBytes(dir / "empty.bin", {});
    const std::vector<testing::DamagedPatch> rows = testing::damagedPatches(dir.path());
    for (const char* format : {"PPF", "IPS", "UPS", "BPS", "VCDIFF"}) {
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row.format == format; }))
            << format;
    }
    for (const testing::DamagedPatch& row : rows) {
        SCOPED_TRACE(row.name);
        const std::filesystem::path patch = dir / row.file;
        testing::writeBytes(patch, row.bytes);
        const FormatDescriptor* format = formatNamed(row.format);
        ASSERT_NE(format, nullptr);
        NoProgress quiet;
        // Held against an image, and against an empty file: the patch's own bytes decide.
        for (const char* image : {"game.bin", "empty.bin"}) {
            CheckResult result;
            try {
                result = format->run->check({patch, dir / image}, quiet);
            } catch (const EngineError& e) {
                ADD_FAILURE() << "refused, not judged: " << e.what();
                continue;
            }
            EXPECT_EQ(result.state, CheckResult::State::Damaged);
            EXPECT_TRUE(result.explanation.empty());
            ASSERT_EQ(result.findings.size(), 1U);
            const PatchFinding& found = result.findings[0];
            EXPECT_EQ(found.kind, row.finding.kind);
            EXPECT_EQ(found.at, row.finding.at);
            EXPECT_EQ(found.end, row.finding.end);
            EXPECT_TRUE(found == row.finding);
        }
    }
}

}  // namespace
}  // namespace tolvane::engine
