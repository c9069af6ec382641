/*
 * Lays out the fields that patches with source, target and own CRC-32s have in common, for the
 * display and for JSON alike.
 */
#include "cli/CrcPatchInfo.h"

#include <string>

#include "engine/delta/Crc32.h"

namespace tolvane::cli {

InfoFields crcPatchFields(const CrcPatchInfo& info) {
    // A mismatch is reported in the fields and not thrown, so a damaged patch can still be
    // described.
    const bool matches = info.computedPatchCrc == info.patchCrc;
    // addDumpFields finds the source and target fields by these keys, reads the sizes as integers
    // and the CRC-32s as hex after a two-character prefix, and inserts its own fields right after
    // targetCrc32.
    return {
        formatField(info.format),
        shown("fileLength", info.fileLength, "File length", std::to_string(info.fileLength) + " bytes"),
        shown("sourceSize", info.sourceSize, "Source",
              std::to_string(info.sourceSize) + " bytes, CRC-32 " + engine::crcText(info.sourceCrc)),
        member("sourceCrc32", engine::crcText(info.sourceCrc)),
        shown("targetSize", info.targetSize, "Target",
              std::to_string(info.targetSize) + " bytes, CRC-32 " + engine::crcText(info.targetCrc)),
        member("targetCrc32", engine::crcText(info.targetCrc)),
        shown("patchCrc32", engine::crcText(info.patchCrc), "Patch CRC-32",
              engine::crcText(info.patchCrc) +
                  (matches ? " (matches its bytes)"
                           : " (its bytes give " + engine::crcText(info.computedPatchCrc) + ": the patch is damaged)")),
        member("patchCrc32Computed", engine::crcText(info.computedPatchCrc)),
        member("patchCrc32Matches", matches),
    };
}

}  // namespace tolvane::cli
