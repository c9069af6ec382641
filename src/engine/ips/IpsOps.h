#pragma once

#include <filesystem>
#include <optional>

#include "engine/delta/Delta.h"
#include "engine/ips/IpsPatch.h"
#include "engine/patch/FormatDescriptor.h"

namespace tolvane::engine {

class ReplacingFile;

// IPS as the format registry lists it: its magic, the endings its patches go by, and the operations below as
// its entry points.
const FormatDescriptor& ipsFormat();

struct IpsInfo {
    std::int64_t fileLength = 0;
    std::int64_t records = 0;
    std::int64_t runRecords = 0;
    std::int64_t dataBytes = 0;  // that the records write, runs counted by their length
    std::optional<std::int64_t> lowestOffset;
    std::optional<std::int64_t> highestEnd;
    std::optional<std::int64_t> truncation;
    bool overlap = false;  // a record writes where an earlier one did
};

IpsInfo describeIps(const std::filesystem::path& patch);

// Applies the records in order (a truncation past the file's end is left be, with a note). IPS has no checks.
ApplyResult applyIps(const ApplyOptions& options, ProgressObserver& progress);

// Writes into `undo` (the caller commits it) the source's records in order, each holding the original's bytes
// (a run record where they are one byte repeated), records for a tail the patch cut off, and a truncation size
// where the patch made the file longer. A lost tail past 16 MiB is cut so that every record starts below it.
// Refuses, writing nothing, where the undo would have to write past what a record at the highest offset reaches
// or to cut a file of 16 MiB or more back. An empty original gets a truncation size of 0, with a note: some
// appliers read it as none.
UndoResult writeIpsUndo(const UndoOptions& options, ReplacingFile& undo, ProgressObserver& progress);

// IPS has no checksums: whether the bytes the patch writes are there already.
CheckResult checkIps(const std::filesystem::path& patch, const std::filesystem::path& image,
                     ProgressObserver& progress);
// The same over the files as the caller opened them.
CheckResult checkIps(const CheckRequest& request, ProgressObserver& progress);

VerifyResult verifyIps(const std::filesystem::path& source, const std::filesystem::path& reverse,
                       const std::filesystem::path& image, ProgressObserver& progress);
// The same over the files as the caller opened them.
VerifyResult verifyIps(const VerifyRequest& request, ProgressObserver& progress);

}  // namespace tolvane::engine
