#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/io/ProgressObserver.h"
#include "engine/ppf/PatchFormat.h"
#include "engine/ppfops/ImageCheck.h"

namespace tolvane::engine {

class File;

// The header line of the debug log, and the log's line ending.
inline constexpr std::string_view kDebugLogHeader = "Patch Loc    Bin Loc     Data Length";
inline constexpr std::string_view kDebugLogLineEnd = "\r\n";

// Whether a reversal also holds the image against the patch (see checkImage), and when.
enum class ImageCheckWhen {
    Never,
    // From the reversal's own walk, at no extra pass; whatever the verdict, the reverse patch is written.
    Beside,
    // In a walk of its own before anything is written; a misfit writes nothing.
    BeforeWriting,
};

struct ReverseJob {
    std::filesystem::path source;                   // the patch to reverse
    std::filesystem::path image;                    // the unpatched disc image, only ever read
    std::filesystem::path reversePatch;             // where the reverse patch goes
    std::optional<std::filesystem::path> debugLog;  // where the debug log goes, if one is wanted
    // The version to read the source in; unset, the one its signature names.
    std::optional<PpfVersion> readAs = std::nullopt;
    ImageCheckWhen check = ImageCheckWhen::Never;
    // On a raw CD image: records after the copied ones that write back the image's EDC/ECC bytes of every sector
    // the source writes into, so that the reverse patch undoes codes made again after patching too.
    bool withEdc = false;
    // The image as the caller opened it, read instead of opening `image` again; nullptr: opened here.
    const File* imageFile = nullptr;
};

struct ReverseSummary {
    std::int64_t records = 0;
    std::int64_t dataBytes = 0;
    PpfVersion version{};
    // With withEdc: whether the image is a raw CD image, and the records of code bytes after the copied ones.
    bool rawCd = false;
    std::int64_t codeSectors = 0;
    std::int64_t codeRecords = 0;
    bool undoData = false;  // the reverse patch carries undo data, as its source does
};

struct ReverseResult {
    ReverseSummary summary;
    // False only when a check before writing found the image unfit: then nothing was written.
    bool written = false;
    // The image check's findings, when one was asked for and it could read what it needed.
    std::optional<ImageFit> fit;
};

// Writes the reverse patch of job.source: a copy stamped "*UNDO*" whose every record carries the image's bytes
// at the record's target offset (and, where the source carries undo data, the source's patch bytes as its undo
// bytes). The reverse patch and the log appear only when the whole walk succeeded; on any failure an
// EngineError says why and the destinations are as they were.
ReverseResult reversePatch(const ReverseJob& job, ProgressObserver& progress);

// The same with the source already open (job.source is then not opened again).
ReverseResult reversePatch(const File& source, const ReverseJob& job, ProgressObserver& progress);

}  // namespace tolvane::engine
