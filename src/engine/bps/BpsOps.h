#pragma once

#include <filesystem>
#include <string>

#include "engine/bps/BpsPatch.h"
#include "engine/delta/Delta.h"
#include "engine/patch/FormatDescriptor.h"

namespace tolvane::engine {

class ReplacingFile;

// BPS as the format registry lists it: its magic, the endings its patches go by, and the operations below as
// its entry points.
const FormatDescriptor& bpsFormat();

struct BpsInfo {
    BpsHeader header;
    std::uint32_t computedPatchCrc = 0;  // of the bytes before the stored one
    std::string metadata;                // the first kMetadataShown bytes
    bool metadataCut = false;
    BpsCounts counts;
    static constexpr std::size_t kMetadataShown = 65536;
};

// Reads the whole patch and checks its actions against its sizes (no source needed).
BpsInfo describeBps(const std::filesystem::path& patch, ProgressObserver& progress);

// Checks the patch's own CRC, the source's size and CRC-32, applies, then checks the target's size and CRC-32;
// a failed check writes nothing unless options.force. Throws ApplyRefused naming the failed check.
ApplyResult applyBps(const ApplyOptions& options, ProgressObserver& progress);

// Writes into `undo` (not committed: the caller commits it with whatever else it writes) a BPS patch that turns
// the patched file back into options.image: SourceRead where the two agree, TargetRead of the original bytes
// elsewhere, with the patched file's size and CRC-32 as its source's and the original's as its target's.
// Refuses, writing nothing, when the image is not the patch's source or the patch is damaged.
UndoResult writeBpsUndo(const UndoOptions& options, ReplacingFile& undo, ProgressObserver& progress);

// Whether `image` is the patch's source, its target or neither, by size and CRC-32.
CheckResult checkBps(const std::filesystem::path& patch, const std::filesystem::path& image,
                     ProgressObserver& progress);
// The same over the files as the caller opened them.
CheckResult checkBps(const CheckRequest& request, ProgressObserver& progress);

// Whether `reverse`, applied to what `source` makes of `image`, gives `image` back byte for byte.
VerifyResult verifyBps(const std::filesystem::path& source, const std::filesystem::path& reverse,
                       const std::filesystem::path& image, ProgressObserver& progress);
// The same over the files as the caller opened them.
VerifyResult verifyBps(const VerifyRequest& request, ProgressObserver& progress);

}  // namespace tolvane::engine
