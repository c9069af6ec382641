// Patches laid out by hand, byte by byte, from the format descriptions: the reference applier and the engine's
// apply both make the bytes written here, and the engine's undo patch is the one written here. Only the CRC-32s
// are computed.

#include <gtest/gtest.h>

#include "engine/bps/BpsOps.h"
#include "engine/ips/IpsOps.h"
#include "engine/ups/UpsOps.h"
#include "support/ReferencePatches.h"
#include "support/TestFiles.h"
#include "support/UndoRun.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;

const Bytes kImage{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};

// The three CRC-32s of UPS and BPS: the source's, the target's, then the patch's up to there.
Bytes withCrcs(Bytes body, const Bytes& source, const Bytes& target) {
    for (const std::uint32_t crc : {testing::referenceCrc32(source), testing::referenceCrc32(target)}) {
        for (int i = 0; i < 4; ++i) {
            body.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
        }
    }
    const std::uint32_t own = testing::referenceCrc32(body);
    for (int i = 0; i < 4; ++i) {
        body.push_back(static_cast<std::uint8_t>(own >> (8 * i)));
    }
    return body;
}

class DeltaFixture : public ::testing::Test {
protected:
    void SetUp() override { testing::writeBytes(m_dir / "game.bin", kImage); }

    // Writes the patch, applies it with the engine to a copy, and writes the undo; the copy's bytes.
    Bytes applyAndUndo(const char* name, const Bytes& patch, const testing::UndoWriterFn& undo,
                       ApplyResult (*apply)(const ApplyOptions&, ProgressObserver&)) {
        testing::writeBytes(m_dir / name, patch);
        NoProgress progress;
        apply({m_dir / "game.bin", m_dir / name, m_dir / "patched.bin", false}, progress);
        testing::runUndo(undo, m_dir / name, m_dir / "game.bin", m_dir / "undo");
        return testing::readBytes(m_dir / "patched.bin");
    }

    testing::TempDir m_dir;
};

TEST_F(DeltaFixture, Ips) {
    // A record of one byte at 2, a run of three 0xBB at 5, then one byte past the end at 9 (a gap at 8).
    const Bytes patch{'P', 'A', 'T', 'C', 'H',  0, 0, 2, 0, 1, 0xAA, 0,   0,   5,
                      0,   0,   0,   3,   0xBB, 0, 0, 9, 0, 1, 0xCC, 'E', 'O', 'F'};
    const Bytes patched{0x00, 0x01, 0xAA, 0x03, 0x04, 0xBB, 0xBB, 0xBB, 0x00, 0xCC};
    EXPECT_EQ(testing::applyIpsReference(patch, kImage), patched);
    EXPECT_EQ(applyAndUndo("hack.ips", patch, writeIpsUndo, applyIps), patched);
    // The original's bytes in the records' order: 02; 05 06 07 (not one byte repeated); nothing at 9, past the
    // original; then the truncation back to 8 bytes.
    const Bytes undo{'P', 'A', 'T', 'C',  'H',  0,    0,   2,   0,   1, 0x02, 0, 0,
                     5,   0,   3,   0x05, 0x06, 0x07, 'E', 'O', 'F', 0, 0,    8};
    EXPECT_EQ(testing::readBytes(m_dir / "undo"), undo);
}

TEST_F(DeltaFixture, Ups) {
    // Sizes 8 and 9 (0x88, 0x89); a hunk after a skip of 2: XOR 0xAA, then its closing 0; a hunk after a skip of
    // 4 (bytes 4..7 kept, then byte 8 past the source): XOR 0x5A, closing 0.
    const Bytes patched{0x00, 0x01, 0xA8, 0x03, 0x04, 0x05, 0x06, 0x07, 0x5A};
    const Bytes patch = withCrcs({'U', 'P', 'S', '1', 0x88, 0x89, 0x82, 0xAA, 0x00, 0x84, 0x5A, 0x00}, kImage, patched);
    EXPECT_EQ(testing::applyUpsReference(patch, kImage), patched);
    EXPECT_EQ(applyAndUndo("hack.ups", patch, writeUpsUndo, applyUps), patched);
    // The same hunks, the sizes and the file CRCs swapped.
    const Bytes undo = withCrcs({'U', 'P', 'S', '1', 0x89, 0x88, 0x82, 0xAA, 0x00, 0x84, 0x5A, 0x00}, patched, kImage);
    EXPECT_EQ(testing::readBytes(m_dir / "undo"), undo);
}

TEST_F(DeltaFixture, Bps) {
    // Sizes 8 and 8, no metadata; SourceRead 2 (0x84), TargetRead 1 (0x81) of 0xAA, SourceCopy 5 (0x92) from the
    // source cursor moved forward by 3 (0x86).
    const Bytes patched{0x00, 0x01, 0xAA, 0x03, 0x04, 0x05, 0x06, 0x07};
    const Bytes patch = withCrcs({'B', 'P', 'S', '1', 0x88, 0x88, 0x80, 0x84, 0x81, 0xAA, 0x92, 0x86}, kImage, patched);
    EXPECT_EQ(testing::applyBpsReference(patch, kImage), patched);
    EXPECT_EQ(applyAndUndo("hack.bps", patch, writeBpsUndo, applyBps), patched);
    // SourceRead 2 where the two agree, TargetRead 1 of the original's 0x02, SourceRead 5 (0x90).
    const Bytes undo = withCrcs({'B', 'P', 'S', '1', 0x88, 0x88, 0x80, 0x84, 0x81, 0x02, 0x90}, patched, kImage);
    EXPECT_EQ(testing::readBytes(m_dir / "undo"), undo);
}

}  // namespace
}  // namespace tolvane::engine
