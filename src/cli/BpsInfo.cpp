#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/CrcPatchInfo.h"
#include "cli/FormatCli.h"
#include "cli/FormatInfo.h"
#include "engine/bps/BpsOps.h"

namespace tolvane::cli {

namespace {

constexpr const char* kActionNames[] = {"SourceRead", "TargetRead", "SourceCopy", "TargetCopy"};

}  // namespace

int infoBps(const InfoRequest& request) {
    engine::NoProgress quiet;
    const engine::BpsInfo info = engine::describeBps(request.patch, quiet);
    const engine::BpsHeader& h = info.header;
    const CrcPatchInfo shared = crcPatchInfoOf("BPS", info);
    if (request.json) {
        nlohmann::ordered_json out = crcPatchJson(shared);
        out["metadataSize"] = h.metadataSize;
        out["metadata"] = info.metadata;
        out["metadataCut"] = info.metadataCut;
        out["actions"] = info.counts.total();
        nlohmann::ordered_json kinds;
        for (std::size_t i = 0; i < 4; ++i) {
            kinds[kActionNames[i]] = {{"count", info.counts.actions[i]}, {"bytes", info.counts.bytes[i]}};
        }
        out["actionKinds"] = kinds;
        std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
        return 0;
    }
    printCrcPatchInfo(shared);
    std::cout << "Metadata:        " << h.metadataSize << " bytes"
              << (info.metadataCut ? " (the first 65536 shown)" : "") << '\n';
    std::istringstream lines(printableText(info.metadata));
    for (std::string line; std::getline(lines, line);) {
        std::cout << "    " << line << '\n';
    }
    std::cout << "Actions:         " << info.counts.total() << '\n';
    for (std::size_t i = 0; i < 4; ++i) {
        std::cout << "  " << kActionNames[i] << ":" << std::string(13 - std::string(kActionNames[i]).size(), ' ')
                  << info.counts.actions[i] << " (" << info.counts.bytes[i] << " bytes)\n";
    }
    return 0;
}

}  // namespace tolvane::cli
