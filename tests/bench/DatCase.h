#pragma once

// A DAT of the size of the largest published ones, for the row that times its load: Logiqx XML of disc games, each a
// sheet and its track files with their sizes and checksums.

#include <cstdint>
#include <filesystem>

namespace tolvane::bench {

struct DatCase {
    std::filesystem::path dat;
    std::int64_t games = 0;
    std::int64_t files = 0;
    // A file of the last game, for the check that the load indexed every game: its size and CRC-32.
    std::uint64_t lastSize = 0;
    std::uint32_t lastCrc = 0;
};

// Writes `folder`/large.dat of about `bytes` bytes unless a previous call with the same size already did.
DatCase makeDatCase(const std::filesystem::path& folder, std::int64_t bytes);

}  // namespace tolvane::bench
