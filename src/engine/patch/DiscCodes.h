#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/cd/Sector.h"
#include "engine/patch/Results.h"

// The EDC/ECC of a raw CD disc's sectors as a patch changes them: how one sector is judged before and after, and the
// patched disc held against its original, for the EDC/ECC options of every format.
namespace tolvane::engine {

class File;
class ImageReader;

// Whether an image is a raw CD image: a whole number of 2352-byte sectors, one of the first 16 of them beginning
// with the sync pattern (a data track's first sectors may be a pregap without it).
bool isRawCdImage(ImageReader& image);

// Whether a sector carries codes that can be checked: Mode 1, Mode 2 Form 1, Form 2 with its EDC.
bool isChecked(cd::SectorKind kind, cd::ConstSectorBytes sector);

// One sector a patch writes into, as it is before and as it would be after. Its codes after are judged as the check
// of the image alone judges them: a Form 2 EDC field that the patch leaves not zero is an EDC. So a sector without
// codes to which the patch gives codes that do not hold (a Form 2 sector without its EDC whose field the patch
// writes, one whose submode it turns to Form 1) counts as one whose codes held and break.
struct SectorChange {
    std::int64_t index = 0;
    cd::SectorKind kindBefore = cd::SectorKind::NoSync;
    bool checkedBefore = false;  // it had codes to check
    bool heldBefore = false;     // and they held, or it had none and is given codes
    bool coded = false;          // it had codes to check, or the patch gives it codes that do not hold
    // Made again, a Form 2 sector gets an EDC where it was Form 2 before and the patch leaves its field not zero: a
    // Form 2 EDC field is a code wherever it is not zero.
    bool form2EdcAfter = false;
    cd::SectorKind kindAfter = cd::SectorKind::NoSync;
    cd::CodeVerdict after;
};

// One sector as it is before a patch and after it.
SectorChange judgeSector(std::int64_t index, cd::ConstSectorBytes before, cd::ConstSectorBytes after);

// Makes again in `sector` (the change's sector after the patch) the codes of a change whose codes held before it, by
// its layout after; returns where its code bytes begin, from its EDC to the sector's end where the layouts before
// and after keep them (the sector's size where it has none).
std::size_t remakeCodes(const SectorChange& change, cd::SectorBytes sector);

// The EDC/ECC of a patched disc held against the disc it was made from, for the formats whose apply writes the
// whole patched disc: each whole sector of the original (and of the patched disc) where the two differ is judged as
// a patch's writes are.
struct DiscCodes {
    bool rawCd = false;             // the original is a raw CD image; nothing else is counted otherwise
    std::int64_t recomputed = 0;    // sectors whose codes held before and would not after: made again
    std::int64_t leftAsFound = 0;   // sectors the patch changes whose codes did not hold before
    std::int64_t codedSectors = 0;  // sectors the patch changes that had codes, or that it gives codes
    std::vector<ByteRange> ranges;  // those sectors' code bytes, in order (see remakeCodes)
};

// Judges every sector where `patched` (the patched disc's bytes, from its start) differs from `original`; with
// `fix`, writes into `patched` the codes made again of every sector whose codes the patch broke (apply --fix-edc).
// A stop request ends it with an error of kind Stopped.
DiscCodes compareDiscCodes(ImageReader& original, File& patched, bool fix);

}  // namespace tolvane::engine
