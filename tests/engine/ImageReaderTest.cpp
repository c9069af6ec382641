#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/io/Error.h"
#include "engine/io/ImageReader.h"
#include "engine/ppf/PatchLayout.h"
#include "engine/ppf/RecordWalk.h"
#include "support/RunProgram.h"
#include "support/SameBytes.h"
#include "support/TestFiles.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;
using Access = ImageReader::Access;

constexpr Access kAccesses[] = {Access::Mapping, Access::PositionedReads};

const char* name(Access access) {
    return access == Access::Mapping ? "mapping" : "positioned reads";
}

constexpr std::int64_t kImageSize = 8 << 20;

struct Read {
    std::int64_t offset;
    std::size_t length;
};

// Patterns of queued reads: few and many (so that both the calling thread alone and the helper threads serve
// them), joined and apart, overlapping, past the image's end, and more than the queue holds at once.
struct QueueCase {
    const char* name;
    std::function<std::vector<Read>()> reads;
};

std::vector<Read> spread(int count, std::int64_t step, bool shuffled) {
    std::mt19937 rng(9);
    std::vector<Read> reads;
    reads.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        reads.push_back({(i * step) % kImageSize, static_cast<std::size_t>(rng() % 256)});
    }
    if (shuffled) {
        std::shuffle(reads.begin(), reads.end(), rng);
    }
    return reads;
}

const QueueCase kQueueCases[] = {
    {"OneRead",
     [] {
         return std::vector<Read>{{12345, 200}};
     }},
    {"FewAscending", [] { return spread(20, 300, false); }},
    {"ManyAscending", [] { return spread(30000, 270, false); }},
    {"ManyShuffled", [] { return spread(30000, 270, true); }},
    {"FarApartBothWays",
     [] {
         return std::vector<Read>{{7 << 20, 255}, {100, 3}, {5 << 20, 10}, {90, 40}};
     }},
    {"SameBytesTwiceAndOverlapping",
     [] {
         return std::vector<Read>{{500, 100}, {500, 100}, {450, 255}, {520, 4}};
     }},
    {"PastTheEnd",
     [] {
         return std::vector<Read>{{kImageSize - 10, 255}, {kImageSize, 5}, {kImageSize + 1000, 255}, {0, 1}};
     }},
    {"MoreThanTheQueueHolds", [] { return spread(70000, 110, true); }},
};

void PrintTo(const QueueCase& c, std::ostream* os) {
    *os << c.name;
}

class QueuedReads : public ::testing::TestWithParam<QueueCase> {
protected:
    void SetUp() override {
        m_image = testing::randomBytes(kImageSize, 4);
        testing::writeBytes(m_dir / "image.bin", m_image);
    }
    void expectImageBytes(Access access, bool releaseHalfWay) const;
    testing::TempDir m_dir;
    Bytes m_image;
};

TEST_P(QueuedReads, GiveTheImageBytes) {
    for (const Access access : kAccesses) {
        SCOPED_TRACE(name(access));
        expectImageBytes(access, false);
    }
    SCOPED_TRACE("mapping released half way");
    expectImageBytes(Access::Mapping, true);
}

void QueuedReads::expectImageBytes(Access access, bool releaseHalfWay) const {
    ImageReader queued(File::openForReading(m_dir / "image.bin"), access);
    const std::vector<Read> reads = GetParam().reads();
    // Filled with a marker, so that a byte left unwritten shows.
    std::vector<Bytes> got;
    got.reserve(reads.size());
    for (const Read& r : reads) {
        got.emplace_back(r.length, 0xEE);
    }
    for (std::size_t i = 0; i < reads.size(); ++i) {
        if (releaseHalfWay && i == reads.size() / 2) {
            queued.readQueued();
            queued.releaseMapping();
        }
        queued.queue(reads[i].offset, got[i]);
    }
    queued.readQueued();
    for (std::size_t i = 0; i < reads.size(); ++i) {
        Bytes expected(reads[i].length, 0);
        for (std::size_t k = 0; k < reads[i].length; ++k) {
            const std::int64_t at = reads[i].offset + static_cast<std::int64_t>(k);
            expected[k] = at < kImageSize ? m_image[static_cast<std::size_t>(at)] : 0;
        }
        ASSERT_TRUE(testing::sameBytes(got[i], expected)) << "read " << i << " at " << reads[i].offset;
    }
}

INSTANTIATE_TEST_SUITE_P(Patterns, QueuedReads, ::testing::ValuesIn(kQueueCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An image that shrinks after it was opened makes the reads come up short, or the mapping's pages vanish.
// Whichever thread meets that, the caller gets the error, and the reader starts afresh afterwards.
TEST(QueuedReadsFail, WhenTheImageShrinksMeanwhile) {
    testing::TempDir dir;
    testing::writeBytes(dir / "image.bin", testing::randomBytes(kImageSize, 5));
    for (const auto& [access, count] :
         {std::pair{Access::Mapping, 3}, std::pair{Access::Mapping, 30000}, std::pair{Access::PositionedReads, 3},
          std::pair{Access::PositionedReads, 30000}}) {
        SCOPED_TRACE(std::string(name(access)) + ", " + std::to_string(count) + " reads");
        ImageReader reader(File::openForReading(dir / "image.bin"), access);
        ASSERT_EQ(::truncate((dir / "image.bin").c_str(), 0), 0);
        std::vector<Read> reads = spread(count, 270, true);
        std::vector<Bytes> got;
        got.reserve(reads.size());
        for (const Read& r : reads) {
            got.emplace_back(r.length, 0);
        }
        for (std::size_t i = 0; i < reads.size(); ++i) {
            reader.queue(reads[i].offset, got[i]);
        }
        try {
            reader.readQueued();
            FAIL() << "no error";
        } catch (const EngineError& e) {
            EXPECT_NE(std::string(e.what()).find("image.bin"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("ended early"), std::string::npos) << e.what();
        }
        EXPECT_NO_THROW(reader.readQueued());
        testing::writeBytes(dir / "image.bin", testing::randomBytes(kImageSize, 5));
    }
}

// A pass straight over the mapping gets the image's own bytes, and an error, not the end of the process, for pages
// that vanished since the image was mapped.
TEST(VisitMapped, HandsOverTheMappedBytesAndFailsOnVanishedPages) {
    testing::TempDir dir;
    const Bytes image = testing::randomBytes(kImageSize, 5);
    testing::writeBytes(dir / "image.bin", image);
    ImageReader reader(File::openForReading(dir / "image.bin"));
    const auto append = [](void* context, const std::uint8_t* bytes, std::size_t length) {
        static_cast<Bytes*>(context)->insert(static_cast<Bytes*>(context)->end(), bytes, bytes + length);
    };
    // A fault jumps out of the visitor without unwinding it, so it must not allocate: room is set aside first.
    Bytes seen;
    seen.reserve(70'000 + kImageSize);
    ASSERT_TRUE(reader.visitMapped(100, 70'000, append, &seen));
    EXPECT_TRUE(testing::sameBytes(seen, Bytes(image.begin() + 100, image.begin() + 70'100)));
    ASSERT_EQ(::truncate((dir / "image.bin").c_str(), 0), 0);
    try {
        reader.visitMapped(0, kImageSize, append, &seen);
        FAIL() << "no error";
    } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("ended early"), std::string::npos) << e.what();
    }
    testing::writeBytes(dir / "image.bin", image);
    ImageReader unmapped(File::openForReading(dir / "image.bin"), Access::PositionedReads);
    EXPECT_FALSE(unmapped.visitMapped(0, 0, append, &seen));
}

// The guard against vanished pages is for the reader's own copies: any other fault on a vanished page still
// ends the process, as it would without the guard.
TEST(QueuedReadsFailDeathTest, OnlyTheReadersOwnFaultsAreCaught) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::TempDir dir;
    testing::writeBytes(dir / "image.bin", testing::randomBytes(1 << 20, 5));
    const auto touchVanishedPage = [&] {
        ImageReader reader(File::openForReading(dir / "image.bin"));
        const File file = File::openForReading(dir / "image.bin");
        void* map = ::mmap(nullptr, 1 << 20, PROT_READ, MAP_SHARED, file.descriptor(), 0);
        const bool cut = map != MAP_FAILED && ::truncate((dir / "image.bin").c_str(), 0) == 0;
        // The child ends by the fault or by exit(), so the folder's destructor never runs there; the open files
        // and the mapping are all it needs from here on.
        std::error_code ignored;
        std::filesystem::remove_all(dir.path(), ignored);
        if (!cut) {
            std::exit(3);
        }
        Bytes out(10);
        reader.queue(4096, out);
        try {
            reader.readQueued();
        } catch (const EngineError&) {
            // the reader's own fault, turned into an error
        }
        std::printf("%d", static_cast<volatile const std::uint8_t*>(map)[8192]);
        std::exit(0);
    };
    // Under a sanitizer the handler that was there before is the sanitizer's, which reports and aborts.
    const auto killedByTheFault = [](int status) {
        return WIFSIGNALED(status) && (WTERMSIG(status) == SIGBUS || WTERMSIG(status) == SIGABRT);
    };
    EXPECT_EXIT(touchVanishedPage(), killedByTheFault, "");
}

// The child above dies where no destructor runs: run alone with a temporary folder of its own, the test must
// leave that folder as it found it.
TEST(QueuedReadsFailDeathTest, TheDyingChildLeavesNoFolderBehind) {
    const testing::TempDir tmp;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    const testing::ProgramResult run = testing::runProgram(
        "/usr/bin/env", {"TMPDIR=" + tmp.path().string(), self.string(),
                         "--gtest_filter=QueuedReadsFailDeathTest.OnlyTheReadersOwnFaultsAreCaught"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
    EXPECT_EQ(tmp.entries(), std::vector<std::string>{});
}

// The walk reports a record once its image bytes are in, and does so a piece at a time within a block of the
// patch, not only when the whole block has been read.
TEST(WalkProgress, ComesAfterTheImageBytesAndWithinABlock) {
    testing::TempDir dir;
    const Bytes image = testing::randomBytes(kImageSize, 7);
    testing::writeBytes(dir / "image.bin", image);
    testing::PatchBuilder builder;
    const std::size_t count = 3 * PpfRecordWalk::kPieceRecords + 5;
    std::mt19937 rng(3);
    for (std::size_t i = 0; i < count; ++i) {
        builder.record(static_cast<std::int64_t>(rng() % (kImageSize - 300)), Bytes(1 + rng() % 100, 0xAB));
    }
    testing::writeBytes(dir / "fix.ppf", builder.build());
    const File patch = File::openForReading(dir / "fix.ppf");
    const PatchShape shape = readPatch(patch).shape;
    for (const Access access : kAccesses) {
        SCOPED_TRACE(name(access));
        ImageReader reader(File::openForReading(dir / "image.bin"), access);
        std::size_t seen = 0;
        std::size_t reported = 0;
        std::size_t batches = 0;
        std::vector<std::size_t> seenAtReport;
        const bool finished =
            PpfRecordWalk(patch, shape, &reader)
                .run([&](const PpfRecord&) { return ++seen > 0; },
                     [&](const WalkedRecord& walked) {
                         const auto from = image.begin() + static_cast<std::ptrdiff_t>(walked.record.target);
                         const Bytes expected(from, from + static_cast<std::ptrdiff_t>(walked.record.data.size()));
                         EXPECT_TRUE(testing::sameBytes(Bytes(walked.image.begin(), walked.image.end()), expected));
                         EXPECT_EQ(walked.record.target, builder.records()[reported].target);
                         ++reported;
                         seenAtReport.push_back(seen);
                         return true;
                     },
                     [&](const WalkBatch& batch) {
                         ++batches;
                         EXPECT_EQ(reported, seen);
                         EXPECT_EQ(batch.records.size(), count);
                     });
        EXPECT_TRUE(finished);
        EXPECT_EQ(batches, 1u);
        ASSERT_EQ(reported, count);
        // The first piece is reported before the walk has looked at the records after it.
        EXPECT_EQ(seenAtReport.front(), PpfRecordWalk::kPieceRecords);
        EXPECT_EQ(seenAtReport.back(), count);
    }
}

// Reads shared by several threads at once, each its own ranges, some past the end; then the image shrinks.
TEST(SharedReads, GiveTheImageBytesOnEveryThreadAndFailWhenTheImageShrinks) {
    testing::TempDir dir;
    const Bytes image = testing::randomBytes(kImageSize, 8);
    for (const Access access : kAccesses) {
        SCOPED_TRACE(name(access));
        testing::writeBytes(dir / "image.bin", image);
        const ImageReader reader(File::openForReading(dir / "image.bin"), access);
        const std::vector<Read> reads = spread(4000, 2100, true);
        std::vector<int> wrong(4, 0);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < wrong.size(); ++t) {
            threads.emplace_back([&, t] {
                for (std::size_t i = t; i < reads.size(); i += wrong.size()) {
                    Bytes got(reads[i].length + 3000, 0xEE);
                    const std::int64_t offset = reads[i].offset + (i % 7 == 0 ? kImageSize - 1000 : 0);
                    reader.readShared(offset, got);
                    for (std::size_t k = 0; k < got.size(); ++k) {
                        const std::int64_t at = offset + static_cast<std::int64_t>(k);
                        wrong[t] += got[k] != (at < kImageSize ? image[static_cast<std::size_t>(at)] : 0) ? 1 : 0;
                    }
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(wrong, std::vector<int>(wrong.size(), 0));
        ASSERT_EQ(::truncate((dir / "image.bin").c_str(), 0), 0);
        Bytes out(100);
        try {
            reader.readShared(4096, out);
            FAIL() << "no error";
        } catch (const EngineError& e) {
            EXPECT_NE(std::string(e.what()).find("ended early"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace tolvane::engine
