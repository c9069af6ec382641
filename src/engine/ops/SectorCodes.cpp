/*
 * Collects a patch's writes by sector, judges them against the unpatched image in finish(), then
 * hands out the code bytes to write after the patch.
 */
#include "engine/ops/SectorCodes.h"

#include <algorithm>

#include "engine/io/ImageReader.h"
#include "engine/ppf/PatchLayout.h"

namespace tolvane::engine {

// Reads the whole patch first, so finish() can follow at once.
SectorCodes::SectorCodes(const File& patch, const PatchShape& shape, bool undoBytes, ImageReader& image)
    : m_sectors(PatchedSectors::read(patch, shape, undoBytes)), m_image(image), m_undoBytes(undoBytes) {
    finish();
}

void SectorCodes::finish() {
    m_changes = m_sectors.changes(m_image);
    m_report = PatchedSectors::report(m_changes);
}

void SectorCodes::forEachFix(
    const std::function<void(std::int64_t target, std::span<const std::uint8_t> bytes)>& each) {
    // Skips reading and recomputing every coded sector when none would be used.
    if (m_report.breaking == 0) {
        return;
    }
    m_sectors.forEachCodes(m_image, m_changes, [&](const PatchedSectors::Codes& codes) {
        if (codes.broken) {
            each(codes.target, codes.fixed);
        }
    });
}

void SectorCodes::forEachRecord(std::size_t longest,
                                const std::function<void(std::int64_t target, std::span<const std::uint8_t> original,
                                                         std::span<const std::uint8_t> fixed)>& each) {
    m_sectors.forEachCodes(m_image, m_changes, [&](const PatchedSectors::Codes& codes) {
        // `longest` must be above zero for the loop to advance. With 255, the 288 bytes from a
        // Mode 1 EDC to the sector's end go out as 255 and 33.
        for (std::size_t at = 0; at < codes.original.size(); at += longest) {
            const std::size_t length = std::min(longest, codes.original.size() - at);
            each(codes.target + static_cast<std::int64_t>(at), codes.original.subspan(at, length),
                 codes.fixed.subspan(at, length));
        }
    });
}

}  // namespace tolvane::engine
