#pragma once

// The benchmark's input files, made from a seed so that every run measures the same bytes.

#include <cstdint>
#include <filesystem>
#include <string>

namespace tolvane::bench {

struct CaseParameters {
    std::uint64_t seed = 1;
    std::int64_t imageSize = std::int64_t{512} << 20;
    std::int64_t records = 1'000'000;
    // The first `smallRecords` records of the ordered patch, for methods too slow for the whole patch and for
    // the small memory figure.
    std::int64_t smallRecords = 10'000;
    // The patched image is only needed by the xdelta3 route.
    bool withPatchedImage = true;
};

// The files of one case, all in one folder.
struct CaseFiles {
    std::filesystem::path image;     // the unpatched image, pseudo-random bytes
    std::filesystem::path patched;   // the image with the ordered patch applied
    std::filesystem::path ordered;   // records mostly in ascending target order
    std::filesystem::path shuffled;  // the same records in random order
    std::filesystem::path small;     // the ordered patch's first records
    std::filesystem::path ppf30;     // the ordered patch's records as PPF 3.0: 8-byte offsets, check block

    explicit CaseFiles(const std::filesystem::path& folder);
};

struct CaseStats {
    std::int64_t records = 0;
    std::int64_t dataBytes = 0;
    std::int64_t fullRecords = 0;  // records of 255 bytes
    std::int64_t smallDataBytes = 0;
};

// Writes the case's files into `folder` unless a previous call with the same parameters already did.
CaseStats makeCase(const std::filesystem::path& folder, const CaseParameters& parameters);

// A description of the parameters, kept beside the files to tell whether they are current.
std::string describe(const CaseParameters& parameters);

}  // namespace tolvane::bench
