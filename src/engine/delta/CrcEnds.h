#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "engine/delta/CrcFrame.h"
#include "engine/delta/Delta.h"
#include "engine/patch/ByteRuns.h"
#include "engine/patch/FormatDescriptor.h"

// What UPS and BPS share beyond their encodings: each names the file it was made for and the file it makes by
// size and CRC-32, and ends with its own CRC-32. The verdicts, refusals and trailer drawn from those live here, so
// that the two formats say the same things in the same words, and the descriptor both are listed by.
namespace tolvane::engine {

class File;
class ImageReader;
class PatchWriter;
class ReplacingFile;

// The file a patch was made for (its source) and the file it makes (its target).
struct CrcEnds {
    std::int64_t sourceSize = 0;
    std::uint32_t sourceCrc = 0;
    std::int64_t targetSize = 0;
    std::uint32_t targetCrc = 0;
};

template <typename Header>
CrcEnds crcEndsOf(const Header& header) {
    return {header.sourceSize, header.sourceCrc, header.targetSize, header.targetCrc};
}

// What the header says of the file it was made for: the source's size and CRC-32, and the target's, which a patched
// file has.
SourceClaim claimOf(const CrcEnds& ends);

// The source claim of a patch whose header `read` reads, for its descriptor.
template <auto read>
SourceClaim crcSourceClaim(const File& patch) {
    return claimOf(crcEndsOf(read(patch)));
}

// check's verdict through `steps`: a patch whose header is found damaged as it is read (too short for its sizes and
// CRCs, cut inside a number of them) is judged so.
template <const ByteFormat& steps>
CheckResult crcCheckVerdict(const CheckRequest& request, ProgressObserver& progress) {
    try {
        return steps.check(request, progress);
    } catch (const PatchDamaged& damage) {
        return damagedVerdict(damage);
    }
}

// The descriptor of UPS or BPS, which tell themselves apart only by name, magic, ending and steps: the same abilities
// (a sector fix can follow; the undo names the one patched file it takes; a failed check may be forced), reversed and
// applied through the byte formats' runs, the source claim read from the header `readHeader` reads.
template <const ByteFormat& steps, VerifyResult (*verify)(const VerifyRequest&, ProgressObserver&), auto readHeader,
          const auto& magics, const auto& endings>
const FormatDescriptor& crcFormat() {
    static constexpr FormatEntryPoints kRun{reverseThrough<steps>, applyThrough<steps>, crcCheckVerdict<steps>, verify,
                                            ""};
    static constexpr FormatDescriptor kFormat{steps.name, {},
                                              "",         magics,
                                              endings,    {.sectorFix = true, .fixedInput = true, .forcedApply = true},
                                              &kRun,      crcSourceClaim<readHeader>};
    return kFormat;
}

// Which of the two a file of `size` bytes with the CRC-32 `crc` is; the source where it is both.
CheckResult::State whichEnd(const CrcEnds& ends, std::int64_t size, std::uint32_t crc);

// Reads `image` whole for its CRC-32 (progress counts its bytes) and says which end it is, in lines for the user.
CheckResult checkByCrc(const std::filesystem::path& image, const CrcEnds& ends, ProgressObserver& progress);
// The same over the image as the caller opened it.
CheckResult checkByCrc(const std::filesystem::path& image, const ImageReader& reader, const CrcEnds& ends,
                       ProgressObserver& progress);
// The same, also giving in `prefixCrc` the CRC-32 of the image's first `prefix` bytes, from the same read.
CheckResult checkByCrc(const std::filesystem::path& image, const ImageReader& reader, const CrcEnds& ends,
                       ProgressObserver& progress, std::int64_t prefix, std::uint32_t& prefixCrc);

// The CRC-32 of a patch's bytes before its stored one, which takes its last four.
std::uint32_t ownCrcOf(const File& patch, std::int64_t fileLength, const char* format);
// Refuses a patch whose bytes do not give the CRC-32 it stores.
void refuseDamaged(const File& patch, std::int64_t fileLength, std::uint32_t stored, const char* format);
// The same for a patch whose frame was read.
std::uint32_t ownCrcOf(const File& patch, const CrcFrame& frame);
void refuseDamaged(const File& patch, const CrcFrame& frame);
// The verdict on a patch whose own CRC-32 fails its bytes (State::Damaged, with both CRC-32s); nothing where it
// holds.
std::optional<CheckResult> damagedByOwnCrc(const File& patch, std::int64_t fileLength, std::uint32_t stored,
                                           const char* format);

// The checks an apply makes before it writes: an image that is the target already is refused unless
// options.force, then the patch's own CRC-32 (read by `ownCrc` only then) and the source's size and CRC-32 are
// settled into `result`.
void settleSourceChecks(const ApplyOptions& options, const CrcEnds& ends, std::int64_t imageSize,
                        std::uint32_t imageCrc, std::uint32_t storedOwnCrc,
                        const std::function<std::uint32_t()>& ownCrc, ApplyResult& result);

// An undo is made from the patch's source only: refuses any other file, saying which it is (a file that is neither
// end as NotTheSource).
void refuseUndoFromOther(const std::filesystem::path& image, const CrcEnds& ends, std::int64_t size, std::uint32_t crc);
// Refuses an undo of a patch whose output has another CRC-32 (`made`) than the target's it names (`said`).
void refuseOtherOutput(const char* format, const std::filesystem::path& patch, std::uint32_t made, std::uint32_t said);
// Refuses, as `check` does, a patch whose output has another CRC-32 (`made`) than the target's it names (`said`).
void refuseDamagedTarget(const char* format, const std::filesystem::path& patch, std::uint32_t made,
                         std::uint32_t said);
// Ends a patch being written: the CRC-32s of its source and its target, then its own over every byte before.
void finishWithCrcs(PatchWriter& out, std::uint32_t sourceCrc, std::uint32_t targetCrc);
// Ends an undo the same way, flushes it to disk (the caller commits it) and counts its bytes in `result`.
void finishUndo(PatchWriter& out, ReplacingFile& undo, std::uint32_t sourceCrc, std::uint32_t targetCrc,
                UndoResult& result);

// Whether `reader` (the image verify was given) is the file the source patch was made for; where not, `result`
// says so.
bool isVerifiedSource(const std::filesystem::path& image, const ImageReader& reader, const CrcEnds& forward,
                      VerifyResult& result);

// verify's note when the reverse patch was made for another file than the one the source patch makes.
void noteOtherReverseSource(const CrcEnds& forward, const CrcEnds& backward, VerifyResult& result);

}  // namespace tolvane::engine
