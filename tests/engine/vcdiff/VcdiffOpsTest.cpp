// What the VCDIFF room does besides decoding: apply's checks, check and verify's verdicts, the undo writer's
// refusals, stops and pieces, and how little of the original an undo compares.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/io/Error.h"
#include "engine/vcdiff/Vcdiff.h"
#include "support/RecordingProgress.h"
#include "support/SameBytes.h"
#include "support/TestFiles.h"
#include "support/VcdiffBuilder.h"
#include "support/VcdiffXdelta3.h"

namespace tolvane::testing {
namespace {

using engine::EngineError;
namespace vcdiff = engine::vcdiff;

Bytes withChanges(Bytes bytes, std::initializer_list<std::size_t> offsets) {
    for (const std::size_t at : offsets) {
        for (std::size_t i = 0; i < 100 && at + i < bytes.size(); ++i) {
            bytes[at + i] ^= 0xA5;
        }
    }
    return bytes;
}

class VcdiffOpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        TOLVANE_NEED_TOOL("xdelta3");
        original = randomBytes(600000, 21);
        patched = withChanges(original, {1000, 250000, 599950});
        writeBytes(dir / "original.bin", original);
        writeBytes(dir / "patched.bin", patched);
        const ProgramResult made =
            xdelta3Encode({"-W", "65536"}, dir / "original.bin", dir / "patched.bin", dir / "fix.vcdiff");
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }

    std::string errorOf(const std::function<void()>& run) {
        try {
            run();
        } catch (const EngineError& e) {
            return e.what();
        }
        return "";
    }

    TempDir dir;
    engine::NoProgress progress;
    Bytes original;
    Bytes patched;
};

TEST_F(VcdiffOpsTest, ApplyToTheWrongFileNamesTheWindowAndWritesNothingUnlessForced) {
    Bytes other = original;
    other[200000] ^= 1;  // inside the fourth window of 64 KiB
    writeBytes(dir / "other.bin", other);
    const std::string error =
        errorOf([&] { vcdiff::apply(dir / "fix.vcdiff", dir / "other.bin", dir / "out.bin", {}, progress); });
    EXPECT_NE(error.find("Window 4 "), std::string::npos) << error;
    EXPECT_NE(error.find("Nothing was written"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.bin"));

    vcdiff::ApplyOptions forced;
    forced.force = true;
    const vcdiff::ApplyResult result =
        vcdiff::apply(dir / "fix.vcdiff", dir / "other.bin", dir / "out.bin", forced, progress);
    EXPECT_EQ(result.checksumMismatches, (std::vector<std::int64_t>{4}));
    Bytes expected = patched;
    expected[200000] ^= 1;
    EXPECT_TRUE(sameBytes(readBytes(dir / "out.bin"), expected));
}

TEST_F(VcdiffOpsTest, ApplyInPlaceReplacesTheImageOnlyWhenComplete) {
    RecordingProgress recorder;
    vcdiff::apply(dir / "fix.vcdiff", dir / "original.bin", dir / "original.bin", {}, recorder);
    EXPECT_TRUE(sameBytes(readBytes(dir / "original.bin"), patched));
    EXPECT_EQ(recorder.values.back(), recorder.maximum);

    // Stopped half way: the image is as it was.
    writeBytes(dir / "original.bin", original);
    RecordingProgress stopping;
    stopping.stopAfter = 3;
    const std::string error =
        errorOf([&] { vcdiff::apply(dir / "fix.vcdiff", dir / "original.bin", dir / "original.bin", {}, stopping); });
    EXPECT_NE(error.find("stopped"), std::string::npos) << error;
    EXPECT_TRUE(sameBytes(readBytes(dir / "original.bin"), original));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"fix.vcdiff", "original.bin", "patched.bin"}));
}

TEST_F(VcdiffOpsTest, CheckTellsUnpatchedPatchedAndNeither) {
    EXPECT_EQ(vcdiff::check(dir / "fix.vcdiff", dir / "original.bin", progress).state, vcdiff::ImageState::Unpatched);
    EXPECT_EQ(vcdiff::check(dir / "fix.vcdiff", dir / "patched.bin", progress).state, vcdiff::ImageState::Patched);
    // A byte that the patch copies is wrong: the fifth window (64 KiB each) gives another checksum either way.
    Bytes other = patched;
    other[300000] ^= 1;
    writeBytes(dir / "other.bin", other);
    const vcdiff::CheckResult neither = vcdiff::check(dir / "fix.vcdiff", dir / "other.bin", progress);
    EXPECT_EQ(neither.state, vcdiff::ImageState::Neither);
    ASSERT_EQ(neither.explanation.size(), 2u);
    EXPECT_NE(neither.explanation[0].find("window 5's Adler-32 differs"), std::string::npos) << neither.explanation[0];
    EXPECT_NE(neither.explanation[1].find("window 5"), std::string::npos) << neither.explanation[1];

    // Where the patch writes, the bytes the image holds do not matter: the patched file itself, or the original
    // with its changes half made, is a file the patch applies to.
    Bytes half = original;
    std::copy(patched.begin(), patched.begin() + 2000, half.begin());
    writeBytes(dir / "half.bin", half);
    EXPECT_EQ(vcdiff::check(dir / "fix.vcdiff", dir / "half.bin", progress).state, vcdiff::ImageState::Unpatched);
}

TEST_F(VcdiffOpsTest, VerifyPassesTheUndoAndCatchesASpoiledOne) {
    vcdiff::writeUndo(dir / "fix.vcdiff", dir / "original.bin", dir / "undo.vcdiff", {}, progress);
    EXPECT_TRUE(vcdiff::verifyUndo(dir / "fix.vcdiff", dir / "undo.vcdiff", dir / "original.bin", progress).undoes);

    // An undo made for another original gives that one back, not this.
    Bytes other = original;
    other[1050] ^= 0x10;  // inside the first change, where the undo holds literal bytes
    writeBytes(dir / "other.bin", other);
    vcdiff::writeUndo(dir / "fix.vcdiff", dir / "other.bin", dir / "other-undo.vcdiff", {}, progress);
    const vcdiff::VerifyResult wrong =
        vcdiff::verifyUndo(dir / "fix.vcdiff", dir / "other-undo.vcdiff", dir / "original.bin", progress);
    EXPECT_FALSE(wrong.undoes);
    EXPECT_NE(wrong.difference.find("1050"), std::string::npos) << wrong.difference;
    // Nothing of the scratch copy of the patched file is left.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"fix.vcdiff", "original.bin", "other-undo.vcdiff", "other.bin",
                                                       "patched.bin", "undo.vcdiff"}));
}

TEST_F(VcdiffOpsTest, TheUndoComparesOnlyWhereThePatchChangedBytes) {
    std::vector<vcdiff::UndoPiece> pieces;
    vcdiff::UndoOptions options;
    options.piece = [&](const vcdiff::UndoPiece& piece) { pieces.push_back(piece); };
    const vcdiff::UndoResult result =
        vcdiff::writeUndo(dir / "fix.vcdiff", dir / "original.bin", dir / "undo.vcdiff", options, progress);
    // Changes of 100, 100 and 50 bytes: only what the patch adds is compared with the original, the rest is proven
    // to agree by the patch's copies from the same offsets, and read only to hold the windows to their Adler-32s.
    EXPECT_LT(result.readBytes, 2000);
    EXPECT_EQ(result.readBytes + result.checkedBytes, static_cast<std::int64_t>(original.size()));
    EXPECT_EQ(result.literalBytes, 250);
    EXPECT_EQ(result.copiedBytes + result.literalBytes, static_cast<std::int64_t>(original.size()));

    // The pieces tile the original, and the literal ones are the changes.
    std::int64_t at = 0;
    std::vector<std::int64_t> literal;
    for (const vcdiff::UndoPiece& p : pieces) {
        EXPECT_EQ(p.offset, at);
        at += p.length;
        if (!p.copied) {
            literal.push_back(p.offset);
        }
    }
    EXPECT_EQ(at, static_cast<std::int64_t>(original.size()));
    EXPECT_EQ(literal, (std::vector<std::int64_t>{1000, 250000, 599950}));

    const ProgramResult undone = xdelta3Decode(dir / "patched.bin", dir / "undo.vcdiff", dir / "restored.bin");
    ASSERT_EQ(undone.exitCode, 0) << undone.err;
    EXPECT_TRUE(sameBytes(readBytes(dir / "restored.bin"), original));
}

// Bytes the patch moved (an insertion shifts the rest) are copied back from where the patch put them, not carried:
// the patch's copies prove where they are.
TEST_F(VcdiffOpsTest, BytesThePatchMovedAreCopiedBackFromWhereTheyWent) {
    Bytes shifted = original;
    const Bytes inserted = toBytes("ten bytes!");
    shifted.insert(shifted.begin() + 1000, inserted.begin(), inserted.end());
    writeBytes(dir / "shifted.bin", shifted);
    const ProgramResult made =
        xdelta3Encode({"-W", "65536"}, dir / "original.bin", dir / "shifted.bin", dir / "shift.vcdiff");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const vcdiff::UndoResult result =
        vcdiff::writeUndo(dir / "shift.vcdiff", dir / "original.bin", dir / "undo.vcdiff", {}, progress);
    // Each of the ten windows carries at most the few bytes that its own output does not hold.
    EXPECT_LT(result.literalBytes, 10 * 64);
    EXPECT_LT(std::filesystem::file_size(dir / "undo.vcdiff"), 2000u);
    const ProgramResult undone = xdelta3Decode(dir / "shifted.bin", dir / "undo.vcdiff", dir / "restored.bin");
    ASSERT_EQ(undone.exitCode, 0) << undone.err;
    EXPECT_TRUE(sameBytes(readBytes(dir / "restored.bin"), original));
}

TEST_F(VcdiffOpsTest, ReverseRefusesToWriteOverItsInputs) {
    for (const char* name : {"fix.vcdiff", "original.bin"}) {
        const Bytes before = readBytes(dir / name);
        const std::string error =
            errorOf([&] { vcdiff::writeUndo(dir / "fix.vcdiff", dir / "original.bin", dir / name, {}, progress); });
        EXPECT_NE(error.find("Refusing"), std::string::npos) << error;
        EXPECT_EQ(readBytes(dir / name), before);
    }
}

TEST_F(VcdiffOpsTest, AStoppedReverseLeavesTheOldUndoAsItWas) {
    writeBytes(dir / "undo.vcdiff", toBytes("an older undo"));
    RecordingProgress stopping;
    stopping.stopAfter = 2;
    const std::string error = errorOf(
        [&] { vcdiff::writeUndo(dir / "fix.vcdiff", dir / "original.bin", dir / "undo.vcdiff", {}, stopping); });
    EXPECT_NE(error.find("stopped; nothing was written"), std::string::npos) << error;
    EXPECT_EQ(readBytes(dir / "undo.vcdiff"), toBytes("an older undo"));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"fix.vcdiff", "original.bin", "patched.bin", "undo.vcdiff"}));
}

TEST_F(VcdiffOpsTest, InfoCountsWindowsAndActions) {
    const vcdiff::PatchInfo info = vcdiff::describe(dir / "fix.vcdiff", progress);
    EXPECT_EQ(info.targetSize, static_cast<std::int64_t>(patched.size()));
    EXPECT_EQ(info.windows, 10);  // 600,000 bytes in windows of 64 KiB
    EXPECT_EQ(info.windowsWithChecksum, 10);
    EXPECT_EQ(info.secondary, "LZMA");
    EXPECT_EQ(info.targetName, "patched.bin");
    EXPECT_EQ(info.sourceName, "original.bin");
    EXPECT_GE(info.adds + info.runs, 3);
    EXPECT_EQ(info.addBytes + info.runBytes + info.copyBytes, static_cast<std::int64_t>(patched.size()));
}

// A window of the patch's own that spans the same offsets in both files but is longer than xdelta3 reads back:
// the undo cuts it into windows of 8 MiB, their checksums read from the original.
TEST(VcdiffLargeWindow, BecomesSeveralUndoWindows) {
    TOLVANE_NEED_TOOL("xdelta3");
    TempDir dir;
    engine::NoProgress progress;
    const std::size_t size = 20u << 20;
    const Bytes original = randomBytes(size, 5);
    Bytes patched = original;
    const Bytes added = toBytes("twelve bytes");
    std::copy(added.begin(), added.end(), patched.begin() + (9u << 20));
    VcdiffPatch patch;
    VcdiffWindow w;
    w.segmentLength = size;
    w.targetLength = size;
    w.inst = {kCopySelf};
    putVcdiffNumber(w.inst, 9u << 20);
    w.inst.insert(w.inst.end(), {kAddSized, 12, kCopySelf});
    putVcdiffNumber(w.inst, size - (9u << 20) - 12);
    putVcdiffNumber(w.addr, 0);
    putVcdiffNumber(w.addr, (9u << 20) + 12);
    w.data = added;
    w.checksumOf(patched);
    patch.windows.push_back(w);
    writeBytes(dir / "original.bin", original);
    writeBytes(dir / "patched.bin", patched);
    writeBytes(dir / "big.vcdiff", patch.build());

    const vcdiff::UndoResult result =
        vcdiff::writeUndo(dir / "big.vcdiff", dir / "original.bin", dir / "undo.vcdiff", {}, progress);
    EXPECT_EQ(result.windows, 3);
    const ProgramResult undone = xdelta3Decode(dir / "patched.bin", dir / "undo.vcdiff", dir / "restored.bin");
    ASSERT_EQ(undone.exitCode, 0) << undone.err;
    EXPECT_TRUE(sameBytes(readBytes(dir / "restored.bin"), original));
}

// Copies from earlier output (VCD_TARGET) are read back from the file being written; xdelta3 writes none, and an
// undo cannot be made for them.
TEST(VcdiffTargetWindows, ApplyReadsBackTheOutputAndReverseRefuses) {
    TempDir dir;
    engine::NoProgress progress;
    const Bytes first = toBytes("0123456789abcdef");
    VcdiffPatch patch;
    VcdiffWindow one;
    one.indicator = 0x04;
    one.targetLength = 16;
    one.data = first;
    one.inst = {kAddSized, 16};
    one.checksumOf(first);
    VcdiffWindow two;
    two.indicator = 0x06;  // a segment of the output, and a checksum
    two.segmentLength = 8;
    two.segmentPosition = 4;
    two.targetLength = 8;
    two.inst = {kCopySelf, 8};
    two.addr = {0};
    two.checksumOf(toBytes("456789ab"));
    patch.windows = {one, two};
    writeBytes(dir / "t.vcdiff", patch.build());
    writeBytes(dir / "source.bin", {});
    vcdiff::apply(dir / "t.vcdiff", dir / "source.bin", dir / "out.bin", {}, progress);
    EXPECT_EQ(readBytes(dir / "out.bin"), toBytes("0123456789abcdef456789ab"));

    try {
        vcdiff::writeUndo(dir / "t.vcdiff", dir / "source.bin", dir / "undo.vcdiff", {}, progress);
        ADD_FAILURE() << "no error";
    } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("window 2"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("VCD_TARGET"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "undo.vcdiff"));
}

}  // namespace
}  // namespace tolvane::testing
