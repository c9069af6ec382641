// Applying a patch onto a CHD image: what the new image keeps of the old one, and that a run that fails or is
// stopped at any point leaves the image and its folder as they were.

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <set>

#include "engine/chd/ChdImage.h"
#include "engine/io/Error.h"
#include "engine/io/ProgressObserver.h"
#include "engine/io/StopRequest.h"
#include "engine/ppfops/ChdApply.h"
#include "support/ChdDiscs.h"
#include "support/FakeFreeSpace.h"
#include "support/FaultInjector.h"
#include "support/SameBytes.h"
#include "support/TestFiles.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;
using testing::Fill;

// Gives each test a fresh folder holding only disc.chd and fix.ppf, and keeps in memory what a run
// is measured against: the CHD's bytes, the raw BIN, the patch and the folder's listing. A test
// that lets a run succeed must put the files back before it calls expectAsBefore.
class ChdApplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        Bytes bin;
        // Frames 0 to 119 are Mode 1 data, 120 to 179 audio and 180 to 229 Mode 2, so a record's
        // target divided by 2352 tells which track it hits.
        const auto cue = testing::writeDisc(
            m_dir.path(),
            {{"MODE1/2352", 120, Fill::Mixed}, {"AUDIO", 60, Fill::Waveform}, {"MODE2/2352", 50, Fill::Repeated}}, bin);
        testing::runChdman({"createcd", "-i", cue.string(), "-o", (m_dir / "disc.chd").string()});
        // The source tracks go once the CHD is made, so that the listing taken below holds the
        // image and the patch alone.
        for (const std::string name : {"disc.cue", "track1.bin", "track2.bin", "track3.bin"}) {
            std::filesystem::remove(m_dir / name);
        }
        m_bin = bin;
        m_chd = testing::readBytes(m_dir / "disc.chd");
        // A few records, so that most hunks stay as they are; one in the audio track, one across two hunks.
        testing::PatchBuilder builder;
        // Byte 3000 lies in frame 1. The second record covers bytes 18806 to 18825 and so crosses
        // 18816, where frame 8 begins. Frame 150 is the audio one.
        builder.record(3000, Bytes(40, 1)).record(2352 * 8 - 10, Bytes(20, 2)).record(2352 * 150 + 7, Bytes(9, 3));
        builder.record(2352 * 100, testing::randomBytes(255, 4));
        m_patch = builder.build();
        testing::writeBytes(m_dir / "fix.ppf", m_patch);
        m_entries = m_dir.entries();
    }

    std::filesystem::path path(const std::string& name) const { return m_dir / name; }

    void expectAsBefore() const {
        EXPECT_TRUE(testing::sameBytes(testing::readBytes(path("disc.chd")), m_chd));
        EXPECT_EQ(m_dir.entries(), m_entries);
    }

    testing::TempDir m_dir;
    Bytes m_bin;
    Bytes m_chd;
    Bytes m_patch;
    std::vector<std::string> m_entries;
};

TEST_F(ChdApplyTest, UntouchedHunksAreCopiedAsStoredAndTouchedOnesAreNew) {
    NoProgress progress;
    applyToChd(path("disc.chd"), path("fix.ppf"), path("out.chd"), progress);
    chd::ChdImage before(File::openForReading(path("disc.chd")));
    chd::ChdImage after(File::openForReading(path("out.chd")));

    // Numbers of the hunks the four records reach, asked of the old image, since a record can
    // cover parts of more than one. The list repeats the targets and lengths given in SetUp and
    // must change with them.
    std::set<std::uint32_t> touched;
    for (const auto& [target, length] : std::vector<std::pair<std::int64_t, std::size_t>>{
             {3000, 40}, {2352 * 8 - 10, 20}, {2352 * 150 + 7, 9}, {2352 * 100, 255}}) {
        for (const auto& piece : before.places(target, length)) {
            touched.insert(piece.logical);
        }
    }
    ASSERT_EQ(after.map().size(), before.map().size());
    std::vector<std::uint8_t> was;
    std::vector<std::uint8_t> is;
    std::size_t copiedAsStored = 0;
    for (std::uint32_t hunk = 0; hunk < before.map().size(); ++hunk) {
        const chd::HunkEntry& old = before.map()[hunk];
        const chd::HunkEntry& now = after.map()[hunk];
        if (touched.contains(hunk)) {
            EXPECT_NE(now.crc, old.crc) << "hunk " << hunk;
            continue;
        }
        // A Copy entry's offset is the number of the hunk it repeats. While that hunk is
        // untouched, the entry can stay as it is.
        if (old.kind == chd::HunkEntry::Copy && !touched.contains(static_cast<std::uint32_t>(old.offset))) {
            EXPECT_EQ(now.kind, chd::HunkEntry::Copy) << "hunk " << hunk;
            EXPECT_EQ(now.offset, old.offset) << "hunk " << hunk;
            continue;
        }
        // A copy of a touched hunk can't go on pointing at it, because its own bytes did not
        // change. It must then hold the old source's stored bytes itself: if hunk 9 copied hunk 4
        // and 4 is patched, hunk 9 takes over 4's old bytes and kind.
        const std::uint32_t kept = old.kind == chd::HunkEntry::Copy ? static_cast<std::uint32_t>(old.offset) : hunk;
        before.readStored(kept, was);
        after.readStored(hunk, is);
        EXPECT_EQ(is, was) << "hunk " << hunk;
        EXPECT_EQ(now.kind, before.map()[kept].kind) << "hunk " << hunk;
        ++copiedAsStored;
    }
    // Guards the test itself: with few hunks reaching the stored comparison, the loop would pass
    // while proving little.
    EXPECT_GT(copiedAsStored, before.map().size() / 2);
    Bytes bytes(static_cast<std::size_t>(after.size()));
    const ImageSource::Request request{0, bytes.data(), bytes.size()};
    after.read({&request, 1});
    EXPECT_TRUE(testing::sameBytes(bytes, testing::applyPatch(m_bin, m_patch)));
}

TEST_F(ChdApplyTest, ARecordPastTheDiscsEndIsRefusedWritingNothing) {
    testing::PatchBuilder builder;
    // Two of the five bytes fall on the disc and three behind its end, which would need a longer
    // image.
    builder.record(static_cast<std::int64_t>(m_bin.size()) - 2, Bytes(5, 9));
    testing::writeBytes(path("fix.ppf"), builder.build());
    NoProgress progress;
    try {
        applyToChd(path("disc.chd"), path("fix.ppf"), path("disc.chd"), progress, ApplyBytes::Patch, true);
        ADD_FAILURE() << "a CHD was grown";
    } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("a CHD image cannot grow"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(testing::sameBytes(testing::readBytes(path("disc.chd")), m_chd));
}

// A new image needs about the room of the old one: with less free space than that in its folder, the apply is
// refused before a byte of it is written, in place and to a copy.
TEST_F(ChdApplyTest, ANewImageTheFolderHasNoRoomForIsRefusedBeforeItIsWritten) {
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "to a copy");
        const ScopedSysCalls restore;
        static int writes = 0;
        writes = 0;
        sysCalls().pwrite = [](int fd, const void* buf, size_t count, off_t offset) -> ssize_t {
            ++writes;
            return realSysCalls().pwrite(fd, buf, count, offset);
        };
        const testing::FakeFreeSpace room(static_cast<std::int64_t>(m_chd.size()) / 2);
        NoProgress progress;
        const auto output = inPlace ? path("disc.chd") : path("out.chd");
        try {
            applyToChd(path("disc.chd"), path("fix.ppf"), output, progress, ApplyBytes::Patch, inPlace);
            ADD_FAILURE() << "the apply wrote an image";
        } catch (const EngineError& error) {
            EXPECT_NE(std::string(error.what()).find("bytes free"), std::string::npos) << error.what();
        }
        EXPECT_EQ(writes, 0);
        expectAsBefore();
    }
}

// Every call of the file layer in a run, made to fail in turn (a full disk for writes and flushes, a failing
// disk for reads), in place and to a copy: the run fails saying so, and nothing is changed or left behind.
// Every hunk matches its CRC-16 and the header's SHA-1 its data SHA-1 and metadata, but the data SHA-1 is not
// that of the data: the new image would get SHA-1s that the old one did not earn.
TEST_F(ChdApplyTest, AnImageWhoseDataDoesNotMatchItsDataSha1IsRefusedWritingNothing) {
    Bytes damaged = m_chd;
    damaged[chd::ChdHeader::Offsets::rawSha1 + 4] ^= 0x01;
    std::vector<chd::ChdImage::Metadata> metadata;
    {
        const chd::ChdImage image(File::openForReading(path("disc.chd")));
        metadata = image.metadata();
    }
    chd::Sha1Digest raw{};
    std::copy_n(damaged.begin() + chd::ChdHeader::Offsets::rawSha1, raw.size(), raw.begin());
    const chd::Sha1Digest overall = chd::ChdImage::overallSha1(raw, metadata);
    std::copy(overall.begin(), overall.end(), damaged.begin() + chd::ChdHeader::Offsets::sha1);
    testing::writeBytes(path("disc.chd"), damaged);
    m_chd = damaged;

    NoProgress progress;
    try {
        applyToChd(path("disc.chd"), path("fix.ppf"), path("out.chd"), progress);
        ADD_FAILURE() << "the apply wrote an image";
    } catch (const EngineError& error) {
        EXPECT_NE(std::string(error.what()).find("disc.chd\" is damaged: its data does not match the data SHA-1"),
                  std::string::npos)
            << error.what();
    }
    expectAsBefore();
}

// Every call of the file layer in a run, made to fail in turn (a full disk for writes and flushes, a failing
// disk for reads), in place and to a copy: the run fails saying so, and nothing is changed or left behind.
TEST_F(ChdApplyTest, EachFailingCallLeavesTheImageAndItsFolderAsTheyWere) {
    for (const bool inPlace : {true, false}) {
        // `named` turns unnamed temporary files off, so both ways of building the output go
        // through the same faults.
        for (const bool named : {false, true}) {
            const std::filesystem::path output = inPlace ? path("disc.chd") : path("out.chd");
            FaultInjector injector;
            injector.withoutUnnamedFiles(named);
            {
                NoProgress progress;
                // A run without faults comes first: its trace lists the calls to fail one by one,
                // and its output is what a run that gets round a fault must equal.
                applyToChd(path("disc.chd"), path("fix.ppf"), output, progress, ApplyBytes::Patch, inPlace);
            }
            const std::vector<TracedCall> trace = injector.trace();
            const Bytes patched = testing::readBytes(output);
            // An in-place run has changed disc.chd and a copy run has made out.chd; both are
            // undone before the first fault. Removing a file that isn't there is no error.
            testing::writeBytes(path("disc.chd"), m_chd);
            std::filesystem::remove(path("out.chd"));
            int refused = 0;
            for (const TracedCall& point : trace) {
                const bool write = point.call == Call::Pwrite || point.call == Call::Fsync;
                if (!write && point.call != Call::Pread && point.call != Call::Open && point.call != Call::Rename &&
                    point.call != Call::Link) {
                    continue;
                }
                SCOPED_TRACE(std::string(callName(point.call)) + " #" + std::to_string(point.index) + " on " +
                             point.file.string() + (inPlace ? ", in place" : ", to a copy") +
                             (named ? ", named temporary files" : ""));
                injector.reset();
                injector.inject(point.call, point.index, Fault::Fail, write ? ENOSPC : EIO);
                std::string message;
                try {
                    NoProgress progress;
                    applyToChd(path("disc.chd"), path("fix.ppf"), output, progress, ApplyBytes::Patch, inPlace);
                } catch (const EngineError& e) {
                    message = e.what();
                }
                ASSERT_TRUE(injector.fired());
                refused += message.empty() ? 0 : 1;
                if (message.empty()) {
                    // A call the file layer gets round (an unnamed file it cannot make is made named): the run
                    // must then have done all of its job.
                    EXPECT_TRUE(testing::sameBytes(testing::readBytes(output), patched));
                    // Puts the folder back after a successful run, so that the check below looks
                    // for leftovers only.
                    testing::writeBytes(path("disc.chd"), m_chd);
                    std::filesystem::remove(path("out.chd"));
                }
                expectAsBefore();
                // Stops at the first broken point, since the following runs would start from a
                // damaged folder and bury the cause under more failures.
                if (HasFailure()) {
                    return;
                }
            }
            // Every hunk read and every write of the new image is one point.
            EXPECT_GT(refused, 40);
        }
    }
}

// Answers false, which asks the run to stop, at the report numbered `at`, counting from 0, and
// true at the others. With -1 no report matches and it merely counts.
class StopAt final : public ProgressObserver {
public:
    explicit StopAt(int at) : m_at(at) {}
    void started(std::int64_t /*maximum*/) override {}
    // The count goes on after the stop, so a run that overlooks the one false gets true again,
    // reaches its end and is caught by the failure after applyToChd.
    bool advanced(std::int64_t /*position*/) override { return m_calls++ != m_at; }
    int calls() const { return m_calls; }

private:
    int m_at;
    int m_calls = 0;
};

TEST_F(ChdApplyTest, AStopAtAnyProgressReportOrDuringTheFlushLeavesEverythingAsItWas) {
    StopAt counting(-1);
    applyToChd(path("disc.chd"), path("fix.ppf"), path("out.chd"), counting);
    std::filesystem::remove(path("out.chd"));
    const int reports = counting.calls();
    ASSERT_GT(reports, 10);
    for (const bool inPlace : {true, false}) {
        const std::filesystem::path output = inPlace ? path("disc.chd") : path("out.chd");
        for (int at = 0; at < reports; ++at) {
            SCOPED_TRACE("stopped at report " + std::to_string(at) + (inPlace ? ", in place" : ", to a copy"));
            StopAt stopping(at);
            try {
                applyToChd(path("disc.chd"), path("fix.ppf"), output, stopping, ApplyBytes::Patch, inPlace);
                ADD_FAILURE() << "the run was not stopped";
            } catch (const EngineError& e) {
                EXPECT_EQ(e.kind(), EngineError::Kind::Stopped) << e.what();
            }
            expectAsBefore();
        }
        // A stop signal while the new image is flushed to disk.
        FaultInjector injector;
        // The replaced call reports success, so nothing but the stop request can end the run.
        sysCalls().fsync = [](int /*fd*/) {
            requestStop(SIGTERM);
            return 0;
        };
        try {
            NoProgress progress;
            applyToChd(path("disc.chd"), path("fix.ppf"), output, progress, ApplyBytes::Patch, inPlace);
            ADD_FAILURE() << "the run was not stopped";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.kind(), EngineError::Kind::Stopped) << e.what();
        }
        // The request is not tied to one run; left standing, it would reach into the next round as
        // well.
        clearStopRequest();
        expectAsBefore();
    }
}

}  // namespace
}  // namespace tolvane::engine
