/*
 * Checks how 64-bit patch positions map onto a progress bar's int range, from a small patch up to
 * the largest 64-bit size. One parameterized test holds each size to the same rules: exact ends,
 * clamping outside the range, a true midpoint and no step backwards. A separate test requires
 * small sizes to pass through unscaled.
 */
#include <gtest/gtest.h>

#include <limits>

#include "window/ProgressScale.h"

namespace tolvane::window {
namespace {

// Held as 64 bits so that kIntMax + 1 in the table below does not overflow.
constexpr std::int64_t kIntMax = std::numeric_limits<int>::max();

struct ScaleRow {
    const char* name;
    std::int64_t maximum;
};

void PrintTo(const ScaleRow& row, std::ostream* out) {
    *out << row.name;
}

class ProgressScaleRange : public ::testing::TestWithParam<ScaleRow> {};

TEST_P(ProgressScaleRange, EndsExactlyOnTheBarsMaximumAndNeverLeavesTheRange) {
    const ProgressScale scale(GetParam().maximum);
    EXPECT_LE(scale.maximum(), kIntMax);
    EXPECT_EQ(scale.map(GetParam().maximum), scale.maximum());
    EXPECT_EQ(scale.map(0), 0);
    EXPECT_EQ(scale.map(-5), 0);
    // Adding 1000 to the largest size would overflow, so that row tests the limit itself again.
    const std::int64_t beyond = GetParam().maximum < std::numeric_limits<std::int64_t>::max() - 1000
                                    ? GetParam().maximum + 1000
                                    : std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(scale.map(beyond), scale.maximum());

    // Half way through the patch is half way along the bar, to within the scale's rounding.
    const double half = static_cast<double>(scale.map(GetParam().maximum / 2)) / scale.maximum();
    EXPECT_NEAR(half, 0.5, 0.01);
    int previous = 0;
    for (std::int64_t step = 1; step <= 64; ++step) {
        // Dividing before multiplying keeps the largest size from overflowing. For 1100 the step
        // is 17, so the walk ends at 1088.
        const int value = scale.map(GetParam().maximum / 64 * step);
        EXPECT_GE(value, previous);
        previous = value;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ProgressScaleRange,
                         ::testing::Values(ScaleRow{"SmallPatch", 1100}, ScaleRow{"JustBelow2GiB", kIntMax},
                                           ScaleRow{"JustAbove2GiB", kIntMax + 1},
                                           ScaleRow{"FiveGiB", std::int64_t{5} << 30},
                                           ScaleRow{"Largest", std::numeric_limits<std::int64_t>::max()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProgressScale, SmallPatchesAreShownPositionForPosition) {
    const ProgressScale scale(1100);
    EXPECT_EQ(scale.maximum(), 1100);
    EXPECT_EQ(scale.map(1093), 1093);
}

}  // namespace
}  // namespace tolvane::window
