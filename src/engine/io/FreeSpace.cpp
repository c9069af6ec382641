/*
 * Compares the size of a planned output with the free space of the file system behind its
 * descriptor and throws when it is larger; a size of zero or less, or a failed query, passes.
 */
#include "engine/io/FreeSpace.h"

#include <sys/statvfs.h>

#include <limits>
#include <string>

#include "engine/io/Error.h"
#include "engine/io/SysCalls.h"

namespace tolvane::engine {

void requireRoom(int descriptor, std::int64_t bytes, const std::string& saying) {
    struct statvfs st {};
    if (bytes <= 0 || sysCalls().fstatvfs(descriptor, &st) != 0) {
        return;
    }
    constexpr auto kMost = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
    const auto blocks = static_cast<unsigned long long>(st.f_bavail);
    const auto blockSize = static_cast<unsigned long long>(st.f_frsize != 0 ? st.f_frsize : st.f_bsize);
    if (blockSize == 0) {
        return;
    }
    // Dividing first keeps the product from overflowing; it is capped at the largest int64. 1000
    // blocks of 4096 bytes give 4096000.
    const unsigned long long room = blocks > kMost / blockSize ? kMost : blocks * blockSize;
    if (static_cast<unsigned long long>(bytes) <= room) {
        return;
    }
    throw EngineError(saying + " " + std::to_string(bytes) + " bytes, and the file system there has " +
                          std::to_string(room) + " bytes free; nothing was written.",
                      EngineError::Kind::General, EngineError::Changes::None);
}

}  // namespace tolvane::engine
