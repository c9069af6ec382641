/*
 * Connects the command line to the UPS engine. Each function passes its request to an engine call
 * and leaves the reporting and the exit status to the helpers the formats share; only infoUps
 * prints something of its own, the hunk and changed byte counts.
 */
#include "cli/UpsCli.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/CrcPatchInfo.h"
#include "cli/FormatCli.h"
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
    const CrcPatchInfo shared = crcPatchInfoOf("UPS", info);
    if (request.json) {
        // The shared keys come first and the two UPS keys after them, since ordered_json keeps the
        // order of insertion.
        nlohmann::ordered_json out = crcPatchJson(shared);
        out["hunks"] = info.hunks;
        out["xorBytes"] = info.xorBytes;
        std::cout << out.dump(2) << '\n';
        return 0;
    }
    printCrcPatchInfo(shared);
    std::cout << "Hunks:           " << info.hunks << '\n';
    std::cout << "Changed bytes:   " << info.xorBytes << '\n';
    return 0;
}

int checkUps(const CheckRequest& request) {
    engine::NoProgress quiet;
    return reportCheck(engine::checkUps(request.patch, request.image, quiet));
}

int verifyUps(const VerifyRequest& request) {
    // Comes before the engine call, so that it does not run on a pair of different formats.
    requireSameFormat(request, "UPS");
    engine::NoProgress quiet;
    return reportVerify(engine::verifyUps(request.source, request.reverse, request.image, quiet));
}

}  // namespace tolvane::cli
