#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "cli/Command.h"
#include "cli/FormatCli.h"
#include "cli/FormatInfo.h"
#include "engine/ips/IpsOps.h"

namespace tolvane::cli {

namespace {

nlohmann::ordered_json orNull(const std::optional<std::int64_t>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

std::string offset(std::int64_t value) {
    std::ostringstream out;
    out << value << " (0x" << std::hex << std::uppercase << value << ")";
    return out.str();
}

}  // namespace

int infoIps(const InfoRequest& request) {
    const engine::IpsInfo info = engine::describeIps(request.patch);
    if (request.json) {
        nlohmann::ordered_json out;
        out["format"] = "IPS";
        out["fileLength"] = info.fileLength;
        out["records"] = info.records;
        out["runRecords"] = info.runRecords;
        out["dataBytes"] = info.dataBytes;
        out["lowestOffset"] = orNull(info.lowestOffset);
        out["highestEnd"] = orNull(info.highestEnd);
        out["overlap"] = info.overlap;
        out["truncation"] = orNull(info.truncation);
        std::cout << out.dump(2) << '\n';
        return 0;
    }
    std::cout << "Format:          IPS\n";
    std::cout << "File length:     " << info.fileLength << " bytes\n";
    std::cout << "Records:         " << info.records;
    if (info.runRecords > 0) {
        std::cout << " (" << info.runRecords << " of them runs of one byte)";
    }
    std::cout << '\n';
    std::cout << "Data bytes:      " << info.dataBytes << '\n';
    if (info.lowestOffset) {
        std::cout << "Lowest offset:   " << offset(*info.lowestOffset) << '\n';
        std::cout << "Writes up to:    " << offset(*info.highestEnd) << " (exclusive)\n";
    }
    std::cout << "Overlapping:     " << (info.overlap ? "yes" : "no") << '\n';
    std::cout << "Truncation:      ";
    if (info.truncation) {
        std::cout << "to " << *info.truncation << " bytes\n";
    } else {
        std::cout << "none\n";
    }
    return 0;
}

}  // namespace tolvane::cli
