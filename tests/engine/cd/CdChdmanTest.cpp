// The parity held against an unrelated implementation: the CHD tool removes a Mode 1 sector's parity only where
// its own check finds it right, and makes it again when it extracts.

#include <gtest/gtest.h>

#include <cstring>

#include "engine/cd/Parity.h"
#include "engine/cd/Sector.h"
#include "support/OutsideTools.h"
#include "support/RunProgram.h"
#include "support/SlowCdCodes.h"
#include "support/TestFiles.h"

namespace tolvane::engine::cd {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSectors = 400;

// Mode 1 sectors of random data with the engine's codes; with `spoilParity` their parity replaced by random bytes.
testing::Bytes mode1Image(bool spoilParity) {
    std::vector<testing::cd::Sector> sectors;
    for (std::size_t i = 0; i < kSectors; ++i) {
        testing::cd::Sector sector =
            testing::cd::buildSector(testing::cd::Layout::Form2WithoutEdc, static_cast<std::int64_t>(i), 100 + i);
        sector[kModeOffset] = 1;
        std::memset(sector.data() + 2068, 0, 8);
        recompute(std::span<std::uint8_t, kSectorSize>(sector));
        if (spoilParity) {
            const testing::Bytes noise = testing::randomBytes(kParitySize, 900 + i);
            std::memcpy(sector.data() + kParityOffset, noise.data(), noise.size());
        }
        sectors.push_back(sector);
    }
    return testing::cd::joinSectors(sectors);
}

struct Packed {
    std::uintmax_t chdSize = 0;
    testing::Bytes extracted;
};

Packed packAndExtract(const fs::path& chdman, const testing::TempDir& dir, const std::string& name,
                      const testing::Bytes& image) {
    testing::writeBytes(dir / (name + ".bin"), image);
    testing::writeBytes(
        dir / (name + ".cue"),
        testing::toBytes("FILE \"" + name + ".bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"));
    const auto chd = (dir / (name + ".chd")).string();
    const auto created = testing::runProgram(chdman, {"createcd", "-i", (dir / (name + ".cue")).string(), "-o", chd});
    EXPECT_EQ(created.exitCode, 0) << created.err;
    const auto extracted =
        testing::runProgram(chdman, {"extractcd", "-i", chd, "-o", (dir / (name + "-out.cue")).string(), "-ob",
                                     (dir / (name + "-out.bin")).string()});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
    return {fs::file_size(chd), testing::readBytes(dir / (name + "-out.bin"))};
}

TEST(CdChdman, FindsTheParityRightOnEveryMode1SectorAndMakesTheSameAgain) {
    TOLVANE_NEED_TOOL("chdman");
    const fs::path chdman = testing::findOnPath("chdman");
    const testing::TempDir dir;
    const testing::Bytes right = mode1Image(false);
    const testing::Bytes spoiled = mode1Image(true);
    const Packed packedRight = packAndExtract(chdman, dir, "right", right);
    const Packed packedSpoiled = packAndExtract(chdman, dir, "spoiled", spoiled);
    EXPECT_TRUE(packedRight.extracted == right);
    EXPECT_TRUE(packedSpoiled.extracted == spoiled);
    // Random parity cannot be compressed; parity the tool found right it left out. Nearly all of the 276 bytes a
    // sector must be missing from the first file, or some sector's parity was not what the tool computes.
    EXPECT_GT(packedSpoiled.chdSize, packedRight.chdSize + kSectors * 260)
        << packedSpoiled.chdSize << " against " << packedRight.chdSize;
}

}  // namespace
}  // namespace tolvane::engine::cd
