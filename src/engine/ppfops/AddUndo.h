#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/io/ProgressObserver.h"
#include "engine/ppf/PatchFormat.h"

namespace tolvane::engine {

class File;

struct AddUndoJob {
    std::filesystem::path source;  // the patch whose change the new patch makes, any version
    std::filesystem::path image;   // the unpatched disc image, only ever read
    std::filesystem::path output;  // where the new PPF 3.0 patch goes
    // On a raw CD image: records after the others of the EDC/ECC bytes of every sector the source writes into, as
    // apply --fix-edc leaves them, with the image's own as their undo bytes.
    bool withEdc = false;
    // The source and the image as the caller opened them, read instead of opening the paths again; nullptr: opened
    // here.
    const File* sourceFile = nullptr;
    const File* imageFile = nullptr;
};

struct AddUndoSummary {
    std::int64_t records = 0;
    std::int64_t dataBytes = 0;  // patch bytes, as many undo bytes again
    std::int64_t fileSize = 0;
    bool checkBlock = false;  // the image was long enough to give the header its check block
    PpfVersion sourceVersion = PpfVersion::Ppf20;
    std::vector<std::string> warnings;
    // With withEdc: whether the image is a raw CD image, and the records of code bytes after the others.
    bool rawCd = false;
    std::int64_t codeSectors = 0;
    std::int64_t codeRecords = 0;
};

// A source whose records are not in ascending order has them sorted by target through a temporary file beside
// the output: runs of records sorted in memory, then merged. These bound the memory that takes, whatever the
// image or the patch; tests make them small so that a few records fill several runs and levels of merging.
struct AddUndoSortLimits {
    std::size_t runMemory = std::size_t{4} << 20;    // the records of one run and their index
    std::size_t fanIn = 64;                          // runs merged at once
    std::size_t readBuffer = std::size_t{32} << 10;  // per run being merged
};

// Writes a PPF 3.0 patch with undo data that makes on job.image the change that job.source makes: every byte the
// source leaves different (and, where the source grows the image, its new last byte), in ascending runs of at
// most 255 bytes, each with the image's bytes as its undo bytes. The description and trailing text come from
// the source. A source that changes nothing on the image is refused. The output appears only when all of it
// was written; on any failure an EngineError says why and the destination is as it was.
AddUndoSummary addUndo(const AddUndoJob& job, ProgressObserver& progress, const AddUndoSortLimits& limits = {});

}  // namespace tolvane::engine
