#pragma once

#include <cstdint>
#include <string>

namespace tolvane::engine {

// Refuses an output of `bytes` to the open file `descriptor` (a new file, still empty) when the file system that
// holds it has fewer bytes free for an ordinary user. The EngineError says `saying` ("Cannot write "x.bin": it
// would take"), the size and the free space, and that nothing was written; made before the first byte goes out,
// so that an output that cannot fit never starts. A file system that does not say its free space is left to the
// writes. ReplacingFile::reserve() and ScratchFile::reserve() say it for their files.
void requireRoom(int descriptor, std::int64_t bytes, const std::string& saying);

}  // namespace tolvane::engine
