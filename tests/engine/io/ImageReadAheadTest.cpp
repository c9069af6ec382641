// An image read from the page cache asks for nothing ahead; one that is not there is asked for ahead of the copies,
// all of it, in whatever order the records come. Whatever was asked, the bytes come out right.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "engine/io/ImageReadAhead.h"
#include "engine/io/ImageReader.h"
#include "support/SameBytes.h"
#include "support/TestFiles.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;

constexpr std::int64_t kChunk = ImageReadAhead::kChunkSize;
constexpr std::int64_t kChunks = 768;
constexpr std::int64_t kImageSize = kChunks * kChunk;

struct Read {
    std::int64_t offset;
    std::size_t length;
};

// The records as the walk queues them: a batch at a time, each batch read before the next is queued.
Bytes readInBatches(ImageReader& reader, const std::vector<Read>& reads, std::size_t batch) {
    Bytes out;
    std::size_t total = 0;
    for (const Read& read : reads) {
        total += read.length;
    }
    out.resize(total);
    std::size_t at = 0;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        reader.queue(reads[i].offset, std::span<std::uint8_t>(out.data() + at, reads[i].length));
        at += reads[i].length;
        if ((i + 1) % batch == 0) {
            reader.readQueued();
        }
    }
    reader.readQueued();
    return out;
}

Bytes expectedBytes(const Bytes& image, const std::vector<Read>& reads) {
    Bytes out;
    for (const Read& read : reads) {
        out.insert(out.end(), image.begin() + read.offset,
                   image.begin() + read.offset + static_cast<std::ptrdiff_t>(read.length));
    }
    return out;
}

class ImageReadAheadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Bytes that differ from place to place, made quickly: the image is large.
        m_image.resize(static_cast<std::size_t>(kImageSize));
        for (std::size_t i = 0; i < m_image.size(); ++i) {
            m_image[i] = static_cast<std::uint8_t>((i * 2654435761U) >> 13);
        }
        testing::writeBytes(m_path, m_image);
    }

    // Puts the image from `from` on out of the page cache, as after a reboot; false where the file system keeps it
    // anyway. Pages that a mapping has in use stay.
    bool evict(std::int64_t from = 0) const {
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        void* map = ::mmap(nullptr, static_cast<std::size_t>(kImageSize), PROT_READ, MAP_SHARED, fd, 0);
        bool out = false;
        if (map != MAP_FAILED) {
            std::vector<unsigned char> resident(static_cast<std::size_t>(kImageSize / ::sysconf(_SC_PAGESIZE)));
            const auto firstPage = static_cast<std::ptrdiff_t>(from / ::sysconf(_SC_PAGESIZE));
            out = ::mincore(map, static_cast<std::size_t>(kImageSize), resident.data()) == 0 &&
                  std::none_of(resident.begin() + firstPage, resident.end(),
                               [](unsigned char r) { return (r & 1U) != 0; });
            ::munmap(map, static_cast<std::size_t>(kImageSize));
        }
        ::close(fd);
        return out;
    }

    ImageReader open() const { return ImageReader(File::openForReading(m_path.string())); }

    // Reads the image's first `bytes` into the page cache and keeps them there while it lives, whatever else runs
    // on the machine (another program's drop_caches, memory pressure): pages that a mapping holds are not dropped,
    // and locked ones are not reclaimed. The lock is best effort, the mapping is not.
    class Cached {
    public:
        Cached(const std::filesystem::path& path, std::int64_t bytes) : m_size(static_cast<std::size_t>(bytes)) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                m_map = ::mmap(nullptr, m_size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
                ::close(fd);
            }
            if (m_map != MAP_FAILED) {
                (void)::mlock(m_map, m_size);
            }
        }
        Cached(const Cached&) = delete;
        Cached& operator=(const Cached&) = delete;
        Cached(Cached&&) = delete;
        Cached& operator=(Cached&&) = delete;
        ~Cached() {
            if (m_map != MAP_FAILED) {
                ::munmap(m_map, m_size);
            }
        }

        // Whether every page is in the page cache.
        bool held() const {
            if (m_map == MAP_FAILED) {
                return false;
            }
            const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
            std::vector<unsigned char> resident((m_size + page - 1) / page);
            return ::mincore(m_map, m_size, resident.data()) == 0 &&
                   std::all_of(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1U) != 0; });
        }

    private:
        std::size_t m_size;
        void* m_map = MAP_FAILED;
    };

    testing::TempDir m_dir;
    std::filesystem::path m_path = m_dir / "image.bin";
    Bytes m_image;
};

std::vector<Read> scattered(int count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Read> reads;
    for (int i = 0; i < count; ++i) {
        const auto length = static_cast<std::size_t>(1 + rng() % 255);
        reads.push_back({static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(kImageSize - 256)), length});
    }
    return reads;
}

// A record every 512 bytes from the start and, every `jumpEvery` records, one that jumps anywhere, as an ordered
// patch has; without jumps (0), now and then one to the same far place.
std::vector<Read> forwards(int jumpEvery) {
    std::mt19937 rng(5);
    std::vector<Read> reads;
    for (int i = 0; i < 3000; ++i) {
        reads.push_back({std::int64_t{i} * 512, 200});
        if (jumpEvery > 0 && i % jumpEvery == 0) {
            reads.push_back({static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(kImageSize - 256)), 100});
        } else if (jumpEvery == 0 && i % 500 == 250) {
            reads.push_back({kImageSize - 3 * kChunk + i, 100});
        }
    }
    return reads;
}

struct ReadAheadCase {
    const char* name;
    bool cold;
    std::function<std::vector<Read>()> reads;
    bool wholeImage;
};

const ReadAheadCase kCases[] = {
    {"InTheCacheAllOver", false, [] { return scattered(3000, 1); }, false},
    {"ColdAllOver", true, [] { return scattered(3000, 2); }, true},
    {"ColdMovingForwards", true, [] { return forwards(0); }, true},
    {"ColdMovingForwardsJumpingAllOver", true, [] { return forwards(50); }, true},
    {"ColdAFewRecordsFarApart", true,
     [] {
         return std::vector<Read>{
             {kImageSize - 5 * kChunk, 100}, {7 * kChunk, 50}, {300 * kChunk - 20, 40}, {700 * kChunk + 9, 255}};
     },
     true},
};

class ImageReadAheadCase : public ImageReadAheadTest, public ::testing::WithParamInterface<ReadAheadCase> {};

TEST_P(ImageReadAheadCase, ReadsTheWholeImageAheadOnlyWhenTheImageIsCold) {
    const ReadAheadCase& c = GetParam();
    if (c.cold && !evict()) {
        GTEST_SKIP() << "this file system keeps the image in memory";
    }
    std::optional<Cached> cached;
    if (!c.cold) {
        cached.emplace(m_path, kImageSize);
        ASSERT_TRUE(cached->held());
    }
    ImageReader reader = open();
    const auto reads = c.reads();
    EXPECT_TRUE(testing::sameBytes(readInBatches(reader, reads, 1024), expectedBytes(m_image, reads)));
    EXPECT_EQ(reader.readsWholeImageAhead(), c.wholeImage);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageReadAheadCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageReadAheadTest, AnImageThatTurnsColdPartWayIsReadAheadFromThen) {
    // The first part of the records in pages still cached, the rest not. The kernel may keep pages in folios of
    // up to 2 MiB: the first two stay, the image from 4 MiB on is put out below.
    const Cached cached(m_path, std::int64_t{2} << 20);
    ASSERT_TRUE(cached.held());
    ImageReader reader = open();
    auto reads = scattered(1024, 3);
    for (Read& read : reads) {
        read.offset %= kChunk;  // all within the first chunk
    }
    EXPECT_TRUE(testing::sameBytes(readInBatches(reader, reads, 1024), expectedBytes(m_image, reads)));
    EXPECT_FALSE(reader.readsWholeImageAhead());
    // The pages in use by the mapping stay, and the kernel may keep them in folios of up to 2 MiB.
    if (!evict(std::int64_t{4} << 20)) {
        GTEST_SKIP() << "this file system keeps the image in memory";
    }
    const auto later = scattered(3000, 4);
    EXPECT_TRUE(testing::sameBytes(readInBatches(reader, later, 1024), expectedBytes(m_image, later)));
    EXPECT_TRUE(reader.readsWholeImageAhead());
}

TEST_F(ImageReadAheadTest, RecordsInFileOrderThatJumpFarAreSeenColdAtTheFirstJump) {
    // Telling the image's kind reads its start into the page cache: records in file order begin there, and a batch
    // whose one far jump falls between the look-ups spread over it is still seen cold.
    const Cached cached(m_path, std::int64_t{2} << 20);
    ASSERT_TRUE(cached.held());
    if (!evict(std::int64_t{4} << 20)) {
        GTEST_SKIP() << "this file system keeps the image in memory";
    }
    std::vector<Read> reads(1024);
    for (std::size_t i = 0; i < reads.size(); ++i) {
        reads[i] = {static_cast<std::int64_t>(i) * 100, 90};
    }
    reads[1] = {kImageSize - 5 * kChunk, 200};
    ImageReader reader = open();
    EXPECT_TRUE(testing::sameBytes(readInBatches(reader, reads, 1024), expectedBytes(m_image, reads)));
    EXPECT_TRUE(reader.readsWholeImageAhead());
}

TEST_F(ImageReadAheadTest, ReadsThatWaitForTheImageReadThroughGetItsBytes) {
    // Reads enough to cover the image wait for the thread that maps it in, wherever in it they fall; its last
    // bytes too, and bytes past its end, which read as zeros.
    if (!evict()) {
        GTEST_SKIP() << "this file system keeps the image in memory";
    }
    ImageReader reader = open();
    reader.expectReads(kChunks * 4);
    auto reads = scattered(3000, 6);
    reads.push_back({kImageSize - 10, 10});
    EXPECT_TRUE(testing::sameBytes(readInBatches(reader, reads, 1024), expectedBytes(m_image, reads)));
    EXPECT_TRUE(reader.readsWholeImageAhead());
    Bytes tail(20, 0xAA);
    reader.read(kImageSize - 10, tail);
    EXPECT_TRUE(testing::sameBytes(Bytes(tail.begin(), tail.begin() + 10), Bytes(m_image.end() - 10, m_image.end())));
    EXPECT_TRUE(std::all_of(tail.begin() + 10, tail.end(), [](std::uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace tolvane::engine
