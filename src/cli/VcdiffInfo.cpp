/*
 * Turns a VCDIFF patch into the ordered list of fields that the info command presents. One call to
 * describe() gathers the facts, and the rest only formats them, so the patch is not parsed again
 * here. Fields pair a JSON value with readable text where there is something to show. The window
 * list is built last, with a JSON object for every window but text lines for only the first ones.
 */
#include <cstdio>
#include <string>

#include "cli/FormatCli.h"
#include "cli/FormatInfo.h"
#include "engine/vcdiff/Vcdiff.h"

namespace tolvane::cli {

namespace {

namespace vcdiff = engine::vcdiff;

// Eight digits and the terminating zero fill the nine bytes exactly; leading zeros are kept, so
// 255 gives "000000FF".
std::string hex32(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// Names the set bits in a fixed order: 5 is 1 + 4 and gives "data, addresses packed". Zero is
// answered first, as the loop would leave nothing before the closing word.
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

InfoFields vcdiffInfo(const std::string& patch) {
    engine::NoProgress quiet;
    const vcdiff::PatchInfo info = vcdiff::describe(patch, quiet);
    InfoFields fields{
        formatField("VCDIFF"),
        shown("fileLength", info.patchSize, "File length", std::to_string(info.patchSize) + " bytes"),
        shown("secondaryCompressor", info.secondary, "Secondary", info.secondary),
        shown("applicationHeader", info.hasAppHeader ? nlohmann::ordered_json(info.appHeader) : nullptr, "App header",
              info.hasAppHeader ? "\"" + printableText(info.appHeader) + "\"" : std::string("none")),
    };
    // Both names share one row of text, carried by the targetName field, and either name is enough
    // to give it. The sourceName field pushed next keeps its own value for JSON.
    InfoField target = member("targetName", info.targetName);
    if (!info.targetName.empty() || !info.sourceName.empty()) {
        target.label = "Names";
        target.text = printableText(info.sourceName) + " -> " + printableText(info.targetName);
    }
    fields.push_back(target);
    fields.push_back(member("sourceName", info.sourceName));
    fields.push_back(shown("targetSize", info.targetSize, "Target", std::to_string(info.targetSize) + " bytes"));
    fields.push_back(
        shown("sourceReach", info.sourceReach, "Source read", "up to byte " + std::to_string(info.sourceReach)));
    fields.push_back(
        shown("windows", info.windows, "Windows",
              std::to_string(info.windows) + " (" + std::to_string(info.windowsWithChecksum) + " with an Adler-32, " +
                  std::to_string(info.sourceWindows) + " copying from the source" +
                  (info.targetWindows > 0 ? ", " + std::to_string(info.targetWindows) + " from earlier output"
                                          : std::string()) +
                  ")"));
    fields.push_back(member("windowsWithChecksum", info.windowsWithChecksum));
    fields.push_back(member("sourceWindows", info.sourceWindows));
    fields.push_back(member("targetWindows", info.targetWindows));
    // Copies from the source are already counted among the copies, so they are not added again: 2
    // adds, 1 run and 3 copies make 6 actions, even when 2 of those copies read the source.
    const std::int64_t actions = info.adds + info.runs + info.copies;
    fields.push_back(shown("actions", actions, "Actions",
                           std::to_string(actions) + ": " + std::to_string(info.adds) + " adds (" +
                               std::to_string(info.addBytes) + " bytes), " + std::to_string(info.runs) + " runs (" +
                               std::to_string(info.runBytes) + " bytes), " + std::to_string(info.copies) + " copies (" +
                               std::to_string(info.copyBytes) + " bytes, " + std::to_string(info.sourceCopies) +
                               " of them from the source)"));
    fields.push_back(member("actionKinds", {{"add", {{"count", info.adds}, {"bytes", info.addBytes}}},
                                            {"run", {{"count", info.runs}, {"bytes", info.runBytes}}},
                                            {"copy", {{"count", info.copies}, {"bytes", info.copyBytes}}},
                                            {"copyFromSource", {{"count", info.sourceCopies}}}}));
    // Filled by the loop and pushed after it, because push_back stores a copy that later additions
    // would not reach.
    InfoField windows = member("windowList", nlohmann::ordered_json::array());
    // A CD image in small windows has tens of thousands: the first ones show the shape, --json lists them all.
    constexpr std::size_t kWindowsShown = 20;
    for (const vcdiff::WindowInfo& w : info.windowList) {
        nlohmann::ordered_json one;
        one["number"] = w.number;
        one["patchOffset"] = w.patchOffset;
        one["targetStart"] = w.targetStart;
        one["targetLength"] = w.targetLength;
        one["segment"] = w.fromSource ? "source" : w.fromTarget ? "target" : "none";
        one["segmentPosition"] = w.segmentPosition;
        one["segmentLength"] = w.segmentLength;
        // Null keeps a window without a checksum distinct from one whose checksum is 00000000.
        one["adler32"] = w.hasChecksum ? nlohmann::ordered_json(hex32(w.checksum)) : nullptr;
        one["packedSections"] = w.packedSections;
        windows.value.push_back(std::move(one));
        // The JSON object is stored before this test, so the limit shortens the text alone. It
        // relies on windows being numbered from 1 in list order: with 25 windows, number 21 adds
        // "... and 5 more windows" and 22 to 25 add no line.
        if (static_cast<std::size_t>(w.number) > kWindowsShown) {
            if (static_cast<std::size_t>(w.number) == kWindowsShown + 1) {
                windows.lines.push_back("  ... and " + std::to_string(info.windowList.size() - kWindowsShown) +
                                        " more windows (--json lists them)");
            }
            continue;
        }
        std::string text = "  window " + std::to_string(w.number) + ": output " + std::to_string(w.targetStart) + " +" +
                           std::to_string(w.targetLength);
        // A window that copies from neither place has no segment to print; the text says "output"
        // where the JSON says "target".
        if (w.fromSource || w.fromTarget) {
            text += ", " + std::string(w.fromSource ? "source" : "output") + " segment " +
                    std::to_string(w.segmentPosition) + " +" + std::to_string(w.segmentLength);
        }
        text += ", " + (w.hasChecksum ? "Adler-32 " + hex32(w.checksum) : std::string("no checksum")) + ", " +
                sections(w.packedSections);
        windows.lines.push_back(text);
    }
    fields.push_back(windows);
    return fields;
}

}  // namespace tolvane::cli
