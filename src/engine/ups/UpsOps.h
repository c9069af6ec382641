#pragma once

#include <filesystem>

#include "engine/delta/Delta.h"
#include "engine/patch/FormatDescriptor.h"
#include "engine/ups/UpsPatch.h"

namespace tolvane::engine {

class ReplacingFile;

// UPS as the format registry lists it: its magic, the endings its patches go by, and the operations below as
// its entry points.
const FormatDescriptor& upsFormat();

struct UpsInfo {
    UpsHeader header;
    std::uint32_t computedPatchCrc = 0;
    std::int64_t hunks = 0;
    std::int64_t xorBytes = 0;  // bytes the hunks change, their closing zeros left out
};

UpsInfo describeUps(const std::filesystem::path& patch, ProgressObserver& progress);

// Checks the patch's own CRC and the source's size and CRC-32, applies, then checks the target's CRC-32; a failed
// check writes nothing unless options.force.
ApplyResult applyUps(const ApplyOptions& options, ProgressObserver& progress);

// Writes into `undo` (the caller commits it) the same hunks with the sizes and file CRCs swapped and the patch CRC
// made anew. Where the patch shrank the file, the undo's hunks past the patched end carry the original's bytes,
// which is what such a hunk of a well-made patch holds already.
UndoResult writeUpsUndo(const UndoOptions& options, ReplacingFile& undo, ProgressObserver& progress);

CheckResult checkUps(const std::filesystem::path& patch, const std::filesystem::path& image,
                     ProgressObserver& progress);
// The same over the files as the caller opened them.
CheckResult checkUps(const CheckRequest& request, ProgressObserver& progress);

VerifyResult verifyUps(const std::filesystem::path& source, const std::filesystem::path& reverse,
                       const std::filesystem::path& image, ProgressObserver& progress);
// The same over the files as the caller opened them.
VerifyResult verifyUps(const VerifyRequest& request, ProgressObserver& progress);

}  // namespace tolvane::engine
