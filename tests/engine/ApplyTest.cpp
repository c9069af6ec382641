// Applying patches: to a copy and in place, the round trip through the reverse patch, and the undo data that
// rolls back an in-place run that failed or was cut short.

#include <gtest/gtest.h>

#include <random>

#include "FaultInjector.h"
#include "engine/Apply.h"
#include "engine/ApplyJournal.h"
#include "engine/Error.h"
#include "engine/ImageReader.h"
#include "engine/Ppf20.h"
#include "engine/Verify.h"
#include "support/SameBytes.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;
using testing::PatchBuilder;

constexpr std::int32_t kImageSize = 2 * 1024 * 1024;

// How the records lie relative to one another. Ascending keeps gaps between them, while Scattered
// picks offsets at random, so its records come out of order and may overlap by chance; Overlapping
// crowds them so that they do.
enum class Layout { Ascending, Scattered, Overlapping, BackToBack, GrowsTheImage };

struct Generated {
    const char* name;
    Layout layout;
    std::uint32_t seed;
    bool trailer;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Generated; without it a failing case would be printed as raw bytes.
void PrintTo(const Generated& g, std::ostream* os) {
    *os << g.name;
}

// All offsets, lengths and data seeds are drawn from one generator, so adding or dropping a draw
// changes everything generated after it.
PatchBuilder generate(const Generated& g) {
    std::mt19937 random(g.seed);
    // Gives 0 to n - 1. n must be above zero, since it is the divisor.
    const auto below = [&](std::int32_t n) {
        return static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(n));
    };
    // Random bytes, from `least` to 255 of them, 255 being the most that a record's one-byte
    // length can hold. data(0) may give an empty record, data(255) adds below(1), which is 0, and
    // so has a fixed length; a `least` of 256 would divide by zero.
    const auto data = [&](std::int32_t least) {
        const std::int32_t length = least + below(256 - least);
        return testing::randomBytes(static_cast<std::size_t>(length), static_cast<std::uint32_t>(random()));
    };
    PatchBuilder builder;
    builder.imageSize(kImageSize);
    switch (g.layout) {
        case Layout::Ascending:
        case Layout::GrowsTheImage:
            // Starts are at least 300 apart and data is at most 255 long, so at least 45 untouched
            // bytes lie between two records. The loop bound keeps the last one inside the image.
            for (std::int32_t at = below(5000); at < kImageSize - 300; at += 300 + below(20000)) {
                builder.record(at, data(0));
            }
            if (g.layout == Layout::GrowsTheImage) {
                // The first record starts 1000 to 5999 bytes past the end and leaves a gap that no
                // record fills. The second goes back to straddle the old end: 10 bytes inside and
                // 10 to 245 beyond, short of the first. The patch thus grows the image and is out
                // of order too.
                builder.record(kImageSize + 1000 + below(5000), data(1)).record(kImageSize - 10, data(20));
            }
            break;
        case Layout::Scattered:
            for (int i = 0; i < 300; ++i) {
                // The highest start is kImageSize - 256, so even 255 bytes end within the image
                // and this layout does not grow it.
                builder.record(below(kImageSize - 255), data(1));
            }
            break;
        case Layout::Overlapping:
            for (int i = 0; i < 100; ++i) {
                // A hundred records averaging about 127 bytes fall into some 2250 bytes, so most
                // places are written several times and the result depends on the order in which
                // records are applied.
                builder.record(1000 + below(2000), data(0));
            }
            break;
        case Layout::BackToBack:
            // Longer than a write run and an undo entry hold, so both must be cut and continued.
            for (std::int32_t i = 0; i < 5000; ++i) {
                // 5000 * 255 is 1,275,000 contiguous bytes from 0x10000 on, ending at 1,340,536
                // and so well within the 2 MiB image.
                builder.record(0x10000 + 255 * i, data(255));
            }
            break;
    }
    if (g.trailer) {
        builder.trailer("generated patch");
    }
    return builder;
}

const Generated kGenerated[] = {
    {"Ascending", Layout::Ascending, 1, false},   {"AscendingWithTrailer", Layout::Ascending, 2, true},
    {"Scattered", Layout::Scattered, 3, false},   {"Overlapping", Layout::Overlapping, 4, true},
    {"BackToBack", Layout::BackToBack, 5, false}, {"GrowsTheImage", Layout::GrowsTheImage, 6, false},
};

class RoundTrip : public ::testing::TestWithParam<Generated> {
public:
    // Runs anew for each test and parameter, so a test may patch game.bin in place. m_patched is
    // the expected result, made in memory by testing::applyPatch. The image's seed is offset by
    // 100 from the one that generates the patch.
    void SetUp() override {
        m_image = testing::randomBytes(kImageSize, GetParam().seed + 100);
        m_patch = generate(GetParam()).build();
        m_patched = testing::applyPatch(m_image, m_patch);
        testing::writeBytes(m_dir / "game.bin", m_image);
        testing::writeBytes(m_dir / "fix.ppf", m_patch);
    }

    testing::TempDir m_dir;
    Bytes m_image;
    Bytes m_patch;
    Bytes m_patched;
    NoProgress m_progress;
};

TEST_P(RoundTrip, SourceThenReverseGivesTheOriginalBack) {
    // The copy goes to a file of its own because the steps below still need game.bin unpatched:
    // the reverse patch is made from it and checked against it.
    applyToCopy(m_dir / "game.bin", m_dir / "fix.ppf", m_dir / "patched.bin", m_progress);
    ASSERT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "patched.bin"), m_patched));
    EXPECT_EQ(testing::readBytes(m_dir / "game.bin"), m_image);

    ppf20({m_dir / "fix.ppf", m_dir / "game.bin", m_dir / "fix-rev.ppf", std::nullopt}, m_progress);
    const VerifyResult verified = verifyReverse(m_dir / "fix.ppf", m_dir / "fix-rev.ppf", m_dir / "game.bin");
    EXPECT_TRUE(verified.undoes) << verified.difference;

    // In place this time, on the patched copy; a grown image keeps its length, PPF 2.0 cannot shrink it.
    InPlaceApply(m_dir / "patched.bin", m_dir / "fix-rev.ppf").apply(m_progress);
    Bytes expected = m_image;
    // Does nothing unless the patch grew the image; then the reverse patch must leave zeros from
    // the old end up to the new one.
    expected.resize(m_patched.size(), 0);
    EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "patched.bin"), expected));
    // The exact listing also shows that no undo data or temporary file was left behind.
    EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix-rev.ppf", "fix.ppf", "game.bin", "patched.bin"}));
}

TEST_P(RoundTrip, InPlaceGivesWhatACopyGives) {
    const ApplySummary summary = InPlaceApply(m_dir / "game.bin", m_dir / "fix.ppf").apply(m_progress);
    EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "game.bin"), m_patched));
    EXPECT_EQ(summary.sizeBefore, kImageSize);
    EXPECT_EQ(summary.sizeAfter, static_cast<std::int64_t>(m_patched.size()));
    EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix.ppf", "game.bin"}));
}

// The names become parts of test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Generated, RoundTrip, ::testing::ValuesIn(kGenerated),
                         [](const auto& info) { return std::string(info.param.name); });

// A small case for the tests that run it many times.
class InPlaceTest : public ::testing::Test {
public:
    void SetUp() override {
        m_image = testing::randomBytes(100000, 21);
        PatchBuilder builder;
        builder.imageSize(100000).record(10, testing::randomBytes(200, 1)).record(50000, testing::randomBytes(50, 2));
        // The record at 210 directly continues the one at 10 (10 + 200) but comes after the one at
        // 50000, so neighbouring records are not consecutive in the patch. The last leaves a gap
        // of 500 bytes past the end and grows the image from 100000 to 100503 bytes.
        builder.record(210, testing::randomBytes(255, 3)).record(100000 + 500, {1, 2, 3});
        // Kept because killedAfter() replays single records, which the built patch bytes do not
        // offer.
        m_builder = builder;
        m_patch = builder.build();
        m_patched = testing::applyPatch(m_image, m_patch);
        testing::writeBytes(m_dir / "fix.ppf", m_patch);
        testing::writeBytes(m_dir / "game.bin", m_image);
    }

    std::filesystem::path journal() const { return journalPathFor(m_dir / "game.bin"); }

    testing::TempDir m_dir;
    Bytes m_image;
    PatchBuilder m_builder;
    Bytes m_patch;
    Bytes m_patched;
    NoProgress m_progress;
};

// A first, undisturbed run lists the system calls of apply(); then the run is repeated once for
// each of them with just that call failing. Either the run still succeeds in full, or the original
// image must come back, at the latest through rollBackInterrupted().
TEST_F(InPlaceTest, EverySystemCallThatFailsLeavesTheImageWholeOrRollsItBack) {
    std::vector<TracedCall> calls;
    {
        // Constructed before the injector here and in the loop below, so that a call's index means
        // the same call in both.
        InPlaceApply apply(m_dir / "game.bin", m_dir / "fix.ppf");
        FaultInjector tracer;
        apply.apply(m_progress);
        calls = tracer.trace();
    }
    // With an empty or tiny trace the loop would pass without testing anything.
    ASSERT_GT(calls.size(), 10U);
    int failures = 0;
    int leftForTheNextRun = 0;
    for (const TracedCall& call : calls) {
        SCOPED_TRACE(std::string(callName(call.call)) + " #" + std::to_string(call.index) + " on " +
                     call.file.string());
        // The traced run, and any run that got through despite its fault, left the image patched.
        testing::writeBytes(m_dir / "game.bin", m_image);
        bool failed = false;
        {
            InPlaceApply apply(m_dir / "game.bin", m_dir / "fix.ppf");
            FaultInjector faults;
            faults.inject(call.call, call.index, Fault::Fail, EIO);
            try {
                apply.apply(m_progress);
            } catch (const EngineError&) {
                failed = true;
            }
        }
        // Some failures need not stop a run, but one that reports success must have written
        // everything and removed its undo data.
        if (!failed) {
            EXPECT_EQ(testing::readBytes(m_dir / "game.bin"), m_patched);
            EXPECT_FALSE(std::filesystem::exists(journal()));
            continue;
        }
        // What a failure leaves behind, the next run puts back.
        ++failures;
        leftForTheNextRun += std::filesystem::exists(journal()) ? 1 : 0;
        // The injector is gone by now, so this run meets no faults. Its result goes unchecked
        // because the failed run may already have rolled back by itself, leaving nothing to do;
        // the image and the listing are what count.
        InPlaceApply(m_dir / "game.bin", m_dir / "fix.ppf").rollBackInterrupted();
        EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "game.bin"), m_image));
        EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix.ppf", "game.bin"}));
    }
    EXPECT_GT(failures, 10);
    // At least one failure must have left undo data behind, or the recovery by a later run would
    // not have been exercised.
    EXPECT_GT(leftForTheNextRun, 0);
}

TEST_F(InPlaceTest, AStoppedRunIsRolledBackAtOnce) {
    class StopHalfWay final : public ProgressObserver {
    public:
        void started(std::int64_t maximum) override { m_maximum = maximum; }
        // Says stop from three quarters of the maximum on: with a maximum of 1000, 749 goes on
        // (2996 < 3000) and 750 stops.
        bool advanced(std::int64_t position) override { return position * 4 < m_maximum * 3; }

    private:
        std::int64_t m_maximum = 0;
    } stop;
    try {
        InPlaceApply(m_dir / "game.bin", m_dir / "fix.ppf").apply(stop);
        FAIL() << "the run did not stop";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), EngineError::Kind::Stopped);
        // No rollBackInterrupted() is called here: apply() itself must have restored the image
        // before it threw.
        EXPECT_NE(std::string(e.what()).find("The image was rolled back and is as it was."), std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "game.bin"), m_image));
    EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix.ppf", "game.bin"}));
}

// Leaves the state of a run killed after its undo data was saved and `records` records were written.
void killedAfter(const std::filesystem::path& image, const std::filesystem::path& patchPath, std::size_t records,
                 const PatchBuilder& builder) {
    {
        // The undo data must be written while the image still holds its old bytes. The inode ties
        // it to this very file, and the callback's true lets the writing run to its end.
        ImageReader reader(File::openForReading(image));
        const File patch = File::openForReading(patchPath);
        writeJournal(journalPathFor(image), reader, File::openForReading(image).id().inode, patch,
                     readPatchShape(patch), [](std::int64_t) { return true; });
    }
    Bytes bytes = testing::readBytes(image);
    for (std::size_t i = 0; i < records; ++i) {
        const auto& r = builder.records()[i];
        // Grows the image with zeros where a record ends past it, and never shrinks it: the record
        // of 3 bytes at 100500 makes 100000 bytes into 100503.
        bytes.resize(std::max(bytes.size(), static_cast<std::size_t>(r.target) + r.data.size()), 0);
        std::copy(r.data.begin(), r.data.end(), bytes.begin() + r.target);
    }
    // Has to rewrite the file under its existing inode; a replacement file would make the rollback
    // refuse the undo data as written for another one.
    testing::writeBytes(image, bytes);
}

TEST_F(InPlaceTest, UndoDataOfAKilledRunPutsTheImageBack) {
    // Runs from 0, where only the undo data exists, up to and including all records, as if killed
    // just before the undo data was removed. In that last case the rollback must also cut the
    // image back to its old length.
    for (std::size_t records = 0; records <= m_builder.records().size(); ++records) {
        SCOPED_TRACE(std::to_string(records) + " records written before the kill");
        testing::writeBytes(m_dir / "game.bin", m_image);
        killedAfter(m_dir / "game.bin", m_dir / "fix.ppf", records, m_builder);
        const auto rollback = InPlaceApply(m_dir / "game.bin", m_dir / "fix.ppf").rollBackInterrupted();
        ASSERT_TRUE(rollback.has_value());
        EXPECT_TRUE(rollback->restored);
        EXPECT_EQ(rollback->patchName, (m_dir / "fix.ppf").string());
        EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "game.bin"), m_image));
        EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix.ppf", "game.bin"}));
    }
}

TEST_F(InPlaceTest, IncompleteUndoDataIsDroppedAndTheImageLeftAlone) {
    killedAfter(m_dir / "game.bin", m_dir / "fix.ppf", 0, m_builder);
    // Cut short as by a kill while it was written; the image is never touched before it is complete.
    std::filesystem::resize_file(journal(), std::filesystem::file_size(journal()) - 1);
    const auto rollback = InPlaceApply(m_dir / "game.bin", m_dir / "fix.ppf").rollBackInterrupted();
    // A value with `restored` false tells that undo data was found but not used, as opposed to
    // none being there.
    ASSERT_TRUE(rollback.has_value());
    EXPECT_FALSE(rollback->restored);
    EXPECT_EQ(testing::readBytes(m_dir / "game.bin"), m_image);
    EXPECT_FALSE(std::filesystem::exists(journal()));
}

TEST_F(InPlaceTest, UndoDataThatIsNotOursOrNotForThisFileIsLeftAlone) {
    testing::writeBytes(journal(), testing::toBytes("my notes"));
    // The foreign file under the undo data's name must be neither used nor deleted, only reported.
    EXPECT_THROW(InPlaceApply(m_dir / "game.bin", m_dir / "fix.ppf").rollBackInterrupted(), EngineError);
    EXPECT_EQ(testing::readText(journal()), "my notes");

    std::filesystem::remove(journal());
    killedAfter(m_dir / "game.bin", m_dir / "fix.ppf", 2, m_builder);
    const Bytes halfPatched = testing::readBytes(m_dir / "game.bin");
    // Another file now lies under the image's name, moved there the way programs save files.
    testing::writeBytes(m_dir / "copy.bin", halfPatched);
    // The bytes are the same as before and only the inode differs, so the refusal can rest on the
    // file's identity alone.
    std::filesystem::rename(m_dir / "copy.bin", m_dir / "game.bin");
    try {
        InPlaceApply(m_dir / "game.bin", m_dir / "fix.ppf").rollBackInterrupted();
        FAIL() << "undo data for another file was used";
    } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("was written for another file"), std::string::npos) << e.what();
    }
    EXPECT_EQ(testing::readBytes(m_dir / "game.bin"), halfPatched);
    EXPECT_TRUE(std::filesystem::exists(journal()));
}

TEST_F(InPlaceTest, RefusalsChangeNothing) {
    EXPECT_THROW(InPlaceApply(m_dir / "fix.ppf", m_dir / "fix.ppf"), EngineError);
    EXPECT_THROW(applyToCopy(m_dir / "game.bin", m_dir / "fix.ppf", m_dir / "game.bin", m_progress), EngineError);
    EXPECT_THROW(applyToCopy(m_dir / "game.bin", m_dir / "fix.ppf", m_dir / "fix.ppf", m_progress), EngineError);
    // The valid record comes first, so a run that noticed the negative offset only on reaching it
    // would already have changed the image.
    testing::writeBytes(m_dir / "bad.ppf", PatchBuilder().record(1, {1}).record(-1, {2}).build());
    EXPECT_THROW(InPlaceApply(m_dir / "game.bin", m_dir / "bad.ppf").apply(m_progress), EngineError);
    EXPECT_EQ(testing::readBytes(m_dir / "game.bin"), m_image);
    EXPECT_EQ(testing::readBytes(m_dir / "fix.ppf"), m_patch);
    EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"bad.ppf", "fix.ppf", "game.bin"}));

    // A half-patched image (undo data beside it) is no source for a copy.
    testing::writeBytes(journal(), {1});
    // The single byte is no usable undo data; that a file lies there is enough for the refusal.
    EXPECT_THROW(applyToCopy(m_dir / "game.bin", m_dir / "fix.ppf", m_dir / "out.bin", m_progress), EngineError);
    EXPECT_FALSE(std::filesystem::exists(m_dir / "out.bin"));
}

TEST_F(InPlaceTest, ASecondApplyOnTheSameImageWaitsItsTurn) {
    // Must be a named object: it holds the image until the end of the test, whereas a temporary
    // would let go of it before the second attempt. That attempt fails at once in the constructor
    // instead of blocking.
    InPlaceApply first(m_dir / "game.bin", m_dir / "fix.ppf");
    EXPECT_THROW(InPlaceApply(m_dir / "game.bin", m_dir / "fix.ppf"), EngineError);
}

}  // namespace
}  // namespace tolvane::engine
