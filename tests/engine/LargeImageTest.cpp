#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "engine/ppfops/Reverse.h"
#include "support/ReverseJob.h"
#include "support/SameBytes.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;
using testing::PatchBuilder;

// The largest target offset a record can hold is 2^31 - 1, so an image only has to reach a little past 2 GiB.
// A sparse file of that size costs no disk space: only the pages written below take any.
constexpr std::int64_t kTopTarget = 0x7FFFFFFF;
constexpr std::int64_t kImageSize = (std::int64_t{1} << 31) + 100;
constexpr std::int64_t kDataFrom = kTopTarget - 1000;  // image bytes are written from here to the image's end

class LargeImage : public ::testing::Test {
protected:
    void SetUp() override {
        m_written = testing::randomBytes(static_cast<std::size_t>(kImageSize - kDataFrom), 31);
        const int fd = ::open((m_dir / "big.bin").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, kImageSize), 0);
        ASSERT_EQ(::pwrite(fd, m_written.data(), m_written.size(), kDataFrom), static_cast<ssize_t>(m_written.size()));
        ::close(fd);
    }

    std::uint8_t imageByte(std::int64_t at) const {
        return at >= kDataFrom && at < kImageSize ? m_written[static_cast<std::size_t>(at - kDataFrom)] : 0;
    }

    testing::TempDir m_dir;
    Bytes m_written;
};

TEST_F(LargeImage, RecordsNearTheLargestOffsetReadPast2GiB) {
    struct Expected {
        std::int32_t target;
        std::size_t length;
    };
    // Far jumps, a run of nearby records, the top offset itself (short and full length, running past 2^31 and,
    // for the full one, past the image's end), and a record in the unwritten middle of the image.
    const Expected records[] = {
        {static_cast<std::int32_t>(kTopTarget - 255), 255}, {static_cast<std::int32_t>(kTopTarget), 3},
        {static_cast<std::int32_t>(kTopTarget), 255},       {0x40000000, 16},
        {static_cast<std::int32_t>(kTopTarget - 900), 100}, {static_cast<std::int32_t>(kTopTarget - 700), 255},
        {static_cast<std::int32_t>(kTopTarget - 1), 2},
    };
    PatchBuilder builder;
    builder.imageSize(static_cast<std::uint32_t>(kImageSize));
    for (std::size_t i = 0; i < std::size(records); ++i) {
        // Non-zero data, so that a record left unreversed shows.
        builder.record(records[i].target, Bytes(records[i].length, static_cast<std::uint8_t>(0xA0 + i)));
    }
    testing::writeBytes(m_dir / "big.ppf", builder.build());

    NoProgress progress;
    const ReverseSummary summary =
        testing::reverseAsPpf20({m_dir / "big.ppf", m_dir / "big.bin", m_dir / "big-rev.ppf", std::nullopt}, progress);
    EXPECT_EQ(summary.records, static_cast<std::int64_t>(std::size(records)));

    Bytes expected = builder.build();
    std::memcpy(expected.data() + 49, "*UNDO*", 6);
    // The highest record ends past the image, so the header's image size grows to its end.
    const auto highest = static_cast<std::uint32_t>(kTopTarget + 255);
    std::memcpy(expected.data() + 56, &highest, 4);
    std::size_t at = 1084;
    for (const Expected& r : records) {
        for (std::size_t i = 0; i < r.length; ++i) {
            expected[at + 5 + i] = imageByte(std::int64_t{r.target} + static_cast<std::int64_t>(i));
        }
        at += 5 + r.length;
    }
    EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "big-rev.ppf"), expected));
}

}  // namespace
}  // namespace tolvane::engine
