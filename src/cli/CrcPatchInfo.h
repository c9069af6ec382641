#pragma once

#include <cstdint>

#include "cli/InfoFields.h"

// What UPS and BPS info show first, field for field: both name their source and target by size and CRC-32 and
// end with a CRC-32 of their own.
namespace tolvane::cli {

struct CrcPatchInfo {
    const char* format;
    std::int64_t fileLength;
    std::int64_t sourceSize;
    std::uint32_t sourceCrc;
    std::int64_t targetSize;
    std::uint32_t targetCrc;
    std::uint32_t patchCrc;          // as stored
    std::uint32_t computedPatchCrc;  // what the patch's bytes give
};

// From a UpsInfo or a BpsInfo.
template <typename Info>
CrcPatchInfo crcPatchInfoOf(const char* format, const Info& info) {
    const auto& h = info.header;
    return {format,       h.fileLength, h.sourceSize, h.sourceCrc,
            h.targetSize, h.targetCrc,  h.patchCrc,   info.computedPatchCrc};
}

// The first fields; the format's own follow.
InfoFields crcPatchFields(const CrcPatchInfo& info);

}  // namespace tolvane::cli
