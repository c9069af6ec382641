/*
 * Connects the command line's requests for UPS patches to the engine's UPS operations. Undoing and
 * applying hand an engine function to the shared reverseWith() and applyWith(), while check and
 * verify pass the engine's result straight to the shared reporters. Only the info command builds
 * its own output, as JSON or as aligned text, from a single description of the patch. The
 * functions share no state, so they can be called in any order.
 */
#include "cli/UpsCli.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/FormatCli.h"
#include "engine/delta/Crc32.h"
#include "engine/ups/UpsOps.h"

namespace tolvane::cli {

int reverseUps(const ReverseRequest& request) {
    return reverseWith(request, "UPS", engine::writeUpsUndo);
}

int applyUps(const ApplyRequest& request) {
    return applyWith(request, "UPS", engine::applyUps);
}

int infoUps(const InfoRequest& request) {
    engine::NoProgress quiet;
    const engine::UpsInfo info = engine::describeUps(request.patch, quiet);
    const engine::UpsHeader& h = info.header;
    // Compares the checksum stored in the patch with the one computed from its bytes; both output
    // forms use this one answer.
    const bool crcOk = info.computedPatchCrc == h.patchCrc;
    if (request.json) {
        nlohmann::ordered_json out;
        out["format"] = "UPS";
        out["fileLength"] = h.fileLength;
        out["sourceSize"] = h.sourceSize;
        out["sourceCrc32"] = engine::crcText(h.sourceCrc);
        out["targetSize"] = h.targetSize;
        out["targetCrc32"] = engine::crcText(h.targetCrc);
        out["patchCrc32"] = engine::crcText(h.patchCrc);
        out["patchCrc32Computed"] = engine::crcText(info.computedPatchCrc);
        out["patchCrc32Matches"] = crcOk;
        out["hunks"] = info.hunks;
        out["xorBytes"] = info.xorBytes;
        std::cout << out.dump(2) << '\n';
        // A checksum mismatch does not change the status: both forms return 0, so a script has to
        // read patchCrc32Matches.
        return 0;
    }
    std::cout << "Format:          UPS\n";
    std::cout << "File length:     " << h.fileLength << " bytes\n";
    std::cout << "Source:          " << h.sourceSize << " bytes, CRC-32 " << engine::crcText(h.sourceCrc) << '\n';
    std::cout << "Target:          " << h.targetSize << " bytes, CRC-32 " << engine::crcText(h.targetCrc) << '\n';
    std::cout << "Patch CRC-32:    " << engine::crcText(h.patchCrc)
              << (crcOk ? " (matches its bytes)"
                        : " (its bytes give " + engine::crcText(info.computedPatchCrc) + ": the patch is damaged)")
              << '\n';
    std::cout << "Hunks:           " << info.hunks << '\n';
    std::cout << "Changed bytes:   " << info.xorBytes << '\n';
    return 0;
}

int checkUps(const CheckRequest& request) {
    engine::NoProgress quiet;
    return reportCheck(engine::checkUps(request.patch, request.image, quiet));
}

int verifyUps(const VerifyRequest& request) {
    requireSameFormat(request, "UPS");
    engine::NoProgress quiet;
    return reportVerify(engine::verifyUps(request.source, request.reverse, request.image, quiet));
}

}  // namespace tolvane::cli
