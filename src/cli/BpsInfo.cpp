/*
 * Describes a BPS patch as the ordered fields that info shows: first the ones laid out by
 * crcPatchFields, then the metadata and a tally of the actions by kind.
 */
#include <sstream>

#include "cli/CrcPatchInfo.h"
#include "cli/FormatCli.h"
#include "cli/FormatInfo.h"
#include "engine/bps/BpsOps.h"

namespace tolvane::cli {

namespace {

// The order has to match the indexes of counts.actions and counts.bytes, and the names double as
// JSON keys.
constexpr const char* kActionNames[] = {"SourceRead", "TargetRead", "SourceCopy", "TargetCopy"};

}  // namespace

InfoFields bpsInfo(const std::string& patch) {
    engine::NoProgress quiet;
    const engine::BpsInfo info = engine::describeBps(patch, quiet);
    const engine::BpsHeader& h = info.header;
    InfoFields fields = crcPatchFields(crcPatchInfoOf("BPS", info));
    fields.push_back(
        shown("metadataSize", h.metadataSize, "Metadata",
              std::to_string(h.metadataSize) + " bytes" + (info.metadataCut ? " (the first 65536 shown)" : "")));
    InfoField metadata = member("metadata", info.metadata);
    // The JSON value keeps the metadata in one piece, while the display gets an indented line for
    // each line of its printable text.
    std::istringstream text(printableText(info.metadata));
    for (std::string one; std::getline(text, one);) {
        metadata.lines.push_back("    " + one);
    }
    fields.push_back(metadata);
    fields.push_back(member("metadataCut", info.metadataCut));
    fields.push_back(shown("actions", info.counts.total(), "Actions", std::to_string(info.counts.total())));
    InfoField kinds = member("actionKinds", nlohmann::ordered_json::object());
    for (std::size_t i = 0; i < 4; ++i) {
        kinds.value[kActionNames[i]] = {{"count", info.counts.actions[i]}, {"bytes", info.counts.bytes[i]}};
        // Pads to a common column: a name of 10 letters gets 3 spaces after its colon. A name
        // longer than 13 would make the unsigned subtraction wrap.
        kinds.lines.push_back(
            "  " + std::string(kActionNames[i]) + ":" + std::string(13 - std::string(kActionNames[i]).size(), ' ') +
            std::to_string(info.counts.actions[i]) + " (" + std::to_string(info.counts.bytes[i]) + " bytes)");
    }
    fields.push_back(kinds);
    return fields;
}

}  // namespace tolvane::cli
