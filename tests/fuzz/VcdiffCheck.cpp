/*
 * Splits one fuzzer input into a source and a VCDIFF patch, writes both to a folder, and runs
 * describe, a forced apply, check and writeUndo on them in turn. An EngineError from any of these
 * ends only that step, except that without an undo there is nothing more to compare. Once an undo
 * is written, the patch must have applied, and applying the undo to the patched file must return
 * the source. A breach prints a message and aborts, which the fuzzer records as a crash.
 */
#include "VcdiffCheck.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Workspace.h"
#include "engine/io/Error.h"
#include "engine/vcdiff/Vcdiff.h"
#include "support/TestFiles.h"

namespace tolvane::fuzz {

namespace {

namespace fs = std::filesystem;
namespace vcdiff = engine::vcdiff;
using Bytes = testing::Bytes;

[[noreturn]] void broken(const std::string& what) {
    std::fprintf(stderr, "VCDIFF check failed: %s\n", what.c_str());
    std::abort();
}

}  // namespace

void checkVcdiff(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return;
    }
    // The stated length is cut to what follows the two length bytes: an input of 4 bytes starting
    // 05 00 gives a source of 2 bytes and an empty patch.
    const std::size_t sourceLength = std::min<std::size_t>(data[0] | (data[1] << 8), size - 2);
    const Bytes source(data + 2, data + 2 + sourceLength);
    const Bytes patch(data + 2 + sourceLength, data + size);
    static const Workspace dir("tolvane-vcdiff-fuzz-");
    // The folder is static and serves every input of the process, so an earlier input's results
    // must go first or they could pass for this one's.
    for (const char* name : {"patched", "undo", "restored"}) {
        fs::remove(dir / name);
    }
    testing::writeBytes(dir / "source", source);
    testing::writeBytes(dir / "patch", patch);
    engine::NoProgress progress;
    vcdiff::ApplyOptions forced;
    forced.force = true;

    try {
        vcdiff::describe(dir / "patch", progress);
    } catch (const engine::EngineError&) {
    }
    bool applied = false;
    try {
        vcdiff::apply(dir / "patch", dir / "source", dir / "patched", forced, progress);
        applied = true;
    } catch (const engine::EngineError&) {
    }
    try {
        vcdiff::check(dir / "patch", dir / "source", progress);
    } catch (const engine::EngineError&) {
    }
    try {
        vcdiff::writeUndo(dir / "patch", dir / "source", dir / "undo", {}, progress);
    } catch (const engine::EngineError&) {
        return;
    }
    if (!applied) {
        broken("the undo was written for a patch that cannot be applied");
    }
    // The undo is written only where every window of the patch gave its Adler-32 on the source, so its own
    // checksums hold: it applies unforced.
    try {
        vcdiff::apply(dir / "undo", dir / "patched", dir / "restored", {}, progress);
    } catch (const engine::EngineError& e) {
        broken(std::string("the undo cannot be applied: ") + e.what());
    }
    if (testing::readBytes(dir / "restored") != source) {
        broken("the undo does not give back the source");
    }
}

}  // namespace tolvane::fuzz
