/*
 * Splits a fuzz input into an image and a patch, runs the engine's describe, apply, undo and
 * verify on them, and compares the results with separate reference appliers. The pieces go through
 * files in one directory that is kept between inputs, so leftovers are cleared first and the
 * directory's listing is part of what is checked. A patch whose header claims an output above the
 * limit takes another path, where apply must be refused early. An EngineError counts as an
 * acceptable answer as long as the expected files remain; a wrong result aborts.
 */
#include "DeltaCheck.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Workspace.h"
#include "engine/bps/BpsOps.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/ReplacingFile.h"
#include "engine/io/SysCalls.h"
#include "engine/ips/IpsOps.h"
#include "engine/ups/UpsOps.h"
#include "support/FakeFreeSpace.h"
#include "support/ReferencePatches.h"
#include "support/TestFiles.h"

namespace tolvane::fuzz {

namespace {

namespace fs = std::filesystem;
using Bytes = testing::Bytes;

// Aborts instead of throwing, so the handlers for EngineError around its callers cannot mistake a
// finding for a refusal.
[[noreturn]] void broken(const std::string& what) {
    std::fprintf(stderr, "delta check failed: %s\n", what.c_str());
    std::abort();
}

// Bigger outputs take the fuzzer's time without reaching new code: a patch that claims one is held to a refusal
// that writes nothing, made before the output starts, by what the patch can make or by the free space, which the
// harness's file system seems to have only this much of.
constexpr std::int64_t kLargestOutput = std::int64_t{1} << 20;

// While it lives, every file system says it has kLargestOutput bytes free.
class SmallRoom : public testing::FakeFreeSpace {
public:
    SmallRoom() : FakeFreeSpace(kLargestOutput) {}
};

// For a run whose claimed output is past the limit: starting the output, or work that grows with the claim, is a
// broken promise.
class NoOutputStarted final : public engine::ProgressObserver {
public:
    // Pass false for a run that must be refused before it starts its output, and true where
    // starting is allowed and only the number of steps is held down.
    explicit NoOutputStarted(bool mayStart) : m_mayStart(mayStart) {}
    void started(std::int64_t /*maximum*/) override {
        if (!m_mayStart) {
            broken("an output past the free space was started");
        }
    }
    bool advanced(std::int64_t /*position*/) override {
        if (++m_steps > 4096) {
            broken("a run's work grew with the size its patch claims");
        }
        return true;
    }

private:
    bool m_mayStart;
    // Counts the calls of one run, so each run needs a new observer. The 4097th call aborts.
    int m_steps = 0;
};

// Writes the low byte first: 0x11223344 becomes 44 33 22 11. The caller makes sure that four bytes
// exist at the offset.
void putLe32(Bytes& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// UPS and BPS patches end in three CRC-32s: the source's, the target's and the patch's own.
// Setting them to match lets mutated patches get past the checksum tests to the code behind them.
void fixCrcs(DeltaFormat format, Bytes& patch, const Bytes& image) {
    if (patch.size() < 16) {
        return;
    }
    // The patch's own CRC-32 covers everything but its last four bytes, including the other two,
    // so it must be computed again after either of them changes.
    const auto own = [&] {
        putLe32(patch, patch.size() - 4, testing::referenceCrc32(Bytes(patch.begin(), patch.end() - 4)));
    };
    putLe32(patch, patch.size() - 12, testing::referenceCrc32(image));
    own();
    // The target's CRC-32 is known only once the patch has been applied. If the reference refuses,
    // that field keeps its bytes, while the source's and the patch's own already match.
    try {
        // The reference makes what it is given whole: a claim past the limit keeps the CRC-32 it has.
        const Bytes out = format == DeltaFormat::Ups ? testing::applyUpsReference(patch, image, false, kLargestOutput)
                                                     : testing::applyBpsReference(patch, image, false, kLargestOutput);
        putLe32(patch, patch.size() - 8, testing::referenceCrc32(out));
        own();
    } catch (const testing::ReferenceRefusal&) {
    }
}

Bytes reference(DeltaFormat format, const Bytes& patch, const Bytes& image) {
    switch (format) {
        case DeltaFormat::Ips:
            return testing::applyIpsReference(patch, image);
        case DeltaFormat::Ups:
            return testing::applyUpsReference(patch, image);
        case DeltaFormat::Bps:
            return testing::applyBpsReference(patch, image);
    }
    // Reached only by a value outside the enumerators, since each case returns.
    return {};
}

// A run's output size, when the header says it; IPS outputs are small by the format.
std::int64_t outputSize(DeltaFormat format, const fs::path& patch) {
    const engine::File file = engine::File::openForReading(patch);
    if (format == DeltaFormat::Ups) {
        const engine::UpsHeader h = engine::readUpsHeader(file);
        // A UPS patch works in both directions, so either size may turn out to be the output's.
        return std::max(h.sourceSize, h.targetSize);
    }
    if (format == DeltaFormat::Bps) {
        return engine::readBpsHeader(file).targetSize;
    }
    // Zero stays under the limit, so an IPS patch does not reach checkRefused.
    return 0;
}

void expectOnly(const Workspace& dir, const std::vector<std::string>& names, const char* after) {
    // The whole listing must match, order included, so a missing file is caught as well as an
    // extra one.
    if (dir.entries() != names) {
        broken(std::string("files left behind after ") + after);
    }
}

// A UPS or BPS patch whose output would pass the limit: apply is refused before its output starts and leaves
// nothing; reverse and check, which write little or nothing, end in work that follows the patch.
void checkRefused(DeltaFormat format, const Workspace& dir, const fs::path& patchPath, const fs::path& imagePath,
                  const fs::path& outPath, const fs::path& undoPath) {
    const std::vector<std::string> inputs{"image", "patch"};
    // Lives to the end of the function, so all three runs below see the small free space.
    const SmallRoom room;
    const bool ups = format == DeltaFormat::Ups;
    try {
        NoOutputStarted progress(false);
        const engine::ApplyOptions options{imagePath, patchPath, outPath, false};
        ups ? engine::applyUps(options, progress) : engine::applyBps(options, progress);
        // Reached only if apply returned normally, which is itself the failure.
        broken("an output past the free space was written");
    } catch (const engine::EngineError&) {
        expectOnly(dir, inputs, "a refused apply of a claim past the free space");
    }
    try {
        NoOutputStarted progress(true);
        // Declared inside the try so that it is destroyed before the handler lists the directory.
        engine::ReplacingFile undo(undoPath);
        ups ? engine::writeUpsUndo({patchPath, imagePath, nullptr}, undo, progress)
            : engine::writeBpsUndo({patchPath, imagePath, nullptr}, undo, progress);
        undo.commit();
        std::error_code ec;
        // The undo may succeed here. Its file is then removed, because the listing at the end
        // allows only the two inputs.
        fs::remove(undoPath, ec);
    } catch (const engine::EngineError&) {
        expectOnly(dir, inputs, "a refused undo of a claim past the free space");
    }
    try {
        NoOutputStarted progress(true);
        ups ? engine::checkUps(patchPath, imagePath, progress) : engine::checkBps(patchPath, imagePath, progress);
    } catch (const engine::EngineError&) {
    }
    // Stands after the try because check may accept or refuse, and must leave no file in either
    // case.
    expectOnly(dir, inputs, "a check of a claim past the free space");
}

}  // namespace

void checkDelta(DeltaFormat format, const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return;
    }
    const bool fix = (data[0] & 1) != 0;
    // The length is two bytes, low byte first, cut to what follows the three header bytes. With
    // bytes 00 02 it is 512; in an input of 103 bytes it becomes 100, and the patch is empty.
    const std::size_t imageLength = std::min<std::size_t>(data[1] | (std::size_t{data[2]} << 8), size - 3);
    const Bytes image(data + 3, data + 3 + imageLength);
    Bytes patch(data + 3 + imageLength, data + size);
    // IPS has no checksums to set.
    if (fix && format != DeltaFormat::Ips) {
        fixCrcs(format, patch, image);
    }

    static const Workspace dir("tolvane-fuzz-");
    const fs::path patchPath = dir / "patch";
    const fs::path imagePath = dir / "image";
    const fs::path outPath = dir / "out";
    const fs::path undoPath = dir / "undo";
    std::error_code ec;
    // A previous input that ran to the end leaves both files behind, and they would upset the
    // listings below. Usually there is nothing to remove, so the error code is ignored.
    fs::remove(outPath, ec);
    fs::remove(undoPath, ec);
    testing::writeBytes(patchPath, patch);
    testing::writeBytes(imagePath, image);
    const std::vector<std::string> inputs{"image", "patch"};
    engine::NoProgress quiet;

    try {
        switch (format) {
            case DeltaFormat::Ips:
                engine::describeIps(patchPath);
                break;
            case DeltaFormat::Ups:
                engine::describeUps(patchPath, quiet);
                break;
            case DeltaFormat::Bps:
                engine::describeBps(patchPath, quiet);
                break;
        }
        // Inside the try because reading the header can be refused too. A patch refused here is
        // not applied at all.
        if (outputSize(format, patchPath) > kLargestOutput) {
            checkRefused(format, dir, patchPath, imagePath, outPath, undoPath);
            return;
        }
    } catch (const engine::EngineError&) {
        return;
    }

    // Declared outside the try because the undo is later applied to these bytes.
    Bytes patched;
    try {
        const engine::ApplyOptions options{imagePath, patchPath, outPath, false};
        format == DeltaFormat::Ips   ? engine::applyIps(options, quiet)
        : format == DeltaFormat::Ups ? engine::applyUps(options, quiet)
                                     : engine::applyBps(options, quiet);
        patched = testing::readBytes(outPath);
        Bytes expected;
        // A separate handler, because a refusal by the reference after the engine succeeded is a
        // finding. The opposite case, where the engine refuses, ends the input without asking the
        // reference.
        try {
            expected = reference(format, patch, image);
        } catch (const testing::ReferenceRefusal& e) {
            broken(std::string("the engine applied a patch the reference refuses: ") + e.what());
        }
        if (patched != expected) {
            broken("the engine's apply differs from the reference's");
        }
    } catch (const engine::EngineError&) {
        expectOnly(dir, inputs, "a refused apply");
        return;
    }

    try {
        {
            // The inner block destroys this object before the undo file is read back.
            engine::ReplacingFile undo(undoPath);
            format == DeltaFormat::Ips   ? engine::writeIpsUndo({patchPath, imagePath, nullptr}, undo, quiet)
            : format == DeltaFormat::Ups ? engine::writeUpsUndo({patchPath, imagePath, nullptr}, undo, quiet)
                                         : engine::writeBpsUndo({patchPath, imagePath, nullptr}, undo, quiet);
            undo.commit();
        }
        const Bytes undo = testing::readBytes(undoPath);
        Bytes restored;
        try {
            // The reference applies the undo, not the engine, so an error shared by the engine's
            // writer and its apply cannot cancel out.
            restored = reference(format, undo, patched);
        } catch (const testing::ReferenceRefusal& e) {
            broken(std::string("the reference refuses the undo patch: ") + e.what());
        }
        if (restored != image) {
            broken("the undo patch does not give the image back");
        }
        // The undo has just been shown to work, so verify has to say so too.
        const engine::VerifyResult verified =
            format == DeltaFormat::Ips   ? engine::verifyIps(patchPath, undoPath, imagePath, quiet)
            : format == DeltaFormat::Ups ? engine::verifyUps(patchPath, undoPath, imagePath, quiet)
                                         : engine::verifyBps(patchPath, undoPath, imagePath, quiet);
        if (!verified.undoes) {
            broken("verify says the undo patch does not undo: " + verified.difference);
        }
    } catch (const engine::EngineError&) {
        // The output of the successful apply stays, but no undo may. A refusal thrown by verify
        // fails here as well, because the committed undo is still in the directory.
        expectOnly(dir, {"image", "out", "patch"}, "a refused undo");
    }
}

}  // namespace tolvane::fuzz
