/*
 * Reverses a patch of one filled and one empty record against a random image, and expects the same
 * patch back with the undo stamp in its description and the image's bytes as data.
 */
#include "engine/Ppf20.h"

#include <gtest/gtest.h>

#include "engine/Error.h"
#include "support/SameBytes.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;
using testing::PatchBuilder;

TEST(Ppf20Smoke, ReversesTwoRecords) {
    testing::TempDir dir;
    const Bytes image = testing::randomBytes(4096, 1);
    const Bytes patch = PatchBuilder().imageSize(4096).record(100, {1, 2, 3}).record(200, {}).build();
    testing::writeBytes(dir / "a.ppf", patch);
    testing::writeBytes(dir / "a.bin", image);
    NoProgress progress;
    ppf20({dir / "a.ppf", dir / "a.bin", dir / "a-rev.ppf", std::nullopt}, progress);
    Bytes expected = patch;
    std::copy_n("*UNDO*", 6, expected.begin() + 49);
    // The first record's data follows the 1084-byte header and its own 5 bytes of offset and
    // count.
    std::copy_n(image.begin() + 100, 3, expected.begin() + 1084 + 5);
    EXPECT_TRUE(testing::sameBytes(testing::readBytes(dir / "a-rev.ppf"), expected));
}

}  // namespace
}  // namespace tolvane::engine
