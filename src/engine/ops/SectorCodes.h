#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/ops/SectorCheck.h"

namespace tolvane::engine {

class File;
class ImageReader;
struct PatchShape;

// What the EDC/ECC options need of a patch on a raw CD image: which sectors it writes into, whose codes it
// breaks, and the code bytes to write after it. `apply --fix-edc` writes the fixes after the patch's own bytes;
// the reverse and undo patches made --with-edc carry records of every touched sector's code bytes after theirs.
class SectorCodes {
public:
    // The patch's writes (its patch bytes, or with `undoBytes` a PPF 3.0 patch's undo bytes), held against the
    // image as it is before the patch: the batches of a walk another command runs, then finish().
    SectorCodes(ImageReader& image, bool undoBytes) : m_image(image), m_undoBytes(undoBytes) {}
    // The same, reading the patch's records itself.
    SectorCodes(const File& patch, const PatchShape& shape, bool undoBytes, ImageReader& image);

    void seen(const WalkBatch& batch) { m_sectors.write(batch, m_undoBytes); }
    // Once every batch has been seen, with the image still as it was before the patch.
    void finish();

    const PatchedSectors::Report& report() const { return m_report; }
    // Sectors whose codes held before the patch and would not after it: the ones --fix-edc makes again.
    std::int64_t recomputed() const { return m_report.breaking; }
    // Sectors the patch writes into whose codes did not hold before it: left as found.
    std::int64_t leftAsFound() const { return m_report.brokenBefore; }

    // The code bytes that --fix-edc writes after the patch, in order of sector: those of every sector whose
    // codes the patch breaks, made again over the patched sector.
    void forEachFix(const std::function<void(std::int64_t target, std::span<const std::uint8_t> bytes)>& each);

    // The code bytes of every sector the patch writes into that had codes before it or is given codes by it, in
    // order of sector, in
    // pieces of at most `longest` bytes: the image's own (`original`), and what --fix-edc leaves (`fixed`).
    void forEachRecord(std::size_t longest,
                       const std::function<void(std::int64_t target, std::span<const std::uint8_t> original,
                                                std::span<const std::uint8_t> fixed)>& each);

private:
    PatchedSectors m_sectors;
    ImageReader& m_image;
    bool m_undoBytes = false;
    std::vector<PatchedSectors::Change> m_changes;
    PatchedSectors::Report m_report;
};

}  // namespace tolvane::engine
