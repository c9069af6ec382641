/*
 * Fills a temporary folder with an image and patches built in code, then runs one command case
 * against it. Google Test makes a new fixture for each case, so SetUp rebuilds the folder and no
 * case sees what another wrote. Each patched image is computed from the bytes of a patch in the
 * folder, so the two agree.
 */
#include "cli/CommandContract.h"

#include "engine/ppfops/Reverse.h"
#include "support/ReverseJob.h"

namespace tolvane::cli {

using testing::Bytes;
using testing::PatchBuilder;

void CommandContract::SetUp() {
    const auto put = [this](const std::string& name, const Bytes& bytes) { testing::writeBytes(m_dir / name, bytes); };
    const Bytes image = testing::randomBytes(kImageSize, 31);
    // The check block is 1024 bytes from 0x9320 (37664) of the unpatched image. The records end
    // below 0x4100, so patching leaves it unchanged.
    Bytes block(image.begin() + 0x9320, image.begin() + 0x9320 + 1024);
    PatchBuilder patch;
    patch.imageSize(kImageSize).checkBlock(block).record(0x100, {1, 2, 3}).record(0x200, {});
    patch.record(0x4000, testing::randomBytes(255, 5)).trailer("test patch");
    put("game.bin", image);
    put("fix.ppf", patch.build());
    put("patched.bin", testing::applyPatch(image, patch.build()));
    put("other.bin", testing::randomBytes(kImageSize, 32));
    put("other-patched.bin", testing::applyPatch(testing::randomBytes(kImageSize, 32), patch.build()));
    // 40000 bytes still cover the check block, which ends at 38688, and every record: only the
    // length differs from game.bin.
    put("short.bin", Bytes(image.begin(), image.begin() + 40000));
    // PPF 1.0 and 3.0 patches for the same image.
    PatchBuilder one = PatchBuilder::ppf10();
    one.record(0x100, {1, 2, 3}).record(0x200, {}).record(0x4000, testing::randomBytes(255, 5));
    const Bytes oneBytes = one.build();
    put("one.ppf", oneBytes);
    put("one-cut.ppf", Bytes(oneBytes.begin(), oneBytes.begin() + 30));
    PatchBuilder three = PatchBuilder::ppf30(1, 1, 1);
    three.checkBlock(Bytes(image.begin() + 0x80A0, image.begin() + 0x80A0 + 1024));
    three.record(0x100, {1, 2, 3}, Bytes(image.begin() + 0x100, image.begin() + 0x103));
    three.record(0x4000, testing::randomBytes(255, 5), Bytes(image.begin() + 0x4000, image.begin() + 0x40FF));
    three.trailer("test patch");
    const Bytes threeBytes = three.build();
    put("three.ppf", threeBytes);
    put("three-cut.ppf", Bytes(threeBytes.begin(), threeBytes.begin() + 700));
    put("three-patched.bin", testing::applyPatch(image, threeBytes));
    // PPF 3.0 with undo data as a patch maker writes it: the image's bytes before patching, zeros past its end.
    const auto undoAt = [&](std::size_t at, std::size_t count) {
        Bytes undo(count, 0);
        // Past the image's end the zeros stay: undoAt(65534, 4) gives two image bytes, then two
        // zeros.
        for (std::size_t i = 0; i < count && at + i < image.size(); ++i) {
            undo[i] = image[at + i];
        }
        return undo;
    };
    PatchBuilder undo = PatchBuilder::ppf30(0, 1, 1);
    undo.checkBlock(block).record(0x100, {1, 2, 3}, undoAt(0x100, 3)).record(0x200, {});
    undo.record(0x4000, testing::randomBytes(255, 5), undoAt(0x4000, 255)).trailer("test patch");
    put("undo.ppf", undo.build());
    put("undo-patched.bin", testing::applyPatch(image, undo.build()));
    put("no-undo.ppf", PatchBuilder::ppf30().record(0x100, {1, 2, 3}).build());
    PatchBuilder grow = PatchBuilder::ppf30(0, 0, 1);
    grow.record(kImageSize - 2, {9, 9, 9, 9}, undoAt(kImageSize - 2, 4));
    put("grow.ppf", grow.build());
    put("grow-patched.bin", testing::applyPatch(image, grow.build()));
    // grow.ppf writes four bytes from 65534, so its patched image ends at 65538. This is the
    // original padded with zeros to that length, as the undo bytes have it.
    Bytes grownOriginal = image;
    grownOriginal.resize(kImageSize + 2, 0);
    put("grown-original.bin", grownOriginal);
    engine::NoProgress progress;
    // Reads fix.ppf and game.bin from the folder, so both must be written before this.
    testing::reverseAsPpf20({m_dir / "fix.ppf", m_dir / "game.bin", m_dir / "fix-rev.ppf", std::nullopt}, progress);
}

TEST_P(CommandContract, ExitCodeOutputsAndFiles) {
    testing::checkCliCase(GetParam(), m_dir.path());
}

}  // namespace tolvane::cli
