/*
 * Lists a UPS patch's facts for the text and the JSON: the fields shared by patches with CRCs
 * first, then the hunk and changed byte counts.
 */
#include "cli/CrcPatchInfo.h"
#include "cli/FormatInfo.h"
#include "engine/ups/UpsOps.h"

namespace tolvane::cli {

InfoFields upsInfo(const std::string& patch) {
    engine::NoProgress quiet;
    const engine::UpsInfo info = engine::describeUps(patch, quiet);
    InfoFields fields = crcPatchFields(crcPatchInfoOf("UPS", info));
    fields.push_back(shown("hunks", info.hunks, "Hunks", std::to_string(info.hunks)));
    fields.push_back(shown("xorBytes", info.xorBytes, "Changed bytes", std::to_string(info.xorBytes)));
    return fields;
}

}  // namespace tolvane::cli
