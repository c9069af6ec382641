/*
 * Turns the stored bytes of one sector back into a full raw sector: the fixed parts and data are
 * laid out first, and the codes are computed over them last.
 */
#include "engine/ecm/EcmRecords.h"

#include <algorithm>

namespace tolvane::engine::ecm {

// Any type but Mode1 and Form1 is taken as Form2, so Literal must not be passed. For Mode 2 the
// three address bytes stay zero, so callers may use only the bytes from the subheader on.
void rebuild(unsigned type, const std::uint8_t* stored, std::span<std::uint8_t, cd::kSectorSize> sector) {
    std::fill(sector.begin(), sector.end(), std::uint8_t{0});
    std::copy(cd::kSync.begin(), cd::kSync.end(), sector.begin());
    if (type == Mode1) {
        std::copy_n(stored, 3, sector.begin() + cd::kHeaderOffset);
        sector[cd::kModeOffset] = 1;
        std::copy_n(stored + 3, 2048, sector.begin() + 16);
        cd::writeCodes(sector, cd::SectorKind::Mode1, false);
        return;
    }
    sector[cd::kModeOffset] = 2;
    std::copy_n(stored, 4, sector.begin() + cd::kSubheaderOffset);
    std::copy_n(stored, 4, sector.begin() + cd::kSubheaderOffset + 4);
    if (type == Form1) {
        std::copy_n(stored + 4, 2048, sector.begin() + 24);
        cd::writeCodes(sector, cd::SectorKind::Mode2Form1, false);
    } else {
        std::copy_n(stored + 4, 2324, sector.begin() + 24);
        cd::writeCodes(sector, cd::SectorKind::Mode2Form2, true);
    }
}

}  // namespace tolvane::engine::ecm
