#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/PatchLayout.h"

namespace tolvane::engine {

class File;
class ImageReader;
struct Record;

// Undo data for patching an image in place: the original bytes of every range that the patch writes, kept
// in a file beside the image while it is being patched. The file is complete and on disk before the first
// byte of the image changes, so whatever stops a run, the next one finds either no undo data, incomplete undo
// data (the image was not touched yet) or complete undo data that puts the image back as it was.
//
// Layout, integers little-endian: a 16-byte magic text, the image's original size (int64), its inode (uint64),
// the patch's name (uint32 length, bytes); then entries of int64 offset, uint32 length, bytes; then an 8-byte
// end marker, the entry count (int64) and a checksum (uint64) of everything before the end marker.

// Where the undo data for `image` lies: beside the file the path leads to, named after it.
std::filesystem::path journalPathFor(const std::filesystem::path& image);

// Writes the undo data for applying `patch` to the image that `image` reads, and makes sure it is on disk.
// `imageInode` identifies the image for the rollback. `advanced` is called after each record with its end
// in the patch; returning false stops the run (the undo data is then removed and an EngineError thrown).
void writeJournal(const std::filesystem::path& journal, ImageReader& image, std::uint64_t imageInode, const File& patch,
                  const PatchShape& shape, const std::function<bool(std::int64_t)>& advanced);

struct Rollback {
    bool restored = false;    // false: the undo data was incomplete, so the run had not touched the image yet
    std::string patchName;    // the patch that the interrupted run applied, when the undo data says
    std::int64_t ranges = 0;  // ranges of bytes put back
    std::int64_t bytes = 0;
    std::int64_t restoredSize = 0;
};

// Puts the image (open for reading and writing) back as the undo data says, syncs it and removes the undo
// data. Refuses, changing nothing, when the undo data belongs to another file or is not Tolvane's.
Rollback rollBackJournal(const std::filesystem::path& journal, File& image);

// Removes the undo data and makes the removal last.
void removeJournal(const std::filesystem::path& journal);

}  // namespace tolvane::engine
