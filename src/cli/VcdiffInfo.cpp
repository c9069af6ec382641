#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/FormatCli.h"
#include "cli/FormatInfo.h"
#include "engine/delta/Delta.h"
#include "engine/io/File.h"
#include "engine/io/ReplacingFile.h"
#include "engine/vcdiff/Vcdiff.h"

namespace tolvane::cli {

namespace {

namespace vcdiff = engine::vcdiff;

std::string hex32(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

std::string sections(std::uint8_t packed) {
    if (packed == 0) {
        return "none packed";
    }
    std::string out;
    for (const auto& [bit, name] : {std::pair{1, "data"}, std::pair{2, "instructions"}, std::pair{4, "addresses"}}) {
        if ((packed & bit) != 0) {
            out += (out.empty() ? "" : ", ") + std::string(name);
        }
    }
    return out + " packed";
}

}  // namespace

int infoVcdiff(const InfoRequest& request) {
    engine::NoProgress quiet;
    const vcdiff::PatchInfo info = vcdiff::describe(request.patch, quiet);
    if (request.json) {
        nlohmann::ordered_json out;
        out["format"] = "VCDIFF";
        out["fileLength"] = info.patchSize;
        out["secondaryCompressor"] = info.secondary;
        out["applicationHeader"] = info.hasAppHeader ? nlohmann::ordered_json(info.appHeader) : nullptr;
        out["targetName"] = info.targetName;
        out["sourceName"] = info.sourceName;
        out["targetSize"] = info.targetSize;
        out["sourceReach"] = info.sourceReach;
        out["windows"] = info.windows;
        out["windowsWithChecksum"] = info.windowsWithChecksum;
        out["sourceWindows"] = info.sourceWindows;
        out["targetWindows"] = info.targetWindows;
        out["actions"] = info.adds + info.runs + info.copies;
        out["actionKinds"] = {{"add", {{"count", info.adds}, {"bytes", info.addBytes}}},
                              {"run", {{"count", info.runs}, {"bytes", info.runBytes}}},
                              {"copy", {{"count", info.copies}, {"bytes", info.copyBytes}}},
                              {"copyFromSource", {{"count", info.sourceCopies}}}};
        nlohmann::ordered_json windows = nlohmann::ordered_json::array();
        for (const vcdiff::WindowInfo& w : info.windowList) {
            nlohmann::ordered_json one;
            one["number"] = w.number;
            one["patchOffset"] = w.patchOffset;
            one["targetStart"] = w.targetStart;
            one["targetLength"] = w.targetLength;
            one["segment"] = w.fromSource ? "source" : w.fromTarget ? "target" : "none";
            one["segmentPosition"] = w.segmentPosition;
            one["segmentLength"] = w.segmentLength;
            one["adler32"] = w.hasChecksum ? nlohmann::ordered_json(hex32(w.checksum)) : nullptr;
            one["packedSections"] = w.packedSections;
            windows.push_back(one);
        }
        out["windowList"] = windows;
        std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
        return 0;
    }
    std::cout << "Format:          VCDIFF (xdelta3)\n";
    std::cout << "File length:     " << info.patchSize << " bytes\n";
    std::cout << "Secondary:       " << info.secondary << '\n';
    std::cout << "App header:      "
              << (info.hasAppHeader ? "\"" + printableText(info.appHeader) + "\"" : std::string("none")) << '\n';
    if (!info.targetName.empty() || !info.sourceName.empty()) {
        std::cout << "Names:           " << printableText(info.sourceName) << " -> " << printableText(info.targetName)
                  << '\n';
    }
    std::cout << "Target:          " << info.targetSize << " bytes\n";
    std::cout << "Source read:     up to byte " << info.sourceReach << '\n';
    std::cout << "Windows:         " << info.windows << " (" << info.windowsWithChecksum << " with an Adler-32, "
              << info.sourceWindows << " copying from the source";
    if (info.targetWindows > 0) {
        std::cout << ", " << info.targetWindows << " from earlier output";
    }
    std::cout << ")\n";
    std::cout << "Actions:         " << info.adds + info.runs + info.copies << ": " << info.adds << " adds ("
              << info.addBytes << " bytes), " << info.runs << " runs (" << info.runBytes << " bytes), " << info.copies
              << " copies (" << info.copyBytes << " bytes, " << info.sourceCopies << " of them from the source)\n";
    // A CD image in small windows has tens of thousands: the first ones show the shape, --json lists them all.
    constexpr std::size_t kWindowsShown = 20;
    for (const vcdiff::WindowInfo& w : info.windowList) {
        if (static_cast<std::size_t>(w.number) > kWindowsShown) {
            std::cout << "  ... and " << info.windowList.size() - kWindowsShown
                      << " more windows (--json lists them)\n";
            break;
        }
        std::cout << "  window " << w.number << ": output " << w.targetStart << " +" << w.targetLength;
        if (w.fromSource || w.fromTarget) {
            std::cout << ", " << (w.fromSource ? "source" : "output") << " segment " << w.segmentPosition << " +"
                      << w.segmentLength;
        }
        std::cout << ", " << (w.hasChecksum ? "Adler-32 " + hex32(w.checksum) : std::string("no checksum")) << ", "
                  << sections(w.packedSections) << '\n';
    }
    return 0;
}

}  // namespace tolvane::cli
