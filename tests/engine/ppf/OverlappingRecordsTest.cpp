// The helpers behind "records overlap" and "already patched" when records overlap: joined image ranges, and the
// exact test of what the whole patch leaves in the image, over ranges or over the whole image in slices.

#include <gtest/gtest.h>

#include "engine/io/File.h"
#include "engine/io/ImageReader.h"
#include "engine/ppf/OverlappingRecords.h"
#include "support/TestFiles.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;
using testing::PatchBuilder;

std::vector<std::pair<std::int64_t, std::int64_t>> pairs(const RangeSet& set) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const ImageRange& r : set.ranges()) {
        out.emplace_back(r.from, r.to);
    }
    return out;
}

TEST(RangeSet, JoinsRangesThatMeetOrOverlap) {
    RangeSet set(10, 1000);
    set.add(10, 20);
    set.add(30, 40);
    set.add(20, 25);  // meets the first
    set.add(5, 6);
    set.add(24, 31);  // bridges to the second
    set.add(50, 50);  // empty
    EXPECT_EQ(pairs(set), (std::vector<std::pair<std::int64_t, std::int64_t>>{{5, 6}, {10, 40}}));
    EXPECT_FALSE(set.overflowed());
}

TEST(RangeSet, OverflowsPastItsLimits) {
    RangeSet few(2, 1000);
    few.add(0, 1);
    few.add(10, 11);
    EXPECT_FALSE(few.overflowed());
    few.add(20, 21);
    EXPECT_TRUE(few.overflowed());

    RangeSet short_(10, 100);
    short_.add(0, 100);
    EXPECT_FALSE(short_.overflowed());
    short_.add(200, 201);
    EXPECT_TRUE(short_.overflowed());
}

// In each version's layout; the PPF 3.0 patch carries undo bytes (zeros), which must not count as what it writes.
class PatchResult : public ::testing::TestWithParam<int> {
public:
    void SetUp() override {
        m_builder = GetParam() == 1   ? PatchBuilder::ppf10()
                    : GetParam() == 3 ? PatchBuilder::ppf30(0, 0, 1)
                                      : PatchBuilder();
        m_image = testing::randomBytes(4096, 51);
        // Three records on one spot, the last wins; one more apart; one past the image's end.
        m_builder.record(100, Bytes(50, 1)).record(120, Bytes(50, 2)).record(110, Bytes(5, 3));
        m_builder.record(1000, Bytes(10, 4)).record(4090, Bytes(20, 5));
        for (const auto& r : m_builder.records()) {
            m_span.add(r.target, static_cast<std::int64_t>(r.data.size()));
        }
        testing::writeBytes(m_dir / "p.ppf", m_builder.build());
    }

    // Both forms of the test on `image`, which must agree.
    bool holds(const Bytes& image) {
        testing::writeBytes(m_dir / "i.bin", image);
        const File patch = File::openForReading(m_dir / "p.ppf");
        ImageReader file(File::openForReading(m_dir / "i.bin"));
        const PatchShape shape = readPatch(patch).shape;
        const std::vector<ImageRange> ranges{{100, 170}, {1000, 1010}, {4090, 4110}};
        const bool whole = imageHoldsPatchResult(patch, shape, m_span, file);
        EXPECT_EQ(imageHoldsPatchResult(patch, shape, ranges, file), whole);
        return whole;
    }

    testing::TempDir m_dir;
    Bytes m_image;
    PatchBuilder m_builder;
    TargetSpan m_span;
};

TEST_P(PatchResult, APatchedImageHoldsIt) {
    EXPECT_TRUE(holds(testing::applyPatch(m_image, m_builder.build())));
    EXPECT_FALSE(holds(m_image));
}

TEST_P(PatchResult, OneByteOffAnywhereTheRecordsWriteIsCaught) {
    const Bytes patched = testing::applyPatch(m_image, m_builder.build());
    for (const std::size_t at : {100U, 112U, 115U, 169U, 1009U, 4095U, 4109U}) {
        Bytes image = patched;
        image[at] ^= 0xFF;
        EXPECT_FALSE(holds(image)) << "byte " << at;
    }
    Bytes outside = patched;
    outside[99] ^= 0xFF;
    outside[170] ^= 0xFF;
    EXPECT_TRUE(holds(outside));
}

INSTANTIATE_TEST_SUITE_P(Versions, PatchResult, ::testing::Values(1, 2, 3),
                         [](const auto& info) { return "Ppf" + std::to_string(info.param) + "0"; });

}  // namespace
}  // namespace tolvane::engine
