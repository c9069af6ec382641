// What `info` reads from a patch, and the overlap search behind "whether records overlap".

#include <gtest/gtest.h>

#include "engine/Error.h"
#include "engine/PatchInfo.h"
#include "support/TestFiles.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;
using testing::PatchBuilder;

PatchInfo infoOf(const PatchBuilder& builder) {
    testing::TempDir dir;
    testing::writeBytes(dir / "p.ppf", builder.build());
    return readPatchInfo(dir / "p.ppf");
}

TEST(PatchInfo, ReadsHeaderRecordsAndTrailer) {
    PatchBuilder builder;
    builder.description("Fix for the bridge level").imageSize(123456).checkBlock(Bytes(1024, 7));
    builder.record(0x500, Bytes(10, 1)).record(0x100, {}).record(0x40, Bytes(255, 2)).record(-3, {5});
    builder.trailer("line one\r\nline two");

    const PatchInfo info = infoOf(builder);
    EXPECT_EQ(info.signature, "PPF20");
    EXPECT_EQ(info.encoding, 1);
    EXPECT_EQ(info.description, "Fix for the bridge level");
    EXPECT_FALSE(info.stamped);
    EXPECT_EQ(info.imageSize, 123456U);
    EXPECT_FALSE(info.checkBlockBlank);
    EXPECT_EQ(info.records, 4);
    EXPECT_EQ(info.emptyRecords, 1);
    EXPECT_EQ(info.negativeTargets, 1);
    EXPECT_EQ(info.dataBytes, 10 + 255 + 1);
    EXPECT_EQ(info.lowestTarget, 0x40);
    EXPECT_EQ(info.highestTarget, 0x500);
    EXPECT_EQ(info.highestEnd, 0x50A);
    EXPECT_FALSE(info.overlap);
    EXPECT_TRUE(info.hasTrailer);
    EXPECT_EQ(info.trailerLength, 18);
    EXPECT_EQ(info.trailerText, "line one\r\nline two");
    EXPECT_EQ(info.fileLength, static_cast<std::int64_t>(builder.build().size()));
}

TEST(PatchInfo, StampedReversePatchWithNoTrailerAndABlankBlock) {
    PatchBuilder builder;
    builder.description("Fix                                        *UNDO*").record(0, {1});
    const PatchInfo info = infoOf(builder);
    EXPECT_TRUE(info.stamped);
    EXPECT_TRUE(info.checkBlockBlank);
    EXPECT_FALSE(info.hasTrailer);
}

TEST(PatchInfo, DescriptionInLatin1BecomesUtf8) {
    PatchBuilder builder;
    builder.description("Caf\xE9").record(0, {1});
    EXPECT_EQ(infoOf(builder).description, "Caf\xC3\xA9");
}

struct OverlapCase {
    const char* name;
    std::vector<std::pair<std::int32_t, std::size_t>> records;  // target, length
    std::optional<std::int64_t> overlappingRecord;              // index of the first record that overlaps
    std::int64_t imageOffset = 0;
};

void PrintTo(const OverlapCase& c, std::ostream* os) {
    *os << c.name;
}

const OverlapCase kOverlapCases[] = {
    {"Ascending", {{0, 10}, {10, 10}, {100, 255}}, std::nullopt},
    {"OutOfOrderButApart", {{100, 10}, {0, 10}, {200, 10}, {50, 50}}, std::nullopt},
    {"SameOffsetTwice", {{100, 4}, {100, 4}}, 1, 100},
    {"LaterRecordReachesIntoAnEarlierOne", {{100, 10}, {0, 10}, {95, 10}}, 2, 100},
    {"EmptyRecordsNeverOverlap", {{100, 10}, {100, 0}, {105, 0}}, std::nullopt},
    {"FirstOverlapInPatchOrderNotInImageOrder", {{1000, 10}, {0, 10}, {1005, 1}, {5, 1}}, 2, 1005},
};

class OverlapCases : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(OverlapCases, NamesTheFirstRecordThatRewritesAnEarlierOne) {
    PatchBuilder builder;
    std::vector<std::int64_t> offsets;
    std::int64_t at = 1084;
    for (const auto& [target, length] : GetParam().records) {
        builder.record(target, Bytes(length, 1));
        offsets.push_back(at);
        at += 5 + static_cast<std::int64_t>(length);
    }
    const PatchInfo info = infoOf(builder);
    ASSERT_EQ(info.overlap.has_value(), GetParam().overlappingRecord.has_value());
    if (info.overlap) {
        EXPECT_EQ(info.overlap->recordOffset, offsets[static_cast<std::size_t>(*GetParam().overlappingRecord)]);
        EXPECT_EQ(info.overlap->imageOffset, GetParam().imageOffset);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OverlapCases, ::testing::ValuesIn(kOverlapCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PatchInfo, RefusesDamagedPatches) {
    testing::TempDir dir;
    Bytes cut = PatchBuilder().record(0, Bytes(20, 1)).build();
    cut.resize(cut.size() - 3);
    testing::writeBytes(dir / "cut.ppf", cut);
    testing::writeBytes(dir / "short.ppf", testing::toBytes("PPF20"));
    EXPECT_THROW(readPatchInfo(dir / "cut.ppf"), EngineError);
    EXPECT_THROW(readPatchInfo(dir / "short.ppf"), EngineError);
    EXPECT_THROW(readPatchInfo(dir / "missing.ppf"), EngineError);
}

}  // namespace
}  // namespace tolvane::engine
