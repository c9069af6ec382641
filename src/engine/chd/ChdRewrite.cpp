/*
 * Makes a changed copy of a CHD image without compressing again the hunks that no change touches.
 * Changes are gathered first, as pieces tied to hunks, with their bytes in one shared pool.
 * Writing then walks the source's decoded hunks once, in order: a hunk is edited and packed again,
 * kept as a copy, or passed on as stored. Packing runs in batches on the worker pool, and results
 * go to a ChdWriter in hunk order. Old and new data are hashed on the way.
 */
#include "engine/chd/ChdRewrite.h"

#include <algorithm>
#include <memory>

#include "engine/chd/ChdWriter.h"
#include "engine/chd/Codecs.h"
#include "engine/chd/Sha1.h"
#include "engine/io/Error.h"
#include "engine/io/WorkerPool.h"

namespace tolvane::engine::chd {

ChdRewrite::ChdRewrite(ChdImage& source) : m_source(source), m_touched(source.header().hunkCount, false) {}

// Edits carry the hunk the disc's bytes belong to (piece.logical), not a copy's original, so
// changing a copy leaves its original alone. Bytes are held by index because m_bytes may move as
// it grows: with 100 bytes already there, a piece at 48 gets from = 148.
void ChdRewrite::change(std::int64_t offset, std::span<const std::uint8_t> bytes) {
    const std::size_t from = m_bytes.size();
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    for (const ChdImage::Piece& piece : m_source.places(offset, bytes.size())) {
        m_edits.push_back(
            Edit{piece.logical, piece.inHunk, piece.within, piece.length, piece.swapped, from + piece.at});
        m_touched[piece.logical] = true;
    }
}

std::int64_t ChdRewrite::changedHunks() const {
    return static_cast<std::int64_t>(std::count(m_touched.begin(), m_touched.end(), true));
}

std::int64_t ChdRewrite::mostBytes() const {
    return m_source.file().size() + changedHunks() * static_cast<std::int64_t>(m_source.header().hunkBytes);
}

void ChdRewrite::write(File& out, const std::function<void(std::uint32_t hunksDone)>& advanced) {
    ChdImage& source = m_source;
    const ChdHeader& header = source.header();
    std::vector<Edit>& edits = m_edits;
    const std::vector<bool>& touched = m_touched;
    const std::vector<std::uint8_t>& recordBytes = m_bytes;
    // The loop below walks the edits with one index that moves only forward, so they must stand in
    // hunk order. The sort is stable so that, within a hunk, a later change still lands on top of
    // an earlier one.
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.hunk < b.hunk; });

    ChdWriter writer(out, {header.codecs, header.logicalBytes, header.hunkBytes, header.unitBytes}, source.metadata());
    Sha1 sha1;
    // Of the data as it was: the new image's SHA-1s are written only over an image that passed its own.
    Sha1 sourceSha1;
    std::size_t nextEdit = 0;
    // The last hunk may reach past the data, and that tail stays out of both hashes: 10000 bytes
    // in hunks of 4096 are hashed as 4096, 4096 and 1808.
    std::uint64_t left = header.logicalBytes;
    // Hunks wait here in order until a batch of changed ones is compressed, many at a time, and then all go out.
    struct Pending {
        bool copy = false;
        std::uint32_t copyOf = 0;
        bool pack = false;  // `packed.bytes` holds the changed hunk's data until it is packed
        ChdWriter::Packed packed;
    };
    constexpr std::size_t kBatchChanged = 64;
    constexpr std::size_t kBatchAll = 512;
    std::vector<Pending> pending;
    std::size_t changedPending = 0;
    WorkerPool& pool = WorkerPool::shared();
    std::vector<std::unique_ptr<HunkEncoder>> encoders(pool.helpers() + 1);
    const auto flush = [&] {
        std::vector<std::size_t> toPack;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            if (pending[i].pack) {
                toPack.push_back(i);
            }
        }
        pool.run(toPack.size(), [&](std::size_t index, unsigned slot) {
            std::unique_ptr<HunkEncoder>& encoder = encoders.at(slot);
            if (!encoder) {
                encoder = std::make_unique<HunkEncoder>();
            }
            Pending& item = pending[toPack[index]];
            // pack() builds its result in new storage before the assignment drops the input. Each
            // task touches only its own item, so no lock is needed.
            item.packed = writer.pack(item.packed.bytes, *encoder);
        });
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
        const HunkEntry& entry = source.map()[hunk];
        Pending item;
        std::span<const std::uint8_t> data = original;
        if (touched[hunk]) {
            std::vector<std::uint8_t>& changed = item.packed.bytes;
            changed.assign(original.begin(), original.end());
            for (; nextEdit < edits.size() && edits[nextEdit].hunk == hunk; ++nextEdit) {
                const Edit& edit = edits[nextEdit];
                const std::uint8_t* from = recordBytes.data() + edit.from;
                for (std::uint32_t k = 0; k < edit.length; ++k) {
                    // For swapped audio with within = 10, bytes 0 and 1 of the piece go to bytes
                    // 11 and 10 of the frame.
                    changed[edit.inHunk + (edit.swapped ? ((edit.within + k) ^ 1U) : k)] = from[k];
                }
            }
            item.pack = true;
            data = changed;
            ++changedPending;
        } else if (entry.kind == HunkEntry::Copy && !touched[entry.offset]) {
            // Each source hunk makes exactly one entry in the new map, so the original's number
            // holds there too.
            item.copy = true;
            item.copyOf = static_cast<std::uint32_t>(entry.offset);
        } else {
            // Kept as stored: a copy of a changed hunk keeps the bytes that hunk had.
            const auto keeper = entry.kind == HunkEntry::Copy ? static_cast<std::uint32_t>(entry.offset) : hunk;
            const HunkEntry& kept = source.map()[keeper];
            source.readStored(keeper, item.packed.bytes);
            item.packed.kind = kept.kind;
            item.packed.crc = kept.crc;
        }
        const std::size_t here = static_cast<std::size_t>(std::min<std::uint64_t>(left, data.size()));
        // `data` may be a view of item.packed.bytes, which flush() replaces with the packed form,
        // so the hashing comes first.
        sha1.update(data.first(here));
        sourceSha1.update(original.first(here));
        left -= here;
        pending.push_back(std::move(item));
        if (changedPending >= kBatchChanged || pending.size() >= kBatchAll) {
            flush();
        }
        advanced(hunk + 1);
    });
    flush();
    // Tested before finish() writes the header, so a mismatch leaves zeros in the header's place.
    if (sourceSha1.finish() != header.rawSha1) {
        throw EngineError("The CHD image " + quoted(source.file().path()) +
                          " is damaged: its data does not match the data SHA-1 in its header. Nothing was written.");
    }
    writer.finish(sha1.finish());
}

}  // namespace tolvane::engine::chd
