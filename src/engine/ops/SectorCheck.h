#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/cd/Sector.h"
#include "engine/patch/DiscCodes.h"
#include "engine/patch/Results.h"
#include "engine/ppf/RecordWalk.h"

namespace tolvane::engine {

class File;
class ImageReader;

// One sector of a raw image, by its number (0 the first) and the address its position gives it.
struct SectorAt {
    std::int64_t index = 0;
    cd::SectorKind kind = cd::SectorKind::NoSync;
    cd::CodeVerdict verdict;

    cd::Msf msf() const { return cd::msfOfSector(index); }
    // "sector 17 (00:02:17, Mode 1: EDC and ECC wrong)"
    std::string describe() const;
};

// The EDC/ECC of every sector of a raw image.
struct SectorScan {
    static constexpr std::size_t kShown = 10;

    std::int64_t sectors = 0;            // whole sectors
    std::int64_t checked = 0;            // sectors with codes to check
    std::int64_t failing = 0;            // of those, sectors whose codes do not hold
    std::vector<SectorAt> firstFailing;  // the first kShown of them by number

    std::vector<std::string> explanation() const;
    // Takes in the scan of the sectors that follow these.
    void add(const SectorScan& later);
};

// The EDC/ECC of the whole sectors of `bytes`, the first of them sector `first` of its image: for a caller that
// reads the image itself (and does more with its bytes).
SectorScan checkSectors(std::span<const std::uint8_t> bytes, std::int64_t first);

// Reads the whole image once, its sectors checked on the cores the process may use. A stop request ends it with
// an error of kind Stopped.
SectorScan scanSectors(ImageReader& image);

// What a patch does to the codes of the sectors it writes into: fed the patch's writes in the order it makes
// them, then judged against the image as it is before the patch.
class PatchedSectors {
public:
    static constexpr std::size_t kShown = 10;

    // One sector the patch writes into, as it is before and as it would be after.
    using Change = SectorChange;

    struct Report {
        std::int64_t touched = 0;             // sectors of the image the patch writes into
        std::int64_t checked = 0;             // of those, the ones with codes to check before it
        std::int64_t brokenBefore = 0;        // whose codes did not hold before it
        std::int64_t breaking = 0;            // whose codes held before it and would not after it
        std::vector<SectorAt> firstBreaking;  // the first kShown of them by number, with their verdict after

        std::vector<std::string> explanation() const;
    };

    // The code bytes of one sector that had codes before the patch, or is given codes by it (a Change's `coded`):
    // from its EDC to the sector's end, where the layouts before and after keep them (for Mode 1 with the 8 zero
    // bytes between EDC and parity).
    struct Codes {
        std::int64_t target = 0;                 // image offset of the first
        std::span<const std::uint8_t> original;  // as the image holds them before the patch
        std::span<const std::uint8_t> fixed;     // after the patch, made again where they held before it
        bool recomputed = false;                 // they held before, so `fixed` is made again
        bool broken = false;                     // they held before and would not after the patch
    };

    // `data` is copied. Bytes outside the image's whole sectors are no sector's.
    void write(std::int64_t target, std::span<const std::uint8_t> data);
    // A batch's records with data, their patch bytes or (`undoBytes`) a PPF 3.0 patch's undo bytes.
    void write(const WalkBatch& batch, bool undoBytes = false);
    // Every record of the patch so.
    static PatchedSectors read(const File& patch, const PatchShape& shape, bool undoBytes = false);

    // Every sector written into, in order of number, read from `image` as it is now (before the patch). A sector is
    // judged after by the layout it has then: one whose sync or mode the patch rewrites to a kind without codes has
    // none that could break.
    std::vector<Change> changes(ImageReader& image) const;
    static Report report(const std::vector<Change>& changes);

    // Calls `each` with the codes of every `coded` sector of `changes`, in order of number; `image` as it is before
    // the patch. The spans last until `each` returns.
    void forEachCodes(ImageReader& image, const std::vector<Change>& changes,
                      const std::function<void(const Codes&)>& each) const;

private:
    // A write's bytes within one sector, kept in the patch's order: where writes overlap, the later one wins.
    struct Piece {
        std::int64_t sector;
        std::size_t dataAt;
        std::uint16_t offset;
        std::uint16_t length;
    };
    // The pieces in order of sector, the patch's order kept within one, and where each sector's begin.
    struct Sorted {
        std::vector<Piece> pieces;
        std::vector<std::size_t> starts;  // one past the last: pieces.size()
    };
    Sorted sorted(std::int64_t sectors) const;
    void applyTo(const Sorted& sorted, std::size_t touched, std::span<std::uint8_t> sector) const;

    std::vector<Piece> m_pieces;
    std::vector<std::uint8_t> m_data;
};

}  // namespace tolvane::engine
