#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/io/ProgressObserver.h"
#include "engine/ppf/PatchFormat.h"

namespace tolvane::engine {

// The header line of the debug log, and the log's line ending.
inline constexpr std::string_view kDebugLogHeader = "Patch Loc    Bin Loc     Data Length";
inline constexpr std::string_view kDebugLogLineEnd = "\r\n";

class BatchObserver;

struct Ppf20Job {
    std::filesystem::path source;                   // the patch to reverse
    std::filesystem::path image;                    // the unpatched disc image, only ever read
    std::filesystem::path reversePatch;             // where the reverse patch goes
    std::optional<std::filesystem::path> debugPpf;  // where the debug log goes, if one is wanted
    // The layout to read the source in; unset, the one its signature names.
    std::optional<PpfVersion> version = std::nullopt;
    // Sees every batch of the source's records with their image bytes, before their data is replaced.
    BatchObserver* alsoSee = nullptr;
    // On a raw CD image: records after the copied ones that write back the image's EDC/ECC bytes of every sector
    // the source writes into, so that the reverse patch undoes codes made again after patching too.
    bool withEdc = false;
};

struct Ppf20Summary {
    std::int64_t records = 0;
    std::int64_t dataBytes = 0;
    PpfVersion version = PpfVersion::Ppf20;
    // With withEdc: whether the image is a raw CD image, and the records of code bytes after the copied ones.
    bool rawCd = false;
    std::int64_t codeSectors = 0;
    std::int64_t codeRecords = 0;
};

// Writes the reverse patch of job.source: a copy stamped "*UNDO*" whose every record carries the image's bytes
// at the record's target offset (and, where the source carries undo data, the source's patch bytes as its undo
// bytes). The reverse patch and the log appear only when the whole walk succeeded; on any failure an
// EngineError says why and the destinations are as they were.
Ppf20Summary reversePatch(const Ppf20Job& job, ProgressObserver& progress);

// The same for a PPF 2.0 patch: the source is read in the PPF 2.0 layout whatever its signature says.
Ppf20Summary ppf20(const Ppf20Job& job, ProgressObserver& progress);

}  // namespace tolvane::engine
