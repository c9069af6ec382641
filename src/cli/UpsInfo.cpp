#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/CrcPatchInfo.h"
#include "cli/FormatCli.h"
#include "cli/FormatInfo.h"
#include "engine/ups/UpsOps.h"

namespace tolvane::cli {

int infoUps(const InfoRequest& request) {
    engine::NoProgress quiet;
    const engine::UpsInfo info = engine::describeUps(request.patch, quiet);
    const CrcPatchInfo shared = crcPatchInfoOf("UPS", info);
    if (request.json) {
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

}  // namespace tolvane::cli
