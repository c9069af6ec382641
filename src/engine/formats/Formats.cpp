/*
 * Keeps the one list of patch formats, which both the lookup by magic and the lookup by name go
 * through.
 */
#include "engine/formats/Formats.h"

#include <array>

#include "engine/bps/BpsOps.h"
#include "engine/ips/IpsOps.h"
#include "engine/ppfops/EntryPoints.h"
#include "engine/ups/UpsOps.h"
#include "engine/vcdiff/Vcdiff.h"

namespace tolvane::engine {

// The array is static because the returned span only points into it.
std::span<const FormatDescriptor* const> patchFormats() {
    // One line per format room.
    static const std::array kFormats{
        &ppfFormat(), &ipsFormat(), &upsFormat(), &bpsFormat(), &vcdiff::format(),
    };
    return kFormats;
}

PatchStart readPatchStart(const File& patch) {
    return readPatchStart(patch, patchFormats());
}

const FormatDescriptor& unclaimedFormat() {
    return ppfFormat();
}

// The match is exact, including case, and the first descriptor in list order wins.
const FormatDescriptor* formatNamed(std::string_view name) {
    for (const FormatDescriptor* format : patchFormats()) {
        if (format->name == name) {
            return format;
        }
    }
    return nullptr;
}

}  // namespace tolvane::engine
