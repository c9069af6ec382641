#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/io/File.h"
#include "engine/ppf/PatchLayout.h"

namespace tolvane::engine {

class ImageReader;

// Which bytes of each record go into the image: the patch bytes, or a PPF 3.0 patch's undo bytes (the bytes the
// image held there before patching), in file order either way.
enum class ApplyBytes { Patch, Undo };

// Undo data for patching an image in place: for every range that the patch writes, the image's bytes there
// before the run and the bytes the run writes there, kept in a file beside the image while it is being patched.
// The patch is read once, into this file, and the image is then patched from it; so the bytes written are
// exactly those that the undo data can take back, whatever happens to the patch file meanwhile.
//
// The file is written under a hidden name (see ReplacingFile.h) and given its own name only once it is complete
// and on disk, before the first byte of the image changes. So a file under that name is either complete undo
// data or not Tolvane's (or damaged), and is never removed unless it rolls the image back.
//
// The file's layout is in ApplyJournalFile.h; the rules of writing it, patching from it and rolling back, here.

// Where the undo data for `image` lies: beside the file the path leads to, named after it.
std::filesystem::path journalPathFor(const std::filesystem::path& image);

// Whether an apply in place is working on `image` now: it holds the image locked while it runs, so undo data
// beside the image is then that run's, not one left by a run that did not finish.
bool appliedInPlaceNow(const std::filesystem::path& image);

// What the walk of the patch found, for the summary of the run.
struct JournalTotals {
    std::int64_t records = 0;
    std::int64_t dataBytes = 0;
    std::int64_t dataEnd = 0;  // just past the last image byte any record writes
    FileId journal;            // the undo file, to open it again for patching
};

// Writes the undo data for applying `patch` (its patch or its undo bytes) to the image that `image` reads, and
// makes sure it is on disk under `journal`, where nothing may lie yet. `imageId` identifies the image for the
// rollback. `advanced` is called after each record with its end in the patch; returning false stops the run.
// Any failure leaves no undo data and says that nothing was changed.
JournalTotals writeJournal(const std::filesystem::path& journal, ImageReader& image, const FileId& imageId,
                           const File& patch, const PatchShape& shape, ApplyBytes bytes,
                           const std::function<bool(std::int64_t)>& advanced);

// Writes into `image` the bytes the undo data says the run writes, in its order. `expected` is the undo file
// writeJournal() made, so that a file put in its place is refused. `advanced(done, total)` counts the undo
// file's bytes; returning false stops the run with an EngineError of kind Stopped.
void patchFromJournal(const std::filesystem::path& journal, const FileId& expected, File& image,
                      const std::function<bool(std::int64_t, std::int64_t)>& advanced);

struct Rollback {
    std::string patchName;    // the patch that the interrupted run applied
    std::int64_t ranges = 0;  // entries of the undo data that had bytes to put back
    std::int64_t bytes = 0;   // bytes that held something else and were put back, each counted once
    std::int64_t restoredSize = 0;
    bool cut = false;  // the run had made the image longer, and it was cut back

    // The image held, byte for byte, what it held before the run: the run had not changed it yet, or an earlier
    // rollback had put it all back.
    bool changedNothing() const { return bytes == 0 && !cut; }
};

// Puts the image (open for reading and writing) back as the undo data says, syncs it and removes the undo data.
// Before it writes anything it checks every byte of the undo file and that each byte of the image that the undo
// data covers holds either what it held before the run or what any entry of the run wrote there; otherwise it
// refuses, saying why, and changes neither the image nor the undo data. Refuses the same way undo data that is not
// Tolvane's. Before it removes the undo data it reads back every byte it covers: an image that does not hold what
// it held before the run fails the rollback, and the undo data stays for the next try.
Rollback rollBackJournal(const std::filesystem::path& journal, File& image);

// Removes the undo data and makes the removal last.
void removeJournal(const std::filesystem::path& journal);

}  // namespace tolvane::engine
