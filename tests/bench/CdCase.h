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

// The case's image as an ECM image beside it (cd.bin.ecm), written unless one newer than the image is there: each
// sector whose codes the reader makes again exactly as its type (a Mode 2 sector's 16 first bytes literally), the
// others literally.
std::filesystem::path makeEcmOfCd(const CdCase& cd);

}  // namespace tolvane::bench
