#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvane::fuzz {

// Reads one input as the undo data of an interrupted in-place apply on a small image, and aborts with a report on
// stderr if the reader or the rollback broke a promise: a crash or a failure other than a refusal, an entry outside
// the bounds the header and the format set, accepted undo data that does not encode back to the same bytes, a
// refusal that changed the image or the undo data, or a rollback after which the image does not hold what the
// undo data says it held.
//
// The input's first byte says how the rest becomes the file. Even: the rest is the file. Odd: the rest, less its
// last eight bytes, is the body and those eight the entry count; the end marker and the count follow the body and
// the checksum is made over them, as the writer makes it (with bit 1 set, as version 1 made it: over the body
// alone); with bit 2 set, the body's device and inode fields (version 1: its inode field) are first made the
// image's, so that the rollback gets past its check of the file.
void checkUndoFile(const std::uint8_t* data, std::size_t size);

}  // namespace tolvane::fuzz
