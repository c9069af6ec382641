/*
 * Applies a patch to the disc data inside a compressed CHD image by building a whole new CHD
 * image. A first pass walks the patch's records, checks them against the disc's size and turns
 * them into edits, which are then sorted by hunk. A second pass takes the source's hunks in order:
 * changed ones are edited and packed again, the others go out as copies or as stored bytes. The
 * old and the new data are both hashed on the way. The output is committed last, once the old data
 * has matched the SHA-1 in the source's header.
 */
#include "engine/ops/ChdApply.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/chd/ChdImage.h"
#include "engine/chd/ChdWriter.h"
#include "engine/chd/Codecs.h"
#include "engine/chd/Sha1.h"
#include "engine/io/Error.h"
#include "engine/io/ProgressObserver.h"
#include "engine/io/ReplacingFile.h"
#include "engine/io/WorkerPool.h"
#include "engine/ppf/PatchHeader.h"
#include "engine/ppf/PatchLayout.h"
#include "engine/ppf/RecordWalk.h"

namespace tolvane::engine {

namespace {

// One piece of a record's bytes in one hunk, in the order the records come (a later one wins).
struct Edit {
    // The four numbers say where the piece goes: for a plain piece inHunk is the place of its
    // first byte, for a swapped one it is the base that `within` counts from.
    std::uint32_t hunk;
    std::uint32_t inHunk;
    std::uint32_t within;
    std::uint32_t length;
    bool swapped;
    std::size_t from;  // in the pool of record bytes
};

}  // namespace

// With ApplyBytes::Undo the records' undo bytes are written in place of their patch bytes, so the
// patch must carry undo data. Every refusal made here is thrown before out.commit().
ApplySummary applyToChd(const std::filesystem::path& image, const std::filesystem::path& patch,
                        const std::filesystem::path& output, ProgressObserver& progress, ApplyBytes bytes,
                        bool inPlace) {
    const File patchFile = File::openForReading(patch);
    const Patch model = readPatch(patchFile);
    const PatchShape& shape = model.shape;
    if (bytes == ApplyBytes::Undo) {
        requireUndoData(shape, patch);
    }
    chd::ChdImage source(File::openForReading(image));
    const chd::ChdHeader& header = source.header();
    FileId id;
    // Compared by file identity, not by path, so that another name for the patch file is
    // recognised too. This holds for an in-place apply as well.
    if (identify(output, id) && id == patchFile.id()) {
        throw EngineError("Refusing to write the patched image to " + quoted(output) +
                          ": that is the patch. Choose another name.");
    }
    // An in-place apply may name the image as its output. The source is still being read while the
    // new image is built, so this relies on `out` leaving `output` alone until commit().
    if (!inPlace && identify(output, id) && id == source.file().id()) {
        throw EngineError("Refusing to write the patched copy to " + quoted(output) + ": that is the image itself.",
                          EngineError::Kind::OutputIsImage);
    }
    if (!header.compressed()) {
        throw EngineError("The CHD image " + quoted(image) +
                          " is uncompressed, and only compressed CHD images can be patched; write the patched "
                          "disc as a BIN with an -o name that does not end in .chd instead.");
    }

    const std::int64_t hunkBytes = header.hunkBytes;
    // Both passes share one progress scale: the walk reports places in the patch, the hunk pass
    // goes on from the end of the record area. With that end at 1000 and two hunks of 4096 bytes
    // the total is 9192, and hunk 0 reports 5096.
    const std::int64_t total = shape.recordAreaEnd + static_cast<std::int64_t>(header.hunkCount) * hunkBytes;
    progress.started(total);

    ApplySummary summary;
    summary.bytes = bytes;
    summary.sizeBefore = source.size();
    std::vector<std::uint8_t> recordBytes;
    std::vector<Edit> edits;
    // The whole patch is checked and collected in memory before the output is opened, so a record
    // that does not fit is refused before any hunk is worked on. The batch callback has nothing to
    // do here.
    const bool walked =
        RecordWalk(patchFile, shape, nullptr)
            .run(
                [&](const Record& record) {
                    ++summary.records;
                    if (!record.data.empty()) {
                        const auto length = static_cast<std::int64_t>(record.data.size());
                        if (record.target + length > source.size()) {
                            throw EngineError("The patch " + quoted(patch) + " writes up to offset " +
                                              std::to_string(record.target + length) + ", past the end of the disc " +
                                              "in " + quoted(image) + " (" + std::to_string(source.size()) +
                                              " bytes); a CHD image cannot grow. Nothing was written.");
                        }
                        const std::size_t from = recordBytes.size();
                        // The edits below are cut to the length of record.data, so the undo bytes
                        // have to be as many as the patch bytes.
                        const auto& written = bytes == ApplyBytes::Undo ? record.undo : record.data;
                        recordBytes.insert(recordBytes.end(), written.begin(), written.end());
                        // A record may span several hunks, and gives one edit for each piece.
                        // piece.at counts from the record's first byte, hence the addition of
                        // `from`.
                        for (const chd::ChdImage::Piece& piece : source.places(record.target, record.data.size())) {
                            edits.push_back(Edit{piece.logical, piece.inHunk, piece.within, piece.length, piece.swapped,
                                                 from + piece.at});
                        }
                        summary.dataBytes += length;
                        summary.dataEnd = std::max(summary.dataEnd, record.target + length);
                    }
                    // False asks the walk to end, which then shows as `walked` being false.
                    return progress.advanced(record.end());
                },
                [](const WalkBatch&) {});
    if (!walked) {
        throw EngineError("The apply was stopped; nothing was written.", EngineError::Kind::Stopped);
    }
    summary.sizeAfter = summary.sizeBefore;
    // The sort must be stable: where two records write the same byte of a hunk, the later one has
    // to stay later to win. Ascending hunks also let the second pass consume the edits with a
    // single running index.
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.hunk < b.hunk; });

    std::vector<bool> touched(header.hunkCount, false);
    for (const Edit& edit : edits) {
        touched[edit.hunk] = true;
    }

    ReplacingFile out(output);
    // At most the image as it is, with every changed hunk stored whole beside what it had.
    const auto changed = static_cast<std::int64_t>(std::count(touched.begin(), touched.end(), true));
    out.reserve(source.file().size() + changed * static_cast<std::int64_t>(header.hunkBytes));
    chd::ChdWriter writer(out.file(), {header.codecs, header.logicalBytes, header.hunkBytes, header.unitBytes},
                          source.metadata());
    chd::Sha1 sha1;
    // Of the data as it was: the new image's SHA-1s are written only over an image that passed its own.
    chd::Sha1 sourceSha1;
    std::size_t nextEdit = 0;
    // Bytes of disc data not hashed yet. It keeps the filler after the end of the data in the last
    // hunk out of both SHA-1s.
    std::uint64_t left = header.logicalBytes;
    // Hunks wait here in order until a batch of changed ones is compressed, many at a time, and then all go out.
    struct Pending {
        bool copy = false;
        std::uint32_t copyOf = 0;
        bool pack = false;  // `packed.bytes` holds the changed hunk's data until it is packed
        chd::ChdWriter::Packed packed;
    };
    // Whichever limit is reached first starts a flush: 64 changed hunks are enough work to share
    // out, and 512 hunks of any sort bound what waits in memory when few are changed.
    constexpr std::size_t kBatchChanged = 64;
    constexpr std::size_t kBatchAll = 512;
    std::vector<Pending> pending;
    std::size_t changedPending = 0;
    WorkerPool& pool = WorkerPool::shared();
    // One encoder for each slot, made when the slot first needs it, so that threads working at
    // once do not share one.
    std::vector<std::unique_ptr<chd::HunkEncoder>> encoders(pool.helpers() + 1);
    const auto flush = [&] {
        std::vector<std::size_t> toPack;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            if (pending[i].pack) {
                toPack.push_back(i);
            }
        }
        // Packing may end in any order, since each task replaces its own item. pack() is called on
        // the one writer from several threads at once, so it must not change state they share.
        pool.run(toPack.size(), [&](std::size_t index, unsigned slot) {
            std::unique_ptr<chd::HunkEncoder>& encoder = encoders.at(slot);
            if (!encoder) {
                encoder = std::make_unique<chd::HunkEncoder>();
            }
            Pending& item = pending[toPack[index]];
            item.packed = writer.pack(item.packed.bytes, *encoder);
        });
        // Back on one thread: the hunks are added in the order they were queued, which gives each
        // its number in the new image.
        for (const Pending& item : pending) {
            if (item.copy) {
                writer.addCopy(item.copyOf);
            } else {
                writer.addStored(item.packed.kind, item.packed.bytes, item.packed.crc);
            }
        }
        pending.clear();
        changedPending = 0;
    };
    source.forEachHunk(0, header.hunkCount, [&](std::uint32_t hunk, std::span<const std::uint8_t> original) {
        const chd::HunkEntry& entry = source.map()[hunk];
        Pending item;
        std::span<const std::uint8_t> data = original;
        if (touched[hunk]) {
            std::vector<std::uint8_t>& changed = item.packed.bytes;
            changed.assign(original.begin(), original.end());
            for (; nextEdit < edits.size() && edits[nextEdit].hunk == hunk; ++nextEdit) {
                const Edit& edit = edits[nextEdit];
                const std::uint8_t* from = recordBytes.data() + edit.from;
                for (std::uint32_t k = 0; k < edit.length; ++k) {
                    // A swapped piece has the two bytes of each 16-bit word exchanged in the hunk,
                    // so the lowest bit of the place is flipped. With `within` 3 and length 2 the
                    // bytes go to inHunk + 2 and inHunk + 5. The parity is taken before inHunk is
                    // added.
                    changed[edit.inHunk + (edit.swapped ? ((edit.within + k) ^ 1U) : k)] = from[k];
                }
            }
            item.pack = true;
            data = changed;
            ++changedPending;
        } else if (entry.kind == chd::HunkEntry::Copy && !touched[entry.offset]) {
            // Both this hunk and the one it refers to are unchanged, so the reference still gives
            // the right data.
            item.copy = true;
            item.copyOf = static_cast<std::uint32_t>(entry.offset);
        } else {
            // Kept as stored: a copy of a changed hunk keeps the bytes that hunk had.
            const auto keeper = entry.kind == chd::HunkEntry::Copy ? static_cast<std::uint32_t>(entry.offset) : hunk;
            // The stored bytes go over without being packed again, so their kind and CRC must come
            // from the same entry as the bytes. If hunk 9 is a copy of hunk 4 and hunk 4 is
            // edited, hunk 9 takes hunk 4's old stored bytes.
            const chd::HunkEntry& kept = source.map()[keeper];
            source.readStored(keeper, item.packed.bytes);
            item.packed.kind = kept.kind;
            item.packed.crc = kept.crc;
        }
        // With 10000 bytes of data in hunks of 4096, the third hunk adds its first 1808 bytes.
        const std::size_t here = static_cast<std::size_t>(std::min<std::uint64_t>(left, data.size()));
        // Hashing comes before the item is queued and flushed: for a changed hunk `data` looks
        // into item.packed.bytes, which packing replaces.
        sha1.update(data.first(here));
        sourceSha1.update(original.first(here));
        left -= here;
        pending.push_back(std::move(item));
        if (changedPending >= kBatchChanged || pending.size() >= kBatchAll) {
            flush();
        }
        if (!progress.advanced(shape.recordAreaEnd + (static_cast<std::int64_t>(hunk) + 1) * hunkBytes)) {
            throw EngineError("The apply was stopped; nothing was written.", EngineError::Kind::Stopped);
        }
    });
    // The last batch is usually below both limits and still waits here.
    flush();
    // This can be known only after the last hunk, which is why the output is not committed until
    // now.
    if (sourceSha1.finish() != header.rawSha1) {
        throw EngineError("The CHD image " + quoted(image) +
                          " is damaged: its data does not match the data SHA-1 in its header. Nothing was written.");
    }
    // finish() completes the image with the SHA-1 of the new data and has to come before the
    // commit that puts it in place.
    writer.finish(sha1.finish());
    out.commit();
    return summary;
}

}  // namespace tolvane::engine
