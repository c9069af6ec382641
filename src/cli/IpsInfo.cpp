/*
 * Builds the info fields of an IPS patch from the figures describeIps() gathers. The order of the
 * list is the order of the text lines and of the JSON members.
 */
#include <sstream>

#include "cli/FormatInfo.h"
#include "engine/ips/IpsOps.h"

namespace tolvane::cli {

namespace {

// The decimal value goes out before std::hex is set, because the setting sticks to the stream:
// 4660 gives "4660 (0x1234)".
std::string offset(std::int64_t value) {
    std::ostringstream out;
    out << value << " (0x" << std::hex << std::uppercase << value << ")";
    return out.str();
}

}  // namespace

InfoFields ipsInfo(const std::string& patch) {
    const engine::IpsInfo info = engine::describeIps(patch);
    InfoFields fields{
        formatField("IPS"),
        shown("fileLength", info.fileLength, "File length", std::to_string(info.fileLength) + " bytes"),
        shown("records", info.records, "Records",
              std::to_string(info.records) +
                  (info.runRecords > 0 ? " (" + std::to_string(info.runRecords) + " of them runs of one byte)" : "")),
        member("runRecords", info.runRecords),
        shown("dataBytes", info.dataBytes, "Data bytes", std::to_string(info.dataBytes)),
    };
    // Both members are in the JSON in any case, as null where there is no value; the text lines
    // appear only once they get a label. One test covers both, so describeIps() must set
    // highestEnd whenever it sets lowestOffset.
    InfoField lowest = member("lowestOffset", orNull(info.lowestOffset));
    InfoField highest = member("highestEnd", orNull(info.highestEnd));
    if (info.lowestOffset) {
        lowest.label = "Lowest offset";
        lowest.text = offset(*info.lowestOffset);
        highest.label = "Writes up to";
        highest.text = offset(*info.highestEnd) + " (exclusive)";
    }
    fields.push_back(lowest);
    fields.push_back(highest);
    fields.push_back(shown("overlap", info.overlap, "Overlapping", info.overlap ? "yes" : "no"));
    // The optional is tested, not its number, so a truncation to 0 bytes still shows.
    fields.push_back(shown("truncation", orNull(info.truncation), "Truncation",
                           info.truncation ? "to " + std::to_string(*info.truncation) + " bytes" : "none"));
    return fields;
}

}  // namespace tolvane::cli
