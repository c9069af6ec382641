#include "cli/CrcPatchInfo.h"

#include <iostream>
#include <string>

#include "engine/delta/Crc32.h"

namespace tolvane::cli {

nlohmann::ordered_json crcPatchJson(const CrcPatchInfo& info) {
    nlohmann::ordered_json out;
    out["format"] = info.format;
    out["fileLength"] = info.fileLength;
    out["sourceSize"] = info.sourceSize;
    out["sourceCrc32"] = engine::crcText(info.sourceCrc);
    out["targetSize"] = info.targetSize;
    out["targetCrc32"] = engine::crcText(info.targetCrc);
    out["patchCrc32"] = engine::crcText(info.patchCrc);
    out["patchCrc32Computed"] = engine::crcText(info.computedPatchCrc);
    out["patchCrc32Matches"] = info.computedPatchCrc == info.patchCrc;
    return out;
}

void printCrcPatchInfo(const CrcPatchInfo& info) {
    std::cout << "Format:          " << info.format << '\n';
    std::cout << "File length:     " << info.fileLength << " bytes\n";
    std::cout << "Source:          " << info.sourceSize << " bytes, CRC-32 " << engine::crcText(info.sourceCrc) << '\n';
    std::cout << "Target:          " << info.targetSize << " bytes, CRC-32 " << engine::crcText(info.targetCrc) << '\n';
    std::cout << "Patch CRC-32:    " << engine::crcText(info.patchCrc)
              << (info.computedPatchCrc == info.patchCrc
                      ? " (matches its bytes)"
                      : " (its bytes give " + engine::crcText(info.computedPatchCrc) + ": the patch is damaged)")
              << '\n';
}

}  // namespace tolvane::cli
