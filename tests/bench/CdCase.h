#pragma once

// A raw CD image for the benchmark: CD-sized, every sector with codes to check, a few of them left wrong.

#include <cstdint>
#include <filesystem>

namespace tolvane::bench {

struct CdCase {
    std::filesystem::path image;
    std::int64_t sectors = 0;
    std::int64_t wrong = 0;  // sectors whose codes do not hold
};

// Writes `folder`/cd.bin unless a previous call with the same count already did.
CdCase makeCdCase(const std::filesystem::path& folder, std::int64_t sectors);

}  // namespace tolvane::bench
