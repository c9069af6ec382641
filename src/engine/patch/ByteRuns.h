#pragma once

#include "engine/patch/FormatDescriptor.h"

// Reverse and apply for the formats whose undo is written into a file opened for it and whose patched file is the
// disc's bytes (IPS, UPS, BPS, VCDIFF): the steps each such room gives (ByteFormat), run the same way for all.
namespace tolvane::engine {

// Holds the image against the patch as the format asks (a misfit is warned about; with --strict it writes nothing),
// names the undo after the patch (hack.bps: hack-rev.bps) and its log after the undo (hack-rev-debug.txt), writes
// both and moves them into place once both are complete.
UndoResult reverseBytes(const ReverseRequest& request, const ByteFormat& format, RunReport& report,
                        ProgressObserver& progress);

// Applies the patch; an image packed as a kind of its own (a CHD) that is patched in place, or into a copy whose name
// asks for its kind, has the patched disc written as a new image of that kind. A patch with no undo data is refused
// for --undo.
ApplyResult applyBytes(const ApplyRequest& request, const ByteFormat& format, RunReport& report,
                       ProgressObserver& progress);

// The entry points of a ByteFormat, for its descriptor.
template <const ByteFormat& F>
UndoResult reverseThrough(const ReverseRequest& request, RunReport& report, ProgressObserver& progress) {
    return reverseBytes(request, F, report, progress);
}
template <const ByteFormat& F>
ApplyResult applyThrough(const ApplyRequest& request, RunReport& report, ProgressObserver& progress) {
    return applyBytes(request, F, report, progress);
}

// PATCH less its extension, plus "-rev" and the same extension: "hack.bps" gives "hack-rev.bps".
std::string derivedUndoPath(const std::string& patch);
// The undo less its extension, plus "-debug.txt".
std::string derivedUndoLogPath(const std::string& undo);

}  // namespace tolvane::engine
