// apply --fix-edc in place: the code bytes it makes again are undo data like the patch's own, so each failing
// system call, and a run killed after it patched the image, leaves an image that rolls back to what it was.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>

#include "engine/cd/Sector.h"
#include "engine/io/Error.h"
#include "engine/io/ImageReader.h"
#include "engine/io/ProgressObserver.h"
#include "engine/ops/ApplyJournal.h"
#include "engine/ops/SectorCheck.h"
#include "engine/ops/SectorCodes.h"
#include "engine/ppfops/Apply.h"
#include "support/FaultInjector.h"
#include "support/SameBytes.h"
#include "support/SlowCdCodes.h"
#include "support/TestFiles.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;

// Applies a patch in place to a 60-sector CD image with the sector codes made again, and checks
// that the image can be brought back from a run that broke off. The fixture builds the image and
// the patch and keeps the original bytes for comparison. One test records the system calls of a
// clean run, then repeats the run once for each of them with that call failing. The other writes
// the journal and patches from it by hand, leaves the journal in place as a killed run would, and
// rolls back.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class FixEdcFaults : public ::testing::Test {
protected:
    void SetUp() override {
        // Mode 1 sectors, one with wrong codes; records into many sectors, one into a sector's codes, so that the
        // undo data holds entries that overlap.
        std::vector<testing::cd::Sector> sectors;
        // Eight sectors are built in full; the other 52 are copies of them with a new address.
        for (std::int64_t i = 0; i < 8; ++i) {
            sectors.push_back(testing::cd::buildSector(testing::cd::Layout::Mode1, i, static_cast<std::uint32_t>(i)));
        }
        for (std::int64_t i = 8; i < 60; ++i) {
            testing::cd::Sector sector = sectors[static_cast<std::size_t>(i % 8)];
            const cd::Msf msf = cd::msfOfSector(i);
            // Bytes 12 to 14 hold the sector's address in binary-coded decimal: 47 becomes 4 << 4
            // | 7, which is 0x47.
            sector[12] = static_cast<std::uint8_t>((msf.minute / 10) << 4 | (msf.minute % 10));
            sector[13] = static_cast<std::uint8_t>((msf.second / 10) << 4 | (msf.second % 10));
            sector[14] = static_cast<std::uint8_t>((msf.frame / 10) << 4 | (msf.frame % 10));
            // The codes cover the address bytes, so the copied codes no longer match once the
            // address has changed.
            cd::recompute(sector);
            sectors.push_back(sector);
        }
        // Flipped after the copies were made, so sectors 13, 21 and so on keep right codes. Sector
        // 5 gets no record, so its codes must still be wrong after a run.
        sectors[5][900] ^= 1;
        m_image = testing::cd::joinSectors(sectors);
        testing::PatchBuilder builder;
        for (std::int64_t i = 0; i < 60; i += 3) {
            // Bytes 200 to 454 of a Mode 1 sector are user data, so each of these records makes
            // the sector's codes out of date.
            builder.record(i * 2352 + 200, testing::randomBytes(255, static_cast<std::uint32_t>(i)));
        }
        // In Mode 1 the error-correction bytes run from 2076 to 2351, so this record lands on
        // codes and not on data. Making sector 7's codes again writes over the same bytes, which
        // gives the overlapping undo entries.
        builder.record(7 * 2352 + 2100, testing::randomBytes(40, 1));
        testing::writeBytes(m_dir / "fix.ppf", builder.build());
        testing::writeBytes(image(), m_image);
    }

    std::filesystem::path image() const { return m_dir / "game.bin"; }
    std::filesystem::path journal() const { return journalPathFor(image()); }

    ApplySummary applyFixing(const std::function<void()>& saved = {}) {
        InPlaceApply apply(image(), m_dir / "fix.ppf");
        NoProgress progress;
        return apply.apply(progress, saved, true);
    }

    testing::TempDir m_dir;
    Bytes m_image;
};

TEST_F(FixEdcFaults, EachFailingCallLeavesTheImageAsItWasOrFixed) {
    std::vector<TracedCall> calls;
    {
        FaultInjector tracer;
        const ApplySummary summary = applyFixing();
        calls = tracer.trace();
        // The 20 records at multiples of 3 and the one in sector 7 touch 21 different sectors.
        EXPECT_EQ(summary.codesRecomputed, 21);  // sectors 0, 3, .. 57 and 7; 5 is not written into
        EXPECT_EQ(summary.codesLeftAsFound, 0);
    }
    const Bytes fixed = testing::readBytes(image());
    {
        ImageReader reader(File::openForReading(image()));
        // Only sector 5 may fail; this makes the result fit to serve as the reference for the runs
        // below.
        ASSERT_EQ(scanSectors(reader).failing, 1);
    }
    for (const TracedCall& call : calls) {
        SCOPED_TRACE(std::string(callName(call.call)) + " #" + std::to_string(call.index) + " on " +
                     call.file.string());
        // Each round starts from the original image, whatever the round before left.
        testing::writeBytes(image(), m_image);
        bool saved = false;
        std::string message;
        {
            // Scoped to the run alone, so the checks and the rollback below work with no fault
            // injected.
            FaultInjector faults;
            faults.inject(call.call, call.index, Fault::Fail, EIO);
            try {
                applyFixing([&] { saved = true; });
            } catch (const EngineError& e) {
                message = e.what();
            }
        }
        // No error means that the run got past the failed call, and then the image must be
        // completely fixed, not partly.
        if (message.empty()) {
            EXPECT_TRUE(testing::sameBytes(testing::readBytes(image()), fixed));
            continue;
        }
        // Before the callback has run, or when the message says so, the image must already hold
        // its original bytes without a further rollback.
        if (!saved || contains(message, "rolled back") || contains(message, "Nothing was changed.")) {
            EXPECT_TRUE(testing::sameBytes(testing::readBytes(image()), m_image)) << message;
            continue;
        }
        // In the remaining case the image may be half patched, so the journal must still be there
        // for a new object to roll back from.
        EXPECT_TRUE(std::filesystem::exists(journal())) << message;
        InPlaceApply(image(), m_dir / "fix.ppf").rollBackInterrupted();
        EXPECT_TRUE(testing::sameBytes(testing::readBytes(image()), m_image)) << message;
    }
}

TEST_F(FixEdcFaults, ARunKilledAfterItPatchedRollsBackCodesAndAll) {
    {
        // What a run killed after its last write leaves: the undo data with the codes, the image fixed.
        File writable(::open(image().c_str(), O_RDWR | O_CLOEXEC), image());
        ImageReader reader(File::openForReading(image()));
        const File patch = File::openForReading(m_dir / "fix.ppf");
        const PatchShape shape = readPatch(patch).shape;
        SectorCodes codes(reader, false);
        const JournalTotals totals = writeJournal(
            journal(), reader, writable.id(), patch, shape, ApplyBytes::Patch, [](std::int64_t) { return true; },
            [&](const WalkBatch& batch) { codes.seen(batch); },
            [&](const auto& write) {
                // The code fixes go into the same journal after the patch's own entries, because
                // they depend on the batches handed to seen() during the walk. finish() comes
                // before the fixes are listed.
                codes.finish();
                codes.forEachFix(write);
            });
        // The image is written only now, from a complete journal, and the journal is then left on
        // disk.
        patchFromJournal(journal(), totals.journal, writable, [](std::int64_t, std::int64_t) { return true; });
    }
    {
        ImageReader reader(File::openForReading(image()));
        // Sector 5 alone fails. Had the patch's data gone in without the new codes, the sectors it
        // wrote into would fail as well.
        ASSERT_EQ(scanSectors(reader).failing, 1);
    }
    const auto rollback = InPlaceApply(image(), m_dir / "fix.ppf").rollBackInterrupted();
    // An empty result would mean that no interrupted run was found, and the comparison below would
    // then say nothing about the rollback.
    ASSERT_TRUE(rollback.has_value());
    EXPECT_TRUE(testing::sameBytes(testing::readBytes(image()), m_image));
    EXPECT_FALSE(std::filesystem::exists(journal()));
}

}  // namespace
}  // namespace tolvane::engine
