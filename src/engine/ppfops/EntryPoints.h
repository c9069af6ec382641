#pragma once

#include "engine/patch/FormatDescriptor.h"

namespace tolvane::engine {

// PPF as the format registry lists it: its three versions' magics, the only format with undo data, add-undo and
// EDC/ECC records after its own, and its entry points over this room's operations.
const FormatDescriptor& ppfFormat();

// Writes the reverse patch (see reversePpfFiles): named after the source less its last four characters, plus
// -rev.ppf; held against the image from the reversal's own walk, or with --strict before anything is written.
UndoResult reversePpf(const ReverseRequest& request, RunReport& report, ProgressObserver& progress);

// Applies the patch (or with --undo its undo data): in place through the rollback journal, onto a CHD through a
// new image, or to a copy; a misfit refuses the apply in place unless forced, and is warned about for a copy.
ApplyResult applyPpf(const ApplyRequest& request, RunReport& report, ProgressObserver& progress);

// The image's fit to the patch, then on a raw CD image its sectors' codes and what the patch does to them. Each
// file is opened once, or read as the caller opened it.
CheckResult checkPpf(const CheckRequest& request, ProgressObserver& progress);

// Proves that the reverse patch undoes the source on the image (see verifyReverse).
VerifyResult verifyPpf(const VerifyRequest& request, ProgressObserver& progress);

// Writes a PPF 3.0 patch with undo data that makes the source's change on the image (see addUndo), named after the
// source less its last four characters, plus -undo.ppf, where the request names no output.
AddUndoResult addPpfUndo(const AddUndoRequest& request, ProgressObserver& progress);

}  // namespace tolvane::engine
