/*
 * Reverses PPF 2.0 patches on disk and holds the results to a reference implementation, byte for
 * byte. A test writes a built patch and an image into its own directory, runs reverseAsPpf20 on a
 * job that names those paths, then reads the reverse patch back. A table of patches covers the
 * record layouts and edge cases; separate tests cover the header stamp, the debug log, stopping,
 * permissions and a missing source. Several tests also compare the inputs or the whole directory
 * listing afterwards, so a run that damages a source or leaves a stray file fails.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <span>

#include "engine/io/Error.h"
#include "engine/ppfops/Reverse.h"
#include "support/RecordingProgress.h"
#include "support/ReferenceReverse.h"
#include "support/ReverseJob.h"
#include "support/SameBytes.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;
using testing::PatchBuilder;
using testing::RecordingProgress;
using testing::referenceReverse;
using testing::sameBytes;

// The job names fix.ppf and game.bin as inputs and fix-rev.ppf as output, so write() has to come
// before the run. GoogleTest builds a new fixture object for each test, which gives each one its
// own directory.
class ReverseFixture : public ::testing::Test {
protected:
    ReverseJob job(bool withLog = false) const { return testing::reverseJob(m_dir, withLog); }
    void write(const Bytes& patch, const Bytes& image) const {
        testing::writeBytes(m_dir / "fix.ppf", patch);
        testing::writeBytes(m_dir / "game.bin", image);
    }
    Bytes output() const { return testing::readBytes(m_dir / "fix-rev.ppf"); }

    testing::TempDir m_dir;
};

// ---- Patches that reverse -------------------------------------------------------------------------------

struct GoodCase {
    const char* name;
    // A function rather than a finished builder, so the patch is put together when the test asks
    // for it.
    std::function<PatchBuilder()> patch;
    // The real length of game.bin, which may differ from the size the patch header states: the
    // last case declares 100 bytes, has a record ending at 4000 + 200 = 4200, and runs on a file
    // of 8192.
    std::size_t imageSize;
};

const Bytes kSomeData = {0xDE, 0xAD, 0xBE};

const GoodCase kGoodCases[] = {
    {"TwoRecordsNoTrailer", [] { return PatchBuilder().imageSize(8192).record(100, kSomeData).record(300, {}); }, 8192},
    {"TrailingBlockKept",
     [] { return PatchBuilder().imageSize(8192).record(10, kSomeData).trailer("Fixes the intro. Have fun!"); }, 8192},
    {"EmptyTrailingText", [] { return PatchBuilder().imageSize(8192).record(10, kSomeData).trailer(""); }, 8192},
    {"OnlyEmptyRecords", [] { return PatchBuilder().imageSize(8192).record(5, {}).record(-7, {}); }, 8192},
    {"FullLengthRecord",
     [] { return PatchBuilder().imageSize(8192).record(1000, testing::randomBytes(255, 3)).record(7, {1}); }, 8192},
    {"TwoRecordsOnOneOffset",
     [] {
         // Both reverse records must carry the bytes of the untouched image. If the second took 1,
         // 2, 3, 4 from the first record's result, applying the reverse patch would not restore
         // the original.
         return PatchBuilder().imageSize(8192).record(64, {1, 2, 3, 4}).record(64, {9, 9, 9, 9});
     },
     8192},
    {"RecordPastImageEndReadsZeros",
     [] {
         // The first record straddles the end: bytes 8190 and 8191 come from the image and the
         // other three read as zeros. The second lies wholly past the end.
         return PatchBuilder().imageSize(8192).record(8190, {1, 2, 3, 4, 5}).record(9000, {6, 7});
     },
     8192},
    {"EmptyImage",
     [] {
         // With a file of 0 bytes there is nothing to read, so all three bytes of the record lie
         // past the end.
         return PatchBuilder().record(0, {1, 2, 3});
     },
     0},
    {"RecordsOverCheckBlockUpdateIt",
     [] {
         // The check block covers 0x9320 to 0x971F, 1024 bytes. The first record starts two bytes
         // before it and changes its first two bytes, the second changes its last byte and runs
         // one past it, and the third lies wholly inside.
         return PatchBuilder()
             .imageSize(0x9320 + 2048)
             .checkBlock(testing::randomBytes(1024, 11))
             .record(0x9320 - 2, {1, 2, 3, 4})
             .record(0x971F, {5, 6})
             .record(0x9400, testing::randomBytes(255, 12));
     },
     0x9320 + 2048},
    {"ImageSizeRaisedToHighestRecord",
     [] { return PatchBuilder().imageSize(100).record(50, {1}).record(4000, testing::randomBytes(200, 5)); }, 8192},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of a dump of the struct's bytes.
void PrintTo(const GoodCase& c, std::ostream* os) {
    *os << c.name;
}

// ReverseFixture already derives from Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class Reversal : public ReverseFixture, public ::testing::WithParamInterface<GoodCase> {};

TEST_P(Reversal, MatchesTheImageByteForByte) {
    const PatchBuilder builder = GetParam().patch();
    const Bytes image = testing::randomBytes(GetParam().imageSize, 7);
    write(builder.build(), image);

    RecordingProgress progress;
    const ReverseSummary summary = testing::reverseAsPpf20(job(), progress);

    const Bytes reverse = output();
    EXPECT_TRUE(sameBytes(reverse, referenceReverse(builder.build(), image).value()));
    EXPECT_EQ(summary.records, static_cast<std::int64_t>(builder.records().size()));
    // The walk reports 1-based positions and ends exactly on the maximum.
    ASSERT_EQ(progress.values.size(), builder.records().size());
    // Reading back() and front() is sound because the size check above ends the test on a mismatch
    // and every case has at least one record.
    EXPECT_EQ(progress.values.back(), progress.maximum);
    EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()));
    // The first report comes after the first record: 1084 header bytes, 4 of offset, 1 of length,
    // the data, and 1 for counting from 1. With three data bytes that is 1093.
    EXPECT_EQ(progress.values.front(), 1084 + 5 + static_cast<std::int64_t>(builder.records()[0].data.size()) + 1);
    // The source and the image are never touched.
    EXPECT_EQ(testing::readBytes(m_dir / "fix.ppf"), builder.build());
    EXPECT_EQ(testing::readBytes(m_dir / "game.bin"), image);
}

// The generator puts the case's name in the test name instead of an index, so the names must be
// unique and hold only characters GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Cases, Reversal, ::testing::ValuesIn(kGoodCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReverseFixture, StampGoesToOffsets49To54AndKeepsByte55) {
    // The description is 50 characters starting at offset 6, so its final Z lands on offset 55 and
    // offset 48 holds its character 42, a '2'. The stamp replaces the six characters between them.
    const PatchBuilder builder =
        PatchBuilder().imageSize(4096).description("0123456789012345678901234567890123456789012345678Z").record(1, {1});
    write(builder.build(), Bytes(4096, 0x11));
    NoProgress progress;
    testing::reverseAsPpf20(job(), progress);
    const Bytes reverse = output();
    EXPECT_EQ(std::string(reverse.begin() + 49, reverse.begin() + 55), "*UNDO*");
    EXPECT_EQ(reverse[55], 'Z');
    EXPECT_EQ(reverse[48], '2');
    EXPECT_EQ(std::string(reverse.begin(), reverse.begin() + 6), "PPF20\x01");
}

// Many records of every length, so that records straddle the scanner's blocks and the image reader switches
// between its window and single reads; once in ascending and once in shuffled order.
TEST_F(ReverseFixture, ManyRecordsAcrossBlocksInAnyOrder) {
    // Large enough for all the records: 11999 steps of at most 499 plus 255 bytes end at 5987756,
    // below 6291456. No record reaches past the end, so the patched image keeps its length and the
    // round trip can be compared directly.
    const Bytes image = testing::randomBytes(6 << 20, 21);
    std::mt19937 rng(5);
    std::vector<testing::PatchRecord> records;
    std::int32_t offset = 0;
    for (int i = 0; i < 12000; ++i) {
        const auto length = static_cast<std::size_t>(i % 3 == 0 ? 255 : rng() % 256);
        records.push_back({offset, testing::randomBytes(length, static_cast<std::uint32_t>(i)), {}});
        // A step of 0 to 499 against lengths up to 255 gives overlaps, gaps and now and then two
        // records on one offset.
        offset += static_cast<std::int32_t>(rng() % 500);
    }
    for (const bool shuffled : {false, true}) {
        if (shuffled) {
            std::shuffle(records.begin(), records.end(), rng);
        }
        PatchBuilder builder;
        builder.imageSize(static_cast<std::uint32_t>(image.size()));
        for (const auto& r : records) {
            builder.record(r.target, r.data);
        }
        builder.trailer("many");
        write(builder.build(), image);
        NoProgress progress;
        testing::reverseAsPpf20(job(), progress);
        EXPECT_TRUE(sameBytes(output(), referenceReverse(builder.build(), image).value()))
            << (shuffled ? "shuffled" : "ascending");
        // Applying the reverse patch to the patched image gives the original image back.
        const Bytes patched = testing::applyPatch(image, builder.build());
        // With overlapping records this holds only if each reverse record was read from the
        // original image, whatever the order.
        EXPECT_TRUE(sameBytes(testing::applyPatch(patched, output()), image));
    }
}

TEST_F(ReverseFixture, DebugLogListsEveryRecord) {
    const PatchBuilder builder =
        PatchBuilder().imageSize(4096).record(2048, {1, 2, 3}).record(-5, {}).record(12, testing::randomBytes(255, 1));
    write(builder.build(), Bytes(4096, 0));
    NoProgress progress;
    testing::reverseAsPpf20(job(true), progress);
    // Patch positions count from 1 and point at the record's start: 1084 + 1 = 1085, then 1085 + 5
    // + 3 = 1093, then 1093 + 5 + 0 = 1098. Image offsets are signed, and empty records get a line
    // too.
    EXPECT_EQ(testing::readText(m_dir / "fix-rev-debug.txt"),
              "Patch Loc    Bin Loc     Data Length\r\n"
              "1085         2048        3\r\n"
              "1093         -5          0\r\n"
              "1098         12          255\r\n");
}

TEST_F(ReverseFixture, StoppingTheRunWritesNothing) {
    const PatchBuilder builder = PatchBuilder().imageSize(4096).record(1, {1}).record(2, {2}).record(3, {3});
    write(builder.build(), Bytes(4096, 0));
    testing::writeBytes(m_dir / "fix-rev.ppf", testing::toBytes("old bytes"));
    RecordingProgress progress;
    // Stops partway through the three records, when there is already work that could have leaked
    // into the output.
    progress.stopAfter = 2;
    try {
        testing::reverseAsPpf20(job(true), progress);
        FAIL() << "the run went on";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), EngineError::Kind::Stopped);
    }
    EXPECT_EQ(testing::readText(m_dir / "fix-rev.ppf"), "old bytes");
    // The job asked for a debug log, so the exact listing also shows that neither a log nor a
    // temporary file stays behind.
    EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix-rev.ppf", "fix.ppf", "game.bin"}));
}

// ---- The user's files are never overwritten -------------------------------------------------------------

TEST_F(ReverseFixture, RefusesToWriteOverTheSourceOrTheImageHoweverNamed) {
    const Bytes patch = PatchBuilder().imageSize(4096).record(0, {1, 2}).build();
    const Bytes image = testing::randomBytes(4096, 2);
    write(patch, image);
    // The directory must exist, or the spelling through sub/.. would not resolve to the patch.
    std::filesystem::create_directory(m_dir / "sub");
    std::filesystem::create_symlink(m_dir / "fix.ppf", m_dir / "link.ppf");
    // A hard link has a path of its own that no normalising leads back to game.bin, so comparing
    // paths alone would miss it.
    std::filesystem::create_hard_link(m_dir / "game.bin", m_dir / "hard.bin");

    const std::filesystem::path sourceSpellings[] = {m_dir / "fix.ppf", m_dir / "." / "fix.ppf",
                                                     m_dir / "sub" / ".." / "fix.ppf", m_dir / "link.ppf"};
    const std::filesystem::path imageSpellings[] = {m_dir / "game.bin", m_dir / "hard.bin"};
    // True only if the run throws an EngineError whose message contains the given reason; a
    // completed run or another reason counts as not refused.
    const auto refused = [&](ReverseJob j, const char* what) {
        NoProgress progress;
        try {
            testing::reverseAsPpf20(j, progress);
            return false;
        } catch (const EngineError& e) {
            return std::string(e.what()).find(what) != std::string::npos;
        }
    };
    const std::pair<std::span<const std::filesystem::path>, const char*> inputs[] = {
        {sourceSpellings, "that is the source patch itself"}, {imageSpellings, "that is the disc image"}};
    for (const auto& [spellings, why] : inputs) {
        for (const auto& p : spellings) {
            ReverseJob j = job();
            j.reversePatch = p;
            EXPECT_TRUE(refused(j, why)) << p;
            // Starts from a fresh job so that the reverse patch goes back to its usual path and
            // the log is the only clash.
            j = job(true);
            j.debugLog = p;
            EXPECT_TRUE(refused(j, why)) << p;
        }
    }
    EXPECT_EQ(testing::readBytes(m_dir / "fix.ppf"), patch);
    EXPECT_EQ(testing::readBytes(m_dir / "game.bin"), image);
    // fix-rev.ppf is absent although the log attempts named it as a valid output, so a refused log
    // leaves no reverse patch either.
    EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix.ppf", "game.bin", "hard.bin", "link.ppf", "sub"}));
}

TEST_F(ReverseFixture, ReadOnlyImageWorksAndStaysUnchanged) {
    const PatchBuilder builder = PatchBuilder().imageSize(4096).record(10, {1, 2, 3});
    const Bytes image = testing::randomBytes(4096, 9);
    write(builder.build(), image);
    // Without write permission, opening the image for writing fails for an ordinary user. Root
    // bypasses the mode, and then the byte comparison at the end still applies.
    ASSERT_EQ(::chmod((m_dir / "game.bin").c_str(), 0444), 0);
    NoProgress progress;
    testing::reverseAsPpf20(job(), progress);
    EXPECT_TRUE(sameBytes(output(), referenceReverse(builder.build(), image).value()));
    EXPECT_EQ(testing::readBytes(m_dir / "game.bin"), image);
}

TEST_F(ReverseFixture, ReplacesAnOlderReversePatchAndKeepsItsPermissions) {
    const PatchBuilder builder = PatchBuilder().imageSize(4096).record(10, {1, 2, 3});
    const Bytes image = testing::randomBytes(4096, 9);
    write(builder.build(), image);
    // Far longer than the new patch of 1084 + 5 + 3 = 1092 bytes, so any old tail left in place
    // would show up in the comparison.
    testing::writeBytes(m_dir / "fix-rev.ppf", Bytes(100000, 0xEE));
    ASSERT_EQ(::chmod((m_dir / "fix-rev.ppf").c_str(), 0640), 0);
    NoProgress progress;
    testing::reverseAsPpf20(job(), progress);
    EXPECT_TRUE(sameBytes(output(), referenceReverse(builder.build(), image).value()));
    struct stat st {};
    ASSERT_EQ(::stat((m_dir / "fix-rev.ppf").c_str(), &st), 0);
    // The mask drops the file-type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(ReverseFixture, MissingSourceIsReportedAsNotFound) {
    // Only the image is written, so the source is the one missing input.
    testing::writeBytes(m_dir / "game.bin", Bytes(10, 0));
    NoProgress progress;
    try {
        testing::reverseAsPpf20(job(), progress);
        FAIL() << "no error";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), EngineError::Kind::NotFound);
        EXPECT_EQ(std::string(e.what()), "File " + (m_dir / "fix.ppf").string() + " Not Found");
    }
}

}  // namespace
}  // namespace tolvane::engine
