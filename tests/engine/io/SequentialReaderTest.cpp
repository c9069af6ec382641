// The buffered reader of the undo file and of add-undo's sort: pieces read in order across every refill of its
// buffer, whatever their lengths, and nothing taken where the stretch ends first.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/io/SequentialReader.h"
#include "support/TestFiles.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;

SequentialReader::ReadAt from(const Bytes& file, int& reads) {
    return [&file, &reads](std::int64_t at, std::span<std::uint8_t> out) {
        ++reads;
        std::memcpy(out.data(), file.data() + at, out.size());
    };
}

TEST(SequentialReader, HandsOutEveryByteInOrderAcrossRefills) {
    const Bytes file = testing::randomBytes(100000, 3);
    for (const std::size_t buffer : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{200000}}) {
        SCOPED_TRACE("a buffer of " + std::to_string(buffer));
        int reads = 0;
        SequentialReader in(from(file, reads), 10, 99990, buffer);
        std::size_t at = 10;
        // Lengths that straddle the buffer's end at every place, some longer than the buffer.
        for (std::size_t length = 1; at < 99990; length = length % 5000 + 13) {
            const std::size_t count = std::min(length, 99990 - at);
            ASSERT_EQ(in.position(), static_cast<std::int64_t>(at));
            const auto peeked = in.peek(count);
            ASSERT_TRUE(peeked.has_value());
            const Bytes first(peeked->begin(), peeked->end());
            const auto piece = in.take(count);
            ASSERT_TRUE(piece.has_value());
            ASSERT_TRUE(std::equal(piece->begin(), piece->end(), file.begin() + static_cast<std::ptrdiff_t>(at)));
            ASSERT_EQ(first, Bytes(piece->begin(), piece->end()));
            at += count;
        }
        EXPECT_TRUE(in.atEnd());
        EXPECT_FALSE(in.take(1).has_value());
        EXPECT_GT(reads, 0);
    }
}

TEST(SequentialReader, TakesNothingWhenTooFewBytesAreLeft) {
    const Bytes file = testing::randomBytes(100, 4);
    int reads = 0;
    SequentialReader in(from(file, reads), 0, 100, 16);
    ASSERT_TRUE(in.take(90).has_value());
    EXPECT_FALSE(in.take(11).has_value());
    EXPECT_FALSE(in.peek(11).has_value());
    EXPECT_EQ(in.position(), 90);
    const auto rest = in.take(10);
    ASSERT_TRUE(rest.has_value());
    EXPECT_TRUE(std::equal(rest->begin(), rest->end(), file.begin() + 90));
    EXPECT_TRUE(in.atEnd());
}

}  // namespace
}  // namespace tolvane::engine
