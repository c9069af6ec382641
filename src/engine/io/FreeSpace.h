#pragma once

#include <cstdint>
#include <filesystem>

namespace tolvane::engine {

// Refuses an output of `bytes` to the open file `descriptor` (a new file, still empty) when the file system that
// holds it has fewer bytes free for an ordinary user: the EngineError names `shownName`, the size and the free
// space, and says that nothing was written. Made before the first byte goes out, so that an output that cannot
// fit never starts. A file system that does not say its free space is taken at its word by the writes.
void requireRoom(int descriptor, std::int64_t bytes, const std::filesystem::path& shownName);

}  // namespace tolvane::engine
