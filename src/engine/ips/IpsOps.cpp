/*
 * Applies IPS patches, writes patches that undo them, and tells by comparing bytes whether an
 * image is patched or an undo restores it. Where an image is needed, it is opened after the patch
 * has been read. Applying, checking and verifying lay the records onto an IpsPaint and then write
 * its pieces out or hold them against the image. The undo walks the records instead and copies the
 * original's bytes for the same stretches, so it needs the unpatched image.
 */
#include "engine/ips/IpsOps.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/delta/PatchCursor.h"
#include "engine/delta/PatchWriter.h"
#include "engine/image/Images.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/ImageReader.h"
#include "engine/io/ReplacingFile.h"
#include "engine/patch/ByteRuns.h"

namespace tolvane::engine {

namespace {

// Copies the image's bytes [0, end) into the new file.
void copyFront(const ImageReader& from, File& to, std::int64_t end, ProgressObserver& progress) {
    std::vector<std::uint8_t> block(kBlockSize);
    for (std::int64_t at = 0; at < end;) {
        const auto n =
            static_cast<std::size_t>(std::min<std::int64_t>(end - at, static_cast<std::int64_t>(kBlockSize)));
        from.readShared(at, std::span(block).first(n));
        to.writeAt(at, std::span(block).first(n));
        at += static_cast<std::int64_t>(n);
        advanceOrStop(progress, at);
    }
}

// Reads the file's bytes [from, from + out.size()), zeros past its end.
void readOrZeros(const ImageReader& file, std::int64_t size, std::int64_t from, std::span<std::uint8_t> out) {
    // Zeroed first, as the read covers only the part inside the file: with size 100, from 90 and
    // 20 bytes asked for, 10 are read and 10 stay zero.
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    if (from < size) {
        file.readShared(from, out.first(static_cast<std::size_t>(
                                  std::min<std::int64_t>(static_cast<std::int64_t>(out.size()), size - from))));
    }
}

// The original's bytes [from, end) run past what any record can write.
[[noreturn]] void refuseUnreachable(const std::filesystem::path& image, std::int64_t from, std::int64_t end) {
    throw EngineError("The undo patch would have to put back " + quoted(image) + "'s bytes from " + offsetText(from) +
                      " to its end at " + offsetText(end) +
                      ", but IPS offsets stop below 16 MiB and no record reaches past " + offsetText(kIpsReach) +
                      "; no undo patch was written.");
}

// Turns stretches of the original into records, appended in the order asked for. It keeps
// references to the writer, image, path and result, which must outlive it.
class UndoWriter {
public:
    UndoWriter(PatchWriter& out, const ImageReader& original, const std::filesystem::path& image, PieceLog* log,
               UndoResult& result)
        : m_out(out), m_original(original), m_image(image), m_log(log), m_result(result) {}

    // Records that put back the original's bytes [from, to), which lie within it.
    void restore(std::int64_t from, std::int64_t to) {
        if (to > kIpsReach) {
            refuseUnreachable(m_image, from, to);
        }
        while (from < to) {
            // Tested for every record, as a split may land here too. To restore only byte
            // 0x454F46, the record starts at 0x454F45 and has two bytes, so the loop still gets
            // past it.
            if (from == kIpsEofOffset) {
                // Read as an offset, 0x454F46 is "EOF": start a byte earlier, which writes the original byte there
                // again and changes nothing.
                --from;
            }
            if (from >= kIpsOffsetLimit) {
                // The rest is within a record's length of the highest offset: start there, writing the original's
                // bytes before `from` once more, which changes nothing.
                from = kIpsOffsetLimit - 1;
            }
            const std::int64_t n = std::min(to - from, kIpsLongestRecord);
            m_bytes.resize(static_cast<std::size_t>(n));
            m_original.readShared(from, m_bytes);
            const std::span<const std::uint8_t> bytes = m_bytes;
            // Only a record of one value throughout becomes a run; repeats inside a mixed one are
            // not looked for.
            const bool repeated =
                std::all_of(bytes.begin(), bytes.end(), [&](std::uint8_t b) { return b == bytes[0]; });
            m_out.bigEndian(static_cast<std::uint32_t>(from), 3);
            // A run record (8 bytes) is the shorter one from three bytes on.
            if (repeated && n >= 3) {
                // A length of 0 marks a run; its count and single value follow. At n = 4 a run
                // takes 8 bytes and a literal 9.
                m_out.bigEndian(0, 2);
                m_out.bigEndian(static_cast<std::uint32_t>(n), 2);
                m_out.put(bytes[0]);
                note({from, n, UndoPiece::Kind::Run});
            } else {
                m_out.bigEndian(static_cast<std::uint32_t>(n), 2);
                m_out.write(bytes);
                note({from, n, UndoPiece::Kind::Literal});
            }
            m_result.literalBytes += n;
            from += n;
        }
    }

private:
    void note(const UndoPiece& piece) {
        ++m_result.pieces;
        if (m_log != nullptr) {
            m_log->piece(piece);
        }
    }

    PatchWriter& m_out;
    const ImageReader& m_original;
    std::vector<std::uint8_t> m_bytes;
    const std::filesystem::path& m_image;
    PieceLog* m_log;
    UndoResult& m_result;
};

}  // namespace

IpsInfo describeIps(const std::filesystem::path& patch) {
    const File file = File::openForReading(patch);
    const IpsPatch ips = readIpsPatch(file);
    IpsInfo info;
    info.fileLength = static_cast<std::int64_t>(ips.bytes.size());
    info.truncation = ips.truncation;
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    for (const IpsRecord& record : ips.records) {
        ++info.records;
        info.runRecords += record.run ? 1 : 0;
        info.dataBytes += record.length;
        info.lowestOffset = std::min(info.lowestOffset.value_or(record.offset), record.offset);
        info.highestEnd = std::max(info.highestEnd.value_or(record.end()), record.end());
        spans.emplace_back(record.offset, record.end());
    }
    std::sort(spans.begin(), spans.end());
    // After sorting by start, neighbours are enough: a span that reaches into any later one
    // reaches into the next as well. [0, 10), [2, 4), [6, 8) shows at the first pair; [0, 4), [4,
    // 8) only touch and do not count.
    for (std::size_t i = 1; i < spans.size(); ++i) {
        info.overlap = info.overlap || spans[i].first < spans[i - 1].second;
    }
    return info;
}

ApplyResult applyIps(const ApplyOptions& options, ProgressObserver& progress) {
    const File patchFile = openOnce(options.patchFile, options.patch);
    const IpsPatch patch = readIpsPatch(patchFile);
    const ImageReader image = engine::image::openImage(openOnce(options.imageFile, options.image));
    if (!options.output.empty()) {
        refuseToOverwrite(options.output, "patched copy", patchFile, image);
    }
    ApplyResult result;
    result.sizeBefore = image.size();
    const IpsOutcome outcome = ipsOutcome(patch, result.sizeBefore);
    if (outcome.truncationIgnored) {
        result.notes.push_back("the patch's truncation size " + std::to_string(*patch.truncation) +
                               " is past the patched file's end (" + std::to_string(outcome.reach) +
                               " bytes); some appliers grow the file to it, Tolvane leaves it at " +
                               std::to_string(outcome.reach) + " bytes");
    }
    // The records are laid down in memory first, because the size they lead to is needed by the
    // progress and the destination before anything is written.
    IpsPaint patched(result.sizeBefore);
    patched.apply(patch);
    progress.started(patched.size());
    ApplyDestination out(options, patched.size());
    // The smaller size bounds the copy: an image of 100 bytes cut to 80 gives 80 bytes, and one
    // that grows to 120 gives its 100. The patch's pieces go on top, so this must come first.
    copyFront(image, out.file(), std::min(result.sizeBefore, patched.size()), progress);
    std::int64_t written = std::min(result.sizeBefore, patched.size());
    patched.forEach([&](std::int64_t offset, std::span<const std::uint8_t> bytes) {
        out.file().writeAt(offset, bytes);
        written = std::max(written, offset + static_cast<std::int64_t>(bytes.size()));
    });
    // A file that grew past a gap the records leave at its end: the last byte makes the size, the rest reads as
    // zeros.
    if (written < patched.size()) {
        const std::uint8_t zero = 0;
        out.file().writeAt(patched.size() - 1, std::span(&zero, 1));
    }
    advanceOrStop(progress, patched.size());
    // Comes after the last chance to stop, so a run stopped or failed before here does not commit.
    out.commit();
    result.sizeAfter = patched.size();
    result.pieces = static_cast<std::int64_t>(patch.records.size());
    return result;
}

// Takes the original's bytes for the stretches the patch's records write, without building the
// patched file. Where records overlap, the original's bytes go out again with the same values. The
// checks ahead of the progress start write nothing, so a refusal there leaves the undo file
// untouched.
UndoResult writeIpsUndo(const UndoOptions& options, ReplacingFile& undo, ProgressObserver& progress) {
    const File patchFile = openOnce(options.patchFile, options.patch);
    const IpsPatch patch = readIpsPatch(patchFile);
    const ImageReader image = engine::image::openImage(openOnce(options.imageFile, options.image));
    refuseToOverwrite(undo.destination(), "undo patch", patchFile, image);
    UndoResult result;
    result.originalSize = image.size();
    const IpsOutcome outcome = ipsOutcome(patch, result.originalSize);
    result.patchedSize = outcome.patchedSize;
    // Whatever an applier did with a truncation size past the end, the file grew past the original's size.
    const std::int64_t longest = std::max(outcome.reach, patch.truncation.value_or(0));
    // With an original of 100 bytes, records that end within it and a truncation size of 150,
    // `longest` is 150 and the undo ends in a cut to 100: a file grown to 150 needs it, and one
    // left at 100 loses nothing by it.
    const bool cutBack = longest > result.originalSize;
    if (cutBack && result.originalSize >= kIpsOffsetLimit) {
        throw EngineError("The patch makes " + quoted(options.image) +
                          " longer, and the undo would have to cut it "
                          "back to " +
                          std::to_string(result.originalSize) +
                          " bytes, but an IPS truncation size stops below 16 MiB; no undo patch was written.");
    }
    // The tail the patch cut off goes back last: known out of reach before anything is written.
    if (result.originalSize > outcome.patchedSize && result.originalSize > kIpsReach) {
        refuseUnreachable(options.image, outcome.patchedSize, result.originalSize);
    }
    // So are code bytes to carry that no record reaches.
    for (const ByteRange& range : options.carried) {
        if (std::min(range.end, result.originalSize) > kIpsReach) {
            throw EngineError("The undo patch would have to write back " + quoted(options.image) +
                              "'s EDC/ECC bytes from " + offsetText(range.begin) + " to " + offsetText(range.end) +
                              ", but IPS offsets stop below 16 MiB and no record reaches past " +
                              offsetText(kIpsReach) +
                              "; no undo patch was written (leave out --with-edc to write one).");
        }
    }
    if (cutBack && result.originalSize == 0) {
        result.notes.push_back("the undo patch's truncation size is 0, as " + quoted(options.image) +
                               " is empty; some appliers read 0 as no truncation and leave the patched file at " +
                               std::to_string(outcome.patchedSize) + " bytes, Tolvane empties it");
    }

    // One step for each record and one for closing the patch: 3 records make 4 steps, and the last
    // is reported only after the flush.
    progress.started(static_cast<std::int64_t>(patch.records.size()) + 1);
    PatchWriter out(undo.file());
    out.write(std::span(reinterpret_cast<const std::uint8_t*>(kIpsMagic), 5));
    UndoWriter writer(out, image, options.image, options.log, result);
    // The original's bytes exist only below its size, and below the patched size the tail records take over.
    const std::int64_t restorable = std::min(result.originalSize, outcome.patchedSize);
    std::int64_t done = 0;
    for (const IpsRecord& record : patch.records) {
        // With an original of 100 bytes, a record [90, 120) puts back [90, 100), and a record
        // [110, 120) gives an end below its start, for which no record is written.
        writer.restore(record.offset, std::min(record.end(), restorable));
        advanceOrStop(progress, ++done);
    }
    writer.restore(outcome.patchedSize, result.originalSize);
    // Bytes the patched file may hold otherwise than the patch left them (codes made again): records of their own.
    for (const ByteRange& range : options.carried) {
        writer.restore(range.begin, std::min(range.end, result.originalSize));
    }
    // The end mark stands where a reader expects the next record's offset, so it must follow the
    // last record, and the truncation size can only come after it.
    out.write(std::span(reinterpret_cast<const std::uint8_t*>("EOF"), 3));
    if (cutBack) {
        // Fits in three bytes, as a larger original was refused above when a cut is needed.
        out.bigEndian(static_cast<std::uint32_t>(result.originalSize), 3);
    }
    out.finish();
    undo.flush();
    advanceOrStop(progress, ++done);
    result.undoSize = out.written();
    return result;
}

CheckResult checkIps(const std::filesystem::path& patch, const std::filesystem::path& image,
                     ProgressObserver& progress) {
    return checkIps({.patch = patch, .image = image}, progress);
}

// Judges each record against what the whole patch leaves, not against its own bytes: where one
// record writes A at an offset and a later one B, an image holding B lacks neither. The pieces
// that differ are gathered first, then each record is looked up among them, and the count of
// records found there decides the state together with the size.
CheckResult checkIps(const CheckRequest& request, ProgressObserver& progress) {
    const std::filesystem::path& image = request.image;
    const File patchFile = openOnce(request.patchFile, request.patch);
    const IpsPatch ips = readIpsPatch(patchFile);
    const ImageReader imageFile = engine::image::openImage(openOnce(request.imageFile, image));
    const std::int64_t size = imageFile.size();
    IpsPaint after(size);
    after.apply(ips);
    progress.started(after.size());
    // Where the image differs from what the whole patch leaves: a record counts as there when no such place lies
    // in its stretch and the image reaches its end.
    std::vector<std::pair<std::int64_t, std::int64_t>> differing;
    std::vector<std::uint8_t> held;
    after.forEach([&](std::int64_t offset, std::span<const std::uint8_t> bytes) {
        advanceOrStop(progress, offset);
        held.resize(bytes.size());
        readOrZeros(imageFile, size, offset, held);
        // The size is tested as well because `held` has zeros past the image's end: a patch that
        // adds ten zero bytes would otherwise seem applied to an image that lacks them.
        if (offset + static_cast<std::int64_t>(bytes.size()) > size ||
            !std::equal(bytes.begin(), bytes.end(), held.begin())) {
            differing.emplace_back(offset, offset + static_cast<std::int64_t>(bytes.size()));
        }
    });
    std::int64_t there = 0;
    for (const IpsRecord& record : ips.records) {
        const std::int64_t end = std::min(record.end(), after.size());
        // Finds the first differing piece that starts at or after the record, which needs
        // `differing` in ascending order; -1 sorts before any end. The piece before may still
        // reach in: with [5, 12) and [20, 25) differing and a record [10, 15), the search gives
        // [20, 25), and as 12 is past 10 it steps back to [5, 12).
        auto it = std::lower_bound(differing.begin(), differing.end(), std::pair{record.offset, std::int64_t{-1}});
        if (it != differing.begin() && std::prev(it)->second > record.offset) {
            --it;
        }
        const bool differs = it != differing.end() && it->first < end;
        there += record.end() <= size && !differs ? 1 : 0;
    }
    const auto records = static_cast<std::int64_t>(ips.records.size());
    CheckResult result;
    const std::string counts = std::to_string(there) + " of " + std::to_string(records) +
                               (records == 1 ? " record's" : " records'") + " bytes are there already";
    const bool sizeMade = size == after.size();
    // This case has to be tested first: for a patch with only a truncation size, `there` and
    // `records` are both 0, and the size alone decides between patched and unpatched. Likewise an
    // image of 100 bytes that holds all the records but is to be cut to 80 counts as unpatched.
    if (there == records && sizeMade) {
        result.state = CheckResult::State::Patched;
        result.explanation = {quoted(image) + " already holds what the patch writes (" + counts + "): it is patched."};
    } else if (there == 0 || (there == records && !sizeMade)) {
        result.state = CheckResult::State::Unpatched;
        result.explanation = {
            quoted(image) + " does not hold what the patch writes (" + counts + "): it is not patched yet.",
            "IPS keeps no checksum of the file it was made for, so whether this is that file "
            "cannot be told."};
    } else {
        result.explanation = {quoted(image) + " holds part of what the patch writes (" + counts +
                              "): it is neither unpatched nor patched, perhaps patched in part or by another "
                              "version."};
    }
    return result;
}

VerifyResult verifyIps(const std::filesystem::path& source, const std::filesystem::path& reverse,
                       const std::filesystem::path& image, ProgressObserver& progress) {
    return verifyIps({.source = source, .reverse = reverse, .image = image}, progress);
}

// Lays the forward patch and then the reverse one onto a paint of the image's size, so no patched
// or undone file is written. A byte that only the forward patch touched keeps that patch's value:
// if it is 2 where the image has 1, the check fails at that offset.
VerifyResult verifyIps(const VerifyRequest& request, ProgressObserver& progress) {
    const std::filesystem::path& image = request.image;
    const IpsPatch forward = readIpsPatch(openOnce(request.sourceFile, request.source));
    const IpsPatch backward = readIpsPatch(openOnce(request.reverseFile, request.reverse));
    const ImageReader imageFile = engine::image::openImage(openOnce(request.imageFile, image));
    const std::int64_t size = imageFile.size();
    IpsPaint restored(size);
    restored.apply(forward);
    restored.apply(backward);
    progress.started(size);
    VerifyResult result;
    // Must come before the comparison: with equal sizes, the pieces and gaps below lie within the
    // image, and no read runs past its end.
    if (restored.size() != size) {
        result.difference = undoneSizeDiffers(image, restored.size(), size);
        return result;
    }
    // Written stretches must hold the image's bytes; past base(), where the undone file reads as zeros, so must
    // the image outside them.
    std::optional<std::int64_t> first;
    std::vector<std::uint8_t> held;
    // Checks a gap between written pieces, block by block until the first nonzero byte. Below
    // base() the undone file still has the image's own bytes, so nothing is read there: with
    // base() at 80 and a gap from 70 to 95, only 80 to 95 must be zeros.
    const auto zerosUpTo = [&](std::int64_t from, std::int64_t to) {
        for (std::int64_t at = std::max(from, restored.base()); !first && at < to;) {
            held.resize(
                static_cast<std::size_t>(std::min<std::int64_t>(to - at, static_cast<std::int64_t>(kBlockSize))));
            advanceOrStop(progress, at);
            imageFile.readShared(at, held);
            const auto nonzero = std::find_if(held.begin(), held.end(), [](std::uint8_t b) { return b != 0; });
            if (nonzero != held.end()) {
                first = at + (nonzero - held.begin());
            }
            at += static_cast<std::int64_t>(held.size());
        }
    };
    std::int64_t covered = 0;
    restored.forEach([&](std::int64_t offset, std::span<const std::uint8_t> bytes) {
        // The gap before a piece is checked before the piece itself, so `first` is the lowest
        // difference. Once it is set, later pieces are passed over without reading the image.
        zerosUpTo(covered, offset);
        if (!first) {
            held.resize(bytes.size());
            imageFile.readShared(offset, held);
            const auto mismatch = std::mismatch(bytes.begin(), bytes.end(), held.begin());
            if (mismatch.first != bytes.end()) {
                first = offset + (mismatch.first - bytes.begin());
            }
        }
        covered = offset + static_cast<std::int64_t>(bytes.size());
    });
    zerosUpTo(covered, size);
    if (first) {
        result.difference = "The undone file first differs from " + quoted(image) + " at " + offsetText(*first) + ".";
        return result;
    }
    result.bytes = size;
    result.undoes = true;
    return result;
}

namespace {

// check's verdict: a patch found damaged as it is read is judged so. The reversal holds the image against the patch
// through checkIps, where a damaged patch is a check that could not run, and the undo refuses it in its words.
CheckResult checkIpsVerdict(const CheckRequest& request, ProgressObserver& progress) {
    try {
        return checkIps(request, progress);
    } catch (const PatchDamaged& damage) {
        return damagedVerdict(damage);
    }
}

// Holds checkIps itself, not the verdict form above, and is constexpr because it serves as a
// template argument below.
constexpr ByteFormat kIpsSteps{"IPS", writeIpsUndo, applyIps, checkIps, ReverseCheck::Always};

}  // namespace

const FormatDescriptor& ipsFormat() {
    static constexpr std::string_view kMagics[] = {kIpsMagic};
    static constexpr std::string_view kEndings[] = {"ips"};
    static constexpr FormatEntryPoints kRun{reverseThrough<kIpsSteps>, applyThrough<kIpsSteps>, checkIpsVerdict,
                                            verifyIps, "does not look unpatched"};
    // Refers to the tables above it, and callers get a reference to it, so all of them are static
    // and outlast the call.
    static constexpr FormatDescriptor kIps{"IPS", {}, "", kMagics, kEndings, {.sectorFix = true, .forcedApply = true},
                                           &kRun};
    return kIps;
}

}  // namespace tolvane::engine
