// Applying patches: to a copy and in place, the round trip through the reverse patch, and the undo data that
// rolls back an in-place run that failed or was cut short.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <limits>
#include <random>

#include "engine/io/Error.h"
#include "engine/io/ImageReader.h"
#include "engine/io/SysCalls.h"
#include "engine/ops/ApplyJournal.h"
#include "engine/ppfops/Apply.h"
#include "engine/ppfops/ImageCheck.h"
#include "engine/ppfops/Reverse.h"
#include "engine/ppfops/Verify.h"
#include "support/FaultInjector.h"
#include "support/SameBytes.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;
using testing::PatchBuilder;

constexpr std::int32_t kImageSize = 2 * 1024 * 1024;

enum class Layout { Ascending, Scattered, Overlapping, BackToBack, GrowsTheImage };

struct Generated {
    const char* name;
    Layout layout;
    std::uint32_t seed;
    bool trailer;  // PPF 1.0 has none, so its patches go without
};

// PPF 3.0 both without undo data and with it.
enum class Version { Ppf10, Ppf20, Ppf30, Ppf30WithUndo };

struct RoundTripCase {
    Generated generated;
    Version version;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.generated.name << " " << static_cast<int>(c.version);
}

std::string versionName(Version version) {
    switch (version) {
        case Version::Ppf10:
            return "Ppf10";
        case Version::Ppf20:
            return "Ppf20";
        case Version::Ppf30:
            return "Ppf30";
        case Version::Ppf30WithUndo:
            return "Ppf30WithUndo";
    }
    return "";
}

// The undo bytes a patch maker writes: what the image held at the target before the patch was applied (zeros
// past its end). Where records overlap that is the original image, not the image as the records before left it;
// so each record's undo bytes put original bytes back, and writing them in file order restores the original.
Bytes undoBytes(const Bytes& image, std::int64_t target, std::size_t count) {
    Bytes bytes(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const auto at = static_cast<std::size_t>(target) + i;
        if (at < image.size()) {
            bytes[i] = image[at];
        }
    }
    return bytes;
}

PatchBuilder generate(const Generated& g, Version version, const Bytes& image) {
    std::mt19937 random(g.seed);
    const auto below = [&](std::int32_t n) {
        return static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(n));
    };
    PatchBuilder builder = version == Version::Ppf10   ? PatchBuilder::ppf10()
                           : version == Version::Ppf20 ? PatchBuilder()
                                                       : PatchBuilder::ppf30(0, 0, version == Version::Ppf30WithUndo);
    if (version == Version::Ppf20) {
        builder.imageSize(kImageSize);
    }
    const auto add = [&](std::int32_t at, std::int32_t least) {
        const std::int32_t length = least + below(256 - least);
        const Bytes data = testing::randomBytes(static_cast<std::size_t>(length), static_cast<std::uint32_t>(random()));
        builder.record(at, data, undoBytes(image, at, data.size()));
    };
    switch (g.layout) {
        case Layout::Ascending:
        case Layout::GrowsTheImage:
            // A record without data writes nothing, in every version.
            builder.record(100, {});
            for (std::int32_t at = below(5000); at < kImageSize - 300; at += 300 + below(20000)) {
                add(at, 0);
            }
            if (g.layout == Layout::GrowsTheImage) {
                add(kImageSize + 1000 + below(5000), 1);
                add(kImageSize - 10, 20);
            }
            break;
        case Layout::Scattered:
            for (int i = 0; i < 300; ++i) {
                add(below(kImageSize - 255), 1);
            }
            break;
        case Layout::Overlapping:
            for (int i = 0; i < 100; ++i) {
                add(1000 + below(2000), 0);
            }
            break;
        case Layout::BackToBack:
            // Longer than a write run and an undo entry hold, so both must be cut and continued.
            for (std::int32_t i = 0; i < 5000; ++i) {
                add(0x10000 + 255 * i, 255);
            }
            break;
    }
    if (g.trailer && version != Version::Ppf10) {
        builder.trailer("generated patch");
    }
    return builder;
}

const Generated kGenerated[] = {
    {"Ascending", Layout::Ascending, 1, false},   {"AscendingWithTrailer", Layout::Ascending, 2, true},
    {"Scattered", Layout::Scattered, 3, false},   {"Overlapping", Layout::Overlapping, 4, true},
    {"BackToBack", Layout::BackToBack, 5, false}, {"GrowsTheImage", Layout::GrowsTheImage, 6, false},
};

std::vector<RoundTripCase> cases(std::initializer_list<Version> versions) {
    std::vector<RoundTripCase> all;
    for (const Version version : versions) {
        for (const Generated& g : kGenerated) {
            all.push_back({g, version});
        }
    }
    return all;
}

std::string caseName(const ::testing::TestParamInfo<RoundTripCase>& info) {
    return versionName(info.param.version) + "_" + info.param.generated.name;
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {
public:
    void SetUp() override {
        m_image = testing::randomBytes(kImageSize, GetParam().generated.seed + 100);
        m_patch = generate(GetParam().generated, GetParam().version, m_image).build();
        m_patched = testing::applyPatch(m_image, m_patch);
        testing::writeBytes(m_dir / "game.bin", m_image);
        testing::writeBytes(m_dir / "fix.ppf", m_patch);
    }

    // What undoing leaves: the original bytes, and the length a patch that grew the image gave it.
    Bytes originalAtPatchedLength() const {
        Bytes expected = m_image;
        expected.resize(m_patched.size(), 0);
        return expected;
    }

    testing::TempDir m_dir;
    Bytes m_image;
    Bytes m_patch;
    Bytes m_patched;
    NoProgress m_progress;
};

TEST_P(RoundTrip, SourceThenReverseGivesTheOriginalBack) {
    applyToCopy(m_dir / "game.bin", m_dir / "fix.ppf", m_dir / "patched.bin", m_progress);
    ASSERT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "patched.bin"), m_patched));
    EXPECT_EQ(testing::readBytes(m_dir / "game.bin"), m_image);

    reversePatch({m_dir / "fix.ppf", m_dir / "game.bin", m_dir / "fix-rev.ppf", std::nullopt}, m_progress);
    if (GetParam().version == Version::Ppf20) {
        const PpfVerifyResult verified = verifyReverse(m_dir / "fix.ppf", m_dir / "fix-rev.ppf", m_dir / "game.bin");
        EXPECT_TRUE(verified.undoes) << verified.difference;
    }

    // In place this time, on the patched copy; a grown image keeps its length, PPF cannot shrink it.
    InPlaceApply(m_dir / "patched.bin", m_dir / "fix-rev.ppf").apply(m_progress);
    EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "patched.bin"), originalAtPatchedLength()));
    EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix-rev.ppf", "fix.ppf", "game.bin", "patched.bin"}));
}

TEST_P(RoundTrip, InPlaceGivesWhatACopyGives) {
    const ApplySummary summary = InPlaceApply(m_dir / "game.bin", m_dir / "fix.ppf").apply(m_progress);
    EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "game.bin"), m_patched));
    EXPECT_EQ(summary.sizeBefore, kImageSize);
    EXPECT_EQ(summary.sizeAfter, static_cast<std::int64_t>(m_patched.size()));
    EXPECT_FALSE(summary.undoMayLeaveGrowth());
    EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix.ppf", "game.bin"}));
}

INSTANTIATE_TEST_SUITE_P(
    Generated, RoundTrip,
    ::testing::ValuesIn(cases({Version::Ppf10, Version::Ppf20, Version::Ppf30, Version::Ppf30WithUndo})), caseName);

using UndoRoundTrip = RoundTrip;

TEST_P(UndoRoundTrip, ApplyThenUndoGivesTheOriginalBack) {
    // Before the patch is applied the image is not the one that its undo data belongs to.
    EXPECT_FALSE(undoProblems(checkImage(m_dir / "fix.ppf", m_dir / "game.bin")).empty());

    InPlaceApply(m_dir / "game.bin", m_dir / "fix.ppf").apply(m_progress);
    ASSERT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "game.bin"), m_patched));
    const Bytes expected = originalAtPatchedLength();
    ASSERT_TRUE(testing::sameBytes(testing::applyPatch(m_patched, m_patch, true), expected));

    InPlaceApply undo(m_dir / "game.bin", m_dir / "fix.ppf", ApplyBytes::Undo);
    EXPECT_EQ(undoProblems(undo.check()), std::vector<std::string>{});
    const ApplySummary summary = undo.apply(m_progress);
    EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "game.bin"), expected));
    EXPECT_EQ(summary.sizeAfter, static_cast<std::int64_t>(m_patched.size()));
    EXPECT_EQ(summary.undoMayLeaveGrowth(), GetParam().generated.layout == Layout::GrowsTheImage);

    testing::writeBytes(m_dir / "patched.bin", m_patched);
    applyToCopy(m_dir / "patched.bin", m_dir / "fix.ppf", m_dir / "undone.bin", m_progress, ApplyBytes::Undo);
    EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "undone.bin"), expected));
    EXPECT_EQ(testing::readBytes(m_dir / "patched.bin"), m_patched);
    EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix.ppf", "game.bin", "patched.bin", "undone.bin"}));
}

INSTANTIATE_TEST_SUITE_P(Generated, UndoRoundTrip, ::testing::ValuesIn(cases({Version::Ppf30WithUndo})), caseName);

// Undo bytes go in in file order, as the reference applier writes them. For records that overlap that restores
// the original only when every record's undo bytes are the image's bytes before the whole patch; undo bytes taken
// from the image as the records before had left it would need the reverse order, and file order leaves the
// earlier record's patch bytes where the later one overlaps it.
TEST(UndoData, IsWrittenInFileOrder) {
    const Bytes original{10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    struct Case {
        const char* name;
        Bytes secondUndo;  // the undo bytes of the record at 4, which overlaps the one at 2 in 4..5
        Bytes undone;
    };
    const Case cases[] = {
        {"the original bytes", {14, 15, 16, 17}, original},
        {"the bytes after the first record", {1, 1, 16, 17}, {10, 11, 12, 13, 1, 1, 16, 17, 18, 19}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        PatchBuilder builder = PatchBuilder::ppf30(0, 0, 1);
        builder.record(2, {1, 1, 1, 1}, {12, 13, 14, 15}).record(4, {2, 2, 2, 2}, c.secondUndo);
        const Bytes patch = builder.build();
        const Bytes patched = testing::applyPatch(original, patch);
        ASSERT_EQ(patched, (Bytes{10, 11, 1, 1, 2, 2, 2, 2, 18, 19}));
        testing::writeBytes(dir / "fix.ppf", patch);
        testing::writeBytes(dir / "game.bin", patched);
        NoProgress progress;
        InPlaceApply(dir / "game.bin", dir / "fix.ppf", ApplyBytes::Undo).apply(progress);
        EXPECT_EQ(testing::readBytes(dir / "game.bin"), c.undone);
        EXPECT_EQ(testing::applyPatch(patched, patch, true), c.undone);
    }
}

// A small case for the tests that run it many times.
class InPlaceTest : public ::testing::Test {
public:
    void SetUp() override {
        m_image = testing::randomBytes(100000, 21);
        PatchBuilder builder;
        builder.imageSize(100000).record(10, testing::randomBytes(200, 1)).record(50000, testing::randomBytes(50, 2));
        builder.record(210, testing::randomBytes(255, 3)).record(100000 + 500, {1, 2, 3});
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

TEST_F(InPlaceTest, EverySystemCallThatFailsLeavesTheImageWholeOrRollsItBack) {
    std::vector<TracedCall> calls;
    {
        InPlaceApply apply(m_dir / "game.bin", m_dir / "fix.ppf");
        FaultInjector tracer;
        apply.apply(m_progress);
        calls = tracer.trace();
    }
    ASSERT_GT(calls.size(), 10U);
    int failures = 0;
    int leftForTheNextRun = 0;
    for (const TracedCall& call : calls) {
        SCOPED_TRACE(std::string(callName(call.call)) + " #" + std::to_string(call.index) + " on " +
                     call.file.string());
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
        if (!failed) {
            EXPECT_EQ(testing::readBytes(m_dir / "game.bin"), m_patched);
            EXPECT_FALSE(std::filesystem::exists(journal()));
            continue;
        }
        // What a failure leaves behind, the next run puts back.
        ++failures;
        leftForTheNextRun += std::filesystem::exists(journal()) ? 1 : 0;
        InPlaceApply(m_dir / "game.bin", m_dir / "fix.ppf").rollBackInterrupted();
        EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "game.bin"), m_image));
        EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix.ppf", "game.bin"}));
    }
    EXPECT_GT(failures, 10);
    EXPECT_GT(leftForTheNextRun, 0);
}

TEST_F(InPlaceTest, AStoppedRunIsRolledBackAtOnce) {
    class StopHalfWay final : public ProgressObserver {
    public:
        void started(std::int64_t maximum) override { m_maximum = maximum; }
        bool advanced(std::int64_t position) override { return position * 4 < m_maximum * 3; }

    private:
        std::int64_t m_maximum = 0;
    } stop;
    try {
        InPlaceApply(m_dir / "game.bin", m_dir / "fix.ppf").apply(stop);
        FAIL() << "the run did not stop";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), EngineError::Kind::Stopped);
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
        ImageReader reader(File::openForReading(image));
        const File patch = File::openForReading(patchPath);
        writeJournal(journalPathFor(image), reader, File::openForReading(image).id(), patch, readPatch(patch).shape,
                     ApplyBytes::Patch, [](std::int64_t) { return true; });
    }
    Bytes bytes = testing::readBytes(image);
    for (std::size_t i = 0; i < records; ++i) {
        const auto& r = builder.records()[i];
        bytes.resize(std::max(bytes.size(), static_cast<std::size_t>(r.target) + r.data.size()), 0);
        std::copy(r.data.begin(), r.data.end(), bytes.begin() + r.target);
    }
    testing::writeBytes(image, bytes);
}

TEST_F(InPlaceTest, UndoDataOfAKilledRunPutsTheImageBack) {
    for (std::size_t records = 0; records <= m_builder.records().size(); ++records) {
        SCOPED_TRACE(std::to_string(records) + " records written before the kill");
        testing::writeBytes(m_dir / "game.bin", m_image);
        killedAfter(m_dir / "game.bin", m_dir / "fix.ppf", records, m_builder);
        const auto rollback = InPlaceApply(m_dir / "game.bin", m_dir / "fix.ppf").rollBackInterrupted();
        ASSERT_TRUE(rollback.has_value());
        EXPECT_EQ(rollback->patchName, (m_dir / "fix.ppf").string());
        EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "game.bin"), m_image));
        EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix.ppf", "game.bin"}));
    }
}

TEST_F(InPlaceTest, UndoDataThatIsNotOursOrNotForThisFileIsLeftAlone) {
    testing::writeBytes(journal(), testing::toBytes("my notes"));
    EXPECT_THROW(InPlaceApply(m_dir / "game.bin", m_dir / "fix.ppf").rollBackInterrupted(), EngineError);
    EXPECT_EQ(testing::readText(journal()), "my notes");

    std::filesystem::remove(journal());
    killedAfter(m_dir / "game.bin", m_dir / "fix.ppf", 2, m_builder);
    const Bytes halfPatched = testing::readBytes(m_dir / "game.bin");
    // Another file now lies under the image's name, moved there the way programs save files.
    testing::writeBytes(m_dir / "copy.bin", halfPatched);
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

// ---- Runs killed, patches rewritten, undo data damaged: what the next run may and may not do ----------------

// Runs an in-place apply in a child process that dies, as by SIGKILL, at its `write`-th write to the image (from
// 0), once `part` of that write's bytes are in: what a kill or a power cut leaves. False when the run finished
// before that write.
bool killedAtWrite(const std::filesystem::path& image, const std::filesystem::path& patch, int write, double part = 0) {
    static ino_t s_inode;
    static int s_left;
    static double s_part;
    struct stat st {};
    EXPECT_EQ(::stat(image.c_str(), &st), 0);
    s_inode = st.st_ino;
    s_left = write;
    s_part = part;
    const pid_t child = ::fork();
    if (child == 0) {
        sysCalls().pwrite = [](int fd, const void* buf, size_t count, off_t offset) -> ssize_t {
            struct stat of {};
            if (::fstat(fd, &of) == 0 && of.st_ino == s_inode && s_left-- == 0) {
                ::pwrite(fd, buf, static_cast<size_t>(static_cast<double>(count) * s_part), offset);
                ::_exit(9);
            }
            return ::pwrite(fd, buf, count, offset);
        };
        try {
            NoProgress progress;
            InPlaceApply(image, patch).apply(progress);
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_NE(WEXITSTATUS(status), 1) << "the run failed on its own";
    return WEXITSTATUS(status) == 9;
}

TEST(KilledRun, AtAnyWriteEvenHalfDoneIsRolledBackByTheNextRun) {
    const Bytes image = testing::randomBytes(100000, 31);
    // Records side by side, overlapping each other, past the image's end, and far apart; some write what is there.
    PatchBuilder builder;
    builder.imageSize(100000).record(10, testing::randomBytes(200, 1)).record(210, testing::randomBytes(255, 3));
    builder.record(300, testing::randomBytes(100, 4)).record(250, Bytes(image.begin() + 250, image.begin() + 350));
    builder.record(50000, testing::randomBytes(50, 2)).record(49990, testing::randomBytes(30, 5));
    builder.record(100000 + 500, {1, 2, 3}).record(99000, testing::randomBytes(255, 6));
    const Bytes patch = builder.build();
    for (const double part : {0.0, 0.5}) {
        bool killed = true;
        for (int write = 0; killed; ++write) {
            SCOPED_TRACE("killed at write " + std::to_string(write) + ", " + std::to_string(part) + " of it done");
            testing::TempDir dir;
            testing::writeBytes(dir / "game.bin", image);
            testing::writeBytes(dir / "fix.ppf", patch);
            killed = killedAtWrite(dir / "game.bin", dir / "fix.ppf", write, part);
            if (!killed) {
                EXPECT_TRUE(
                    testing::sameBytes(testing::readBytes(dir / "game.bin"), testing::applyPatch(image, patch)));
                break;
            }
            ASSERT_TRUE(std::filesystem::exists(journalPathFor(dir / "game.bin")));
            const auto rollback = InPlaceApply(dir / "game.bin", dir / "fix.ppf").rollBackInterrupted();
            EXPECT_TRUE(rollback.has_value());
            EXPECT_TRUE(testing::sameBytes(testing::readBytes(dir / "game.bin"), image));
            EXPECT_EQ(dir.entries(), (std::vector<std::string>{"fix.ppf", "game.bin"}));
        }
    }
}

// The patch is read once: rewritten while the run goes on (as `cp new.ppf fix.ppf` does), it changes nothing
// about what the image gets, which is what the undo data was made for, and a rollback is said only when true.
TEST(PatchRewrittenDuringTheRun, ChangesNothingAboutWhatTheImageGets) {
    const Bytes image = testing::randomBytes(100000, 32);
    const auto farApart = [](std::int32_t first, std::int32_t last) {
        PatchBuilder builder;
        builder.imageSize(100000);
        for (std::int32_t at = first; at < 90000; at += 20000) {
            builder.record(at, testing::randomBytes(100, static_cast<std::uint32_t>(at)));
        }
        // Same length as the first patch, so that it reads like one to a run that took the first one's shape.
        builder.record(last, testing::randomBytes(100, 9));
        return builder.build();
    };
    const Bytes patch = farApart(1000, 95000);
    const Bytes patched = testing::applyPatch(image, patch);
    struct Case {
        const char* name;
        Bytes newPatch;
    };
    const Case cases[] = {
        {"AnotherPatch", farApart(5000, 96000)},
        {"AnotherPatchWithABadLastRecord", farApart(5000, -1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        testing::writeBytes(dir / "game.bin", image);
        testing::writeBytes(dir / "fix.ppf", patch);
        static const testing::TempDir* s_dir;
        static const Bytes* s_newPatch;
        static bool s_rewritten;
        s_dir = &dir;
        s_newPatch = &c.newPatch;
        s_rewritten = false;
        ScopedSysCalls restore;
        // The first flush to disk is the undo data's: the image is changed only after it.
        sysCalls().fsync = [](int fd) {
            if (!s_rewritten) {
                s_rewritten = true;
                testing::writeBytes(*s_dir / "fix.ppf", *s_newPatch);
            }
            return realSysCalls().fsync(fd);
        };
        std::string message;
        try {
            NoProgress progress;
            InPlaceApply(dir / "game.bin", dir / "fix.ppf").apply(progress);
        } catch (const EngineError& e) {
            message = e.what();
        }
        ASSERT_TRUE(s_rewritten);
        const Bytes now = testing::readBytes(dir / "game.bin");
        if (message.empty()) {
            EXPECT_TRUE(testing::sameBytes(now, patched));
        } else {
            EXPECT_NE(message.find("rolled back and is as it was"), std::string::npos) << message;
            EXPECT_TRUE(testing::sameBytes(now, image)) << message;
        }
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"fix.ppf", "game.bin"}));
    }
}

// Undo data that the rollback cannot rely on, or an image it was not written for: the rollback refuses, with a
// message, and leaves both as they are.
TEST(KilledRun, UndoDataThatCannotBeReliedOnIsLeftAlone) {
    const Bytes image = testing::randomBytes(100000, 33);
    PatchBuilder builder;
    builder.imageSize(100000).record(10, testing::randomBytes(200, 1)).record(50000, testing::randomBytes(50, 2));
    builder.record(80000, testing::randomBytes(50, 3)).record(100000 + 500, {1, 2, 3});
    const Bytes patch = builder.build();
    const auto setCount = [](Bytes journal, std::uint64_t count) {
        for (int i = 0; i < 8; ++i) {
            journal[journal.size() - 16 + i] = static_cast<std::uint8_t>(count >> (8 * i));
        }
        return journal;
    };
    const auto countOf = [](const Bytes& journal) {
        std::uint64_t count = 0;
        for (int i = 0; i < 8; ++i) {
            count |= static_cast<std::uint64_t>(journal[journal.size() - 16 + i]) << (8 * i);
        }
        return count;
    };
    struct Case {
        const char* name;
        std::function<Bytes(const Bytes& journal)> undoData;  // what lies at the undo file's place
        std::function<Bytes(const Bytes& image)> imageNow;    // the image as the rollback finds it
        const char* message;
    };
    const auto same = [](const Bytes& b) { return b; };
    const Bytes other = testing::randomBytes(image.size(), 34);
    const Case cases[] = {
        {"Empty", [](const Bytes&) { return Bytes{}; }, same, "not Tolvane's undo data (it is empty)"},
        {"NotOurs", [](const Bytes&) { return testing::toBytes("my notes"); }, same, "not Tolvane's undo data"},
        {"StartsLikeOurs", [](const Bytes& j) { return Bytes(j.begin(), j.begin() + 40); }, same, "cannot be used"},
        {"CutShort", [](const Bytes& j) { return Bytes(j.begin(), j.end() - 1); }, same, "cannot be used"},
        {"CountHalved", [&](const Bytes& j) { return setCount(j, countOf(j) / 2); }, same, "cannot be used"},
        {"CountDoubled", [&](const Bytes& j) { return setCount(j, countOf(j) * 2); }, same, "cannot be used"},
        {"ByteChanged",
         [](const Bytes& j) {
             Bytes changed = j;
             changed[changed.size() / 2] ^= 0x40;
             return changed;
         },
         same, "cannot be used"},
        {"AnotherFileCopiedOverTheImage", same, [&](const Bytes&) { return other; }, "holds neither"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        testing::writeBytes(dir / "game.bin", image);
        testing::writeBytes(dir / "fix.ppf", patch);
        ASSERT_TRUE(killedAtWrite(dir / "game.bin", dir / "fix.ppf", 1));
        const std::filesystem::path journal = journalPathFor(dir / "game.bin");
        const Bytes undoData = c.undoData(testing::readBytes(journal));
        testing::writeBytes(journal, undoData);
        // In place, keeping the inode, as `cp other.bin game.bin` does.
        const Bytes before = c.imageNow(testing::readBytes(dir / "game.bin"));
        testing::writeBytes(dir / "game.bin", before);
        try {
            InPlaceApply(dir / "game.bin", dir / "fix.ppf").rollBackInterrupted();
            ADD_FAILURE() << "rolled back";
        } catch (const EngineError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_TRUE(testing::sameBytes(testing::readBytes(dir / "game.bin"), before));
        if (!std::filesystem::exists(journal)) {
            ADD_FAILURE() << "the undo data was removed";
            continue;
        }
        EXPECT_EQ(testing::readBytes(journal), undoData);
    }
}

TEST(ApplyToCopy, KeepsTheHolesOfASparseImage) {
    testing::TempDir dir;
    constexpr std::int64_t kSize = std::int64_t{64} << 20;
    const Bytes start = testing::randomBytes(8192, 35);
    const Bytes middle = testing::randomBytes(8192, 36);
    {
        File image(::open((dir / "game.bin").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644), dir / "game.bin");
        ASSERT_EQ(::ftruncate(image.descriptor(), kSize), 0);
        image.writeAt(0, start);
        image.writeAt(kSize / 2, middle);
    }
    struct stat st {};
    ASSERT_EQ(::stat((dir / "game.bin").c_str(), &st), 0);
    if (st.st_blocks * 512 > kSize / 2) {
        GTEST_SKIP() << "this file system keeps no holes";
    }
    // Data in a hole, in the image's data, and none at the end, which stays a hole.
    const Bytes patch = PatchBuilder().record(100, {1, 2, 3}).record(40 << 20, {4, 5, 6}).build();
    testing::writeBytes(dir / "fix.ppf", patch);
    NoProgress progress;
    applyToCopy(dir / "game.bin", dir / "fix.ppf", dir / "out.bin", progress);
    EXPECT_TRUE(testing::sameBytes(testing::readBytes(dir / "out.bin"),
                                   testing::applyPatch(testing::readBytes(dir / "game.bin"), patch)));
    ASSERT_EQ(::stat((dir / "out.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, kSize);
    EXPECT_LT(st.st_blocks * 512, std::int64_t{1} << 20);
}

TEST_F(InPlaceTest, AFailureBeforeTheUndoDataIsSavedSaysThatNothingChanged) {
    FaultInjector faults;
    // The first write of the run is the undo data's.
    faults.inject(Call::Pwrite, 0, Fault::Fail, ENOSPC);
    bool saved = false;
    try {
        InPlaceApply(m_dir / "game.bin", m_dir / "fix.ppf").apply(m_progress, [&] { saved = true; });
        FAIL() << "the run did not fail";
    } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("Nothing was changed."), std::string::npos) << e.what();
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(testing::readBytes(m_dir / "game.bin"), m_image);
    EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix.ppf", "game.bin"}));
}

// Undo data of the first layout, as earlier versions wrote it: still rolled back when its bytes check out, the
// count (which its checksum does not cover) held to its entries.
TEST_F(InPlaceTest, UndoDataOfTheFirstLayoutIsRolledBackWhenItChecksOut) {
    const auto v1 = [&](std::uint64_t count) {
        Bytes bytes = testing::toBytes("TOLVANE-UNDO-v1\n");
        const auto put = [&](std::uint64_t value, int size) {
            for (int i = 0; i < size; ++i) {
                bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
            }
        };
        put(m_image.size(), 8);
        put(File::openForReading(m_dir / "game.bin").id().inode, 8);
        put(0, 4);
        put(10, 8);
        put(200, 4);
        bytes.insert(bytes.end(), m_image.begin() + 10, m_image.begin() + 210);
        std::uint64_t sum = 0xCBF29CE484222325ULL;
        for (const std::uint8_t b : bytes) {
            sum = (sum ^ b) * 0x100000001B3ULL;
        }
        const Bytes marker = testing::toBytes("UNDO-END");
        bytes.insert(bytes.end(), marker.begin(), marker.end());
        put(count, 8);
        put(sum, 8);
        return bytes;
    };
    Bytes halfPatched = m_image;
    std::fill(halfPatched.begin() + 10, halfPatched.begin() + 100, 0xEE);
    for (const std::uint64_t count : {std::uint64_t{0}, std::uint64_t{2}}) {
        SCOPED_TRACE("count " + std::to_string(count));
        testing::writeBytes(m_dir / "game.bin", halfPatched);
        testing::writeBytes(journal(), v1(count));
        EXPECT_THROW(InPlaceApply(m_dir / "game.bin", m_dir / "fix.ppf").rollBackInterrupted(), EngineError);
        EXPECT_EQ(testing::readBytes(m_dir / "game.bin"), halfPatched);
        EXPECT_EQ(testing::readBytes(journal()), v1(count));
    }
    testing::writeBytes(journal(), v1(1));
    const auto rollback = InPlaceApply(m_dir / "game.bin", m_dir / "fix.ppf").rollBackInterrupted();
    ASSERT_TRUE(rollback.has_value());
    // Counted are the bytes that held something else: those the interrupted run had written.
    EXPECT_EQ(rollback->bytes,
              std::count_if(m_image.begin() + 10, m_image.begin() + 100, [](std::uint8_t b) { return b != 0xEE; }));
    EXPECT_EQ(testing::readBytes(m_dir / "game.bin"), m_image);
    EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix.ppf", "game.bin"}));
}

TEST_F(InPlaceTest, RefusalsChangeNothing) {
    EXPECT_THROW(InPlaceApply(m_dir / "fix.ppf", m_dir / "fix.ppf"), EngineError);
    EXPECT_THROW(applyToCopy(m_dir / "game.bin", m_dir / "fix.ppf", m_dir / "game.bin", m_progress), EngineError);
    EXPECT_THROW(applyToCopy(m_dir / "game.bin", m_dir / "fix.ppf", m_dir / "fix.ppf", m_progress), EngineError);
    testing::writeBytes(m_dir / "bad.ppf", PatchBuilder().record(1, {1}).record(-1, {2}).build());
    EXPECT_THROW(InPlaceApply(m_dir / "game.bin", m_dir / "bad.ppf").apply(m_progress), EngineError);
    EXPECT_EQ(testing::readBytes(m_dir / "game.bin"), m_image);
    EXPECT_EQ(testing::readBytes(m_dir / "fix.ppf"), m_patch);
    EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"bad.ppf", "fix.ppf", "game.bin"}));

    // A half-patched image (undo data beside it) is no source for a copy.
    testing::writeBytes(journal(), {1});
    EXPECT_THROW(applyToCopy(m_dir / "game.bin", m_dir / "fix.ppf", m_dir / "out.bin", m_progress), EngineError);
    EXPECT_FALSE(std::filesystem::exists(m_dir / "out.bin"));
}

// Patches that cannot be applied as asked, in the layouts beside PPF 2.0: refused in place and to a copy, and
// nothing written.
TEST(ApplyRefusals, ChangeNothing) {
    using std::numeric_limits;
    const Bytes data{1, 2, 3};
    const auto cut = [](Bytes bytes, std::size_t keep) {
        bytes.resize(keep);
        return bytes;
    };
    const auto lengthOfText = [](Bytes bytes, std::uint8_t low, std::uint8_t high) {
        bytes[bytes.size() - 2] = low;
        bytes[bytes.size() - 1] = high;
        return bytes;
    };
    const Bytes withUndo = PatchBuilder::ppf30(0, 0, 1).record(10, data).build();
    struct Case {
        const char* name;
        Bytes patch;
        ApplyBytes bytes;
        const char* message;
    };
    const Case cases[] = {
        {"UndoWithPpf10", PatchBuilder::ppf10().record(10, data).build(), ApplyBytes::Undo,
         "it is a PPF 1.0 patch, and only PPF 3.0 patches carry undo bytes. Nothing was changed."},
        {"UndoWithPpf20", PatchBuilder().record(10, data).build(), ApplyBytes::Undo, "it is a PPF 2.0 patch"},
        {"UndoWithoutUndoData", PatchBuilder::ppf30().record(10, data).build(), ApplyBytes::Undo,
         "its undo flag (header byte 58) is 0"},
        {"Ppf10HeaderCut", cut(PatchBuilder::ppf10().build(), 40), ApplyBytes::Patch,
         "shorter than the PPF 1.0 header of 56 bytes"},
        {"Ppf10DataCut", cut(PatchBuilder::ppf10().record(10, data).build(), 56 + 5 + 2), ApplyBytes::Patch,
         "has data that runs past"},
        {"Ppf30HeaderCut", cut(PatchBuilder::ppf30().record(10, data).build(), 59), ApplyBytes::Patch,
         "shorter than the PPF 3.0 header of 60 bytes"},
        {"Ppf30CheckBlockCut", cut(PatchBuilder::ppf30(0, 1, 0).record(10, data).build(), 600), ApplyBytes::Patch,
         "shorter than the PPF 3.0 header of 1084 bytes"},
        {"Ppf30UndoBytesCut", cut(withUndo, withUndo.size() - 1), ApplyBytes::Undo, "has data that runs past"},
        {"Ppf30TrailerTooLong", lengthOfText(PatchBuilder::ppf30().record(10, data).trailer("x").build(), 0xFF, 0xFF),
         ApplyBytes::Patch, "is more than the file holds after its header"},
        {"Ppf30NegativeTarget", PatchBuilder::ppf30().record(10, data).record(-1, data).build(), ApplyBytes::Patch,
         "with a negative target offset (-1)"},
        {"Ppf30LowestTarget", PatchBuilder::ppf30(0, 0, 1).record(numeric_limits<std::int64_t>::min(), data).build(),
         ApplyBytes::Undo, "with a negative target offset (-9223372036854775808)"},
        {"Ppf30DataPastTheLargestOffset",
         PatchBuilder::ppf30().record(10, data).record(numeric_limits<std::int64_t>::max() - 2, data).build(),
         ApplyBytes::Patch,
         "whose 3 bytes from target offset 9223372036854775805 run past the largest offset a file can have"},
        {"Ppf30AtTheLargestOffset",
         PatchBuilder::ppf30(0, 0, 1).record(numeric_limits<std::int64_t>::max(), {7}).build(), ApplyBytes::Undo,
         "whose 1 bytes from target offset 9223372036854775807 run past the largest offset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const Bytes image = testing::randomBytes(4096, 7);
        testing::writeBytes(dir / "game.bin", image);
        testing::writeBytes(dir / "fix.ppf", c.patch);
        NoProgress progress;
        const auto refused = [&](const auto& run) {
            try {
                run();
                ADD_FAILURE() << "not refused";
            } catch (const EngineError& e) {
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            }
        };
        refused([&] { InPlaceApply(dir / "game.bin", dir / "fix.ppf", c.bytes).apply(progress); });
        refused([&] { applyToCopy(dir / "game.bin", dir / "fix.ppf", dir / "out.bin", progress, c.bytes); });
        EXPECT_EQ(testing::readBytes(dir / "game.bin"), image);
        EXPECT_EQ(testing::readBytes(dir / "fix.ppf"), c.patch);
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"fix.ppf", "game.bin"}));
    }
}

TEST_F(InPlaceTest, ASecondApplyOnTheSameImageWaitsItsTurn) {
    InPlaceApply first(m_dir / "game.bin", m_dir / "fix.ppf");
    EXPECT_THROW(InPlaceApply(m_dir / "game.bin", m_dir / "fix.ppf"), EngineError);
}

// A file renamed over the image after the apply opened it, or the image removed, stops the check and the apply before
// they read a byte: the file at the path is left as it is, and no undo data is written.
TEST_F(InPlaceTest, AnImageReplacedAfterItWasOpenedStopsTheRun) {
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "removed" : "renamed over");
        testing::writeBytes(m_dir / "game.bin", m_image);
        InPlaceApply apply(m_dir / "game.bin", m_dir / "fix.ppf");
        const Bytes other = testing::randomBytes(m_image.size(), 22);
        if (removed) {
            std::filesystem::remove(m_dir / "game.bin");
        } else {
            testing::writeBytes(m_dir / "other.bin", other);
            std::filesystem::rename(m_dir / "other.bin", m_dir / "game.bin");
        }
        for (const bool checking : {true, false}) {
            try {
                if (checking) {
                    apply.check();
                } else {
                    apply.apply(m_progress);
                }
                ADD_FAILURE() << (checking ? "check" : "apply") << " went on";
            } catch (const EngineError& e) {
                const std::string image = "\"" + (m_dir / "game.bin").string() + "\"";
                const std::string said = removed ? "Cannot open " + image + ": No such file or directory."
                                                 : "The image " + image + " was replaced while being patched; stopped.";
                EXPECT_EQ(std::string(e.what()).rfind(said, 0), 0U) << e.what();
            }
        }
        EXPECT_FALSE(std::filesystem::exists(journal()));
        if (!removed) {
            EXPECT_EQ(testing::readBytes(m_dir / "game.bin"), other);
        }
    }
}

// The image as the caller opened it for reading and writing is the file patched, without opening the path again; a
// file renamed over the path since the caller opened it is refused before anything is written, and left as it is.
TEST_F(InPlaceTest, PatchesTheFileTheCallerOpenedForWritingOrRefusesOneRenamedOverIt) {
    for (const bool renamedOver : {false, true}) {
        SCOPED_TRACE(renamedOver ? "renamed over" : "as opened");
        testing::writeBytes(m_dir / "game.bin", m_image);
        const File opened = File::openForPatching(m_dir / "game.bin");
        ASSERT_TRUE(opened.writable());
        const Bytes other = testing::randomBytes(m_image.size(), 23);
        if (renamedOver) {
            testing::writeBytes(m_dir / "other.bin", other);
            std::filesystem::rename(m_dir / "other.bin", m_dir / "game.bin");
        }
        int opens = 0;
        const auto savedOpen = sysCalls().open;
        static int* s_opens = nullptr;
        static decltype(SysCalls::open) s_open = nullptr;
        s_opens = &opens;
        s_open = savedOpen;
        sysCalls().open = [](const char* path, int flags, mode_t mode) {
            if (std::filesystem::path(path).filename() == "game.bin") {
                ++*s_opens;
            }
            return s_open(path, flags, mode);
        };
        try {
            InPlaceApply apply(m_dir / "game.bin", m_dir / "fix.ppf", ApplyBytes::Patch, nullptr, &opened);
            EXPECT_TRUE(apply.check().fits());
            apply.apply(m_progress);
            EXPECT_FALSE(renamedOver) << "the apply went on";
            EXPECT_EQ(testing::readBytes(m_dir / "game.bin"), m_patched);
        } catch (const EngineError& e) {
            EXPECT_TRUE(renamedOver) << e.what();
            EXPECT_EQ(std::string(e.what()),
                      "The image \"" + (m_dir / "game.bin").string() + "\" was replaced while being patched; stopped.");
            EXPECT_EQ(testing::readBytes(m_dir / "game.bin"), other);
        }
        sysCalls().open = savedOpen;
        EXPECT_EQ(opens, 0);
        EXPECT_FALSE(std::filesystem::exists(journal()));
    }
}

// ---- What an in-place apply says about an image that changed under it, and the count of a rollback ------------

// What a run killed after its last write to the image leaves: the image patched, the undo data beside it.
void leaveAKilledRun(const std::filesystem::path& image, const std::filesystem::path& patchPath) {
    File writable(::open(image.c_str(), O_RDWR | O_CLOEXEC), image);
    ImageReader reader(File::openForReading(image));
    const File patch = File::openForReading(patchPath);
    const JournalTotals totals =
        writeJournal(journalPathFor(image), reader, writable.id(), patch, readPatch(patch).shape, ApplyBytes::Patch,
                     [](std::int64_t) { return true; });
    patchFromJournal(journalPathFor(image), totals.journal, writable, [](std::int64_t, std::int64_t) { return true; });
}

TEST_F(InPlaceTest, AnImageCutShortSinceIsSaidToBeCutShortAndLeftAlone) {
    leaveAKilledRun(m_dir / "game.bin", m_dir / "fix.ppf");
    const Bytes undoData = testing::readBytes(journal());
    ASSERT_EQ(::truncate((m_dir / "game.bin").c_str(), 5000), 0);
    try {
        InPlaceApply(m_dir / "game.bin", m_dir / "fix.ppf").rollBackInterrupted();
        ADD_FAILURE() << "a rollback onto an image cut short";
    } catch (const EngineError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("has 5000 bytes, fewer than the 100000 it had before the apply, so it was cut short"),
                  std::string::npos)
            << message;
        EXPECT_EQ(message.find("replaced"), std::string::npos) << message;
        EXPECT_TRUE(e.changedNothing());
    }
    EXPECT_EQ(testing::readBytes(m_dir / "game.bin").size(), 5000U);
    EXPECT_EQ(testing::readBytes(journal()), undoData);
}

// Records that write over each other many times: the rollback counts each byte it puts back once, so the count is
// that of the bytes the run changed, never more than the image has.
TEST(Rollback, CountsEachBytePutBackOnce) {
    testing::TempDir dir;
    const Bytes image = testing::randomBytes(1000, 4);
    PatchBuilder builder;
    for (std::uint32_t pass = 0; pass < 60; ++pass) {
        // Apart from each other, so that each lands in an entry of its own.
        builder.record(100, testing::randomBytes(100, pass)).record(700, testing::randomBytes(10, pass));
    }
    const Bytes patch = builder.build();
    const Bytes patched = testing::applyPatch(image, patch);
    testing::writeBytes(dir / "fix.ppf", patch);
    testing::writeBytes(dir / "game.bin", image);
    leaveAKilledRun(dir / "game.bin", dir / "fix.ppf");
    ASSERT_TRUE(testing::sameBytes(testing::readBytes(dir / "game.bin"), patched));
    std::int64_t changed = 0;
    for (std::size_t i = 0; i < image.size(); ++i) {
        changed += image[i] != patched[i] ? 1 : 0;
    }
    const auto rollback = InPlaceApply(dir / "game.bin", dir / "fix.ppf").rollBackInterrupted();
    ASSERT_TRUE(rollback.has_value());
    EXPECT_EQ(rollback->bytes, changed);
    EXPECT_FALSE(rollback->changedNothing());
    EXPECT_TRUE(testing::sameBytes(testing::readBytes(dir / "game.bin"), image));

    // Undo data whose run had not reached the image yet puts back nothing, and says so.
    {
        File writable(::open((dir / "game.bin").c_str(), O_RDWR | O_CLOEXEC), dir / "game.bin");
        ImageReader reader(File::openForReading(dir / "game.bin"));
        const File patchFile = File::openForReading(dir / "fix.ppf");
        writeJournal(journalPathFor(dir / "game.bin"), reader, writable.id(), patchFile, readPatch(patchFile).shape,
                     ApplyBytes::Patch, [](std::int64_t) { return true; });
    }
    const auto untouched = InPlaceApply(dir / "game.bin", dir / "fix.ppf").rollBackInterrupted();
    ASSERT_TRUE(untouched.has_value());
    EXPECT_TRUE(untouched->changedNothing());
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"fix.ppf", "game.bin"}));
}

// Root may open any file for writing; a read-only image is refused all the same, as every other output is.
TEST_F(InPlaceTest, AReadOnlyImageIsRefused) {
    ::chmod((m_dir / "game.bin").c_str(), 0444);
    try {
        InPlaceApply apply(m_dir / "game.bin", m_dir / "fix.ppf");
        apply.apply(m_progress);
        ADD_FAILURE() << "a read-only image was patched";
    } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("read-only"), std::string::npos) << e.what();
    }
    ::chmod((m_dir / "game.bin").c_str(), 0644);
    EXPECT_EQ(testing::readBytes(m_dir / "game.bin"), m_image);
    EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix.ppf", "game.bin"}));
}

// The engine names no option of the command line; the refusal to write a copy over its image says what it is.
TEST_F(InPlaceTest, ACopyOverItsImageIsRefusedByKind) {
    try {
        applyToCopy(m_dir / "game.bin", m_dir / "fix.ppf", m_dir / "game.bin", m_progress);
        ADD_FAILURE() << "a copy was written over its image";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), EngineError::Kind::OutputIsImage);
        // The folder's random name may itself hold "-o"; only the words around it count.
        std::string words = e.what();
        const std::string folder = m_dir.path().string();
        for (auto at = words.find(folder); at != std::string::npos; at = words.find(folder)) {
            words.erase(at, folder.size());
        }
        EXPECT_EQ(words.find("-o"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace tolvane::engine
