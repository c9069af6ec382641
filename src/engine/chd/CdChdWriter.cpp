/*
 * Turns a disc's bytes and its track list into a CD CHD image, and gives an upper bound on that
 * image's size beforehand. Both entry points derive the frame layout from the same track text that
 * goes into the metadata. The writer works in batches: frames are read and hashed in disc order on
 * the calling thread, hunks are compressed on the worker pool, and the results go to the ChdWriter
 * in hunk order. The hash passed to finish() therefore covers every logical byte in sequence.
 */
#include "engine/chd/CdChdWriter.h"

#include <algorithm>
#include <memory>

#include "engine/chd/CdTracks.h"
#include "engine/chd/ChdHeader.h"
#include "engine/chd/ChdWriter.h"
#include "engine/chd/Codecs.h"
#include "engine/chd/Sha1.h"
#include "engine/io/Error.h"
#include "engine/io/WorkerPool.h"

namespace tolvane::engine::chd {

namespace {

constexpr std::uint32_t kFramesPerHunk = 8;
constexpr std::uint32_t kTrackTag = 0x43485432;  // "CHT2"
constexpr std::uint8_t kHashedMetadata = 0x01;
// Bounds the raw hunks held in memory at once, and sets how often progress is reported and a stop
// is noticed: every 512 frames.
constexpr std::size_t kHunksPerBatch = 64;

// Formats each track and parses the text back, so the layout rests on what a reader of the
// metadata would see. `frames` receives the total from layOut().
std::vector<CdTrack> laidOut(const std::vector<NewCdTrack>& tracks, std::uint64_t& frames) {
    std::vector<CdTrack> placed(tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (!parseTrack(trackText(tracks[i]), placed[i])) {
            throw EngineError("A CHD image cannot hold a track of type " + tracks[i].type + ".");
        }
    }
    frames = layOut(placed);
    return placed;
}

}  // namespace

// A pregap held in the data gets the track's type with a "V" in front, such as "VAUDIO"; otherwise
// PGTYPE is "MODE1" whatever the track's type.
std::string trackText(const NewCdTrack& track) {
    return "TRACK:" + std::to_string(track.number) + " TYPE:" + track.type +
           " SUBTYPE:NONE FRAMES:" + std::to_string(track.frames) + " PREGAP:" + std::to_string(track.pregap) +
           " PGTYPE:" + (track.pregapInData ? "V" + track.type : std::string("MODE1")) +
           " PGSUB:NONE POSTGAP:" + std::to_string(track.postgap);
}

std::int64_t mostCdChdBytes(const std::vector<NewCdTrack>& tracks) {
    std::uint64_t frames = 0;
    static_cast<void>(laidOut(tracks, frames));
    // Rounds up, so a partly filled last hunk counts whole: 20 frames take 3 hunks.
    const std::uint64_t hunks = (frames + kFramesPerHunk - 1) / kFramesPerHunk;
    std::uint64_t metadata = 0;
    for (const NewCdTrack& track : tracks) {
        // A 16-byte entry header, the text, and the NUL that writeCdChd() appends.
        metadata += 16 + trackText(track).size() + 1;
    }
    // The map: a header, its Huffman tree, and at most a kind, a length, a CRC-16 and an offset each.
    return static_cast<std::int64_t>(ChdHeader::kLength + metadata + hunks * kFramesPerHunk * kCdFrameBytes + 1024 +
                                     hunks * 16);
}

void writeCdChd(const File& disc, const std::vector<NewCdTrack>& tracks, File& out, ProgressObserver& progress) {
    std::uint64_t frames = 0;
    const std::vector<CdTrack> placed = laidOut(tracks, frames);
    std::uint64_t discBytes = 0;
    for (const CdTrack& track : placed) {
        discBytes += std::uint64_t{track.frames} * track.dataBytes;
    }
    const std::int64_t size = disc.size();
    // Checked before the ChdWriter exists, so a refusal leaves `out` untouched.
    if (static_cast<std::uint64_t>(size) != discBytes) {
        throw EngineError("The patched disc is " + std::to_string(size) +
                              " bytes long, where the tracks of its CHD image hold " + std::to_string(discBytes) +
                              ": a CHD image of the tracks cannot " +
                              (static_cast<std::uint64_t>(size) > discBytes ? "grow" : "shrink") +
                              ". Nothing was written (an -o name that does not end in .chd writes the patched BIN).",
                          EngineError::Kind::General, EngineError::Changes::None);
    }
    std::vector<ChdImage::Metadata> metadata;
    for (const NewCdTrack& track : tracks) {
        const std::string text = trackText(track);
        ChdImage::Metadata item;
        item.tag = kTrackTag;
        item.flags = kHashedMetadata;
        item.data.assign(text.begin(), text.end());
        item.data.push_back(0);
        metadata.push_back(std::move(item));
    }
    constexpr std::uint32_t kHunkBytes = kFramesPerHunk * kCdFrameBytes;
    // The order matters: HunkEntry::Codec0 below means the first codec listed here, CD LZMA.
    const ChdWriter::Shape shape{{codec::kCdLzma, codec::kCdZlib, codec::kCdFlac, 0},
                                 frames * kCdFrameBytes,
                                 kHunkBytes,
                                 static_cast<std::uint32_t>(kCdFrameBytes)};
    ChdWriter writer(out, shape, std::move(metadata));
    progress.started(size);

    const std::uint64_t hunks = (frames + kFramesPerHunk - 1) / kFramesPerHunk;
    WorkerPool& pool = WorkerPool::shared();
    // One encoder per pool slot, made on first use and kept for later batches, so that hunks
    // packed at the same time do not share one.
    std::vector<std::unique_ptr<HunkEncoder>> encoders(pool.helpers() + 1);
    std::vector<std::vector<std::uint8_t>> batch(kHunksPerBatch, std::vector<std::uint8_t>(kHunkBytes));
    std::vector<ChdWriter::Packed> packed(kHunksPerBatch);
    Sha1 sha1;
    std::uint64_t left = shape.logicalBytes;
    std::size_t track = 0;
    std::int64_t read = 0;
    for (std::uint64_t first = 0; first < hunks; first += kHunksPerBatch) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kHunksPerBatch, hunks - first));
        for (std::size_t h = 0; h < count; ++h) {
            std::vector<std::uint8_t>& hunk = batch[h];
            // The buffers are reused between batches; padding frames and the bytes of a frame past
            // the track's data must read as zero.
            std::fill(hunk.begin(), hunk.end(), std::uint8_t{0});
            for (std::uint32_t f = 0; f < kFramesPerHunk; ++f) {
                const std::uint64_t frame = (first + h) * kFramesPerHunk + f;
                // Frames only go up, so `track` carries on across hunks and batches. A loop, not a
                // single step, passes over tracks that have no frames.
                while (track + 1 < placed.size() && frame >= placed[track + 1].firstFrame) {
                    ++track;
                }
                if (placed.empty() || frame >= placed[track].firstFrame + placed[track].frames) {
                    continue;  // a padding frame
                }
                const CdTrack& t = placed[track];
                const std::span<std::uint8_t> bytes = std::span(hunk).subspan(f * kCdFrameBytes, t.dataBytes);
                // Padding frames take no room in the disc file, so the offset counts from the
                // track's own start there, not from the image's frame number.
                const auto at = static_cast<std::int64_t>(t.binOffset + (frame - t.firstFrame) * t.dataBytes);
                disc.readExactlyAt(at, bytes);
                read = at + static_cast<std::int64_t>(t.dataBytes);
                if (t.audio) {
                    for (std::size_t k = 0; k + 1 < bytes.size(); k += 2) {
                        std::swap(bytes[k], bytes[k + 1]);
                    }
                }
            }
            // The hash stops at the logical size: with 20 frames, the third hunk adds only its
            // first 4, though all 8 are packed.
            const auto here = static_cast<std::size_t>(std::min<std::uint64_t>(left, kHunkBytes));
            sha1.update(std::span(hunk).first(here));
            left -= here;
        }
        // Each task writes only its own `packed` entry; the loop after it needs all of them done.
        pool.run(count, [&](std::size_t index, unsigned slot) {
            std::unique_ptr<HunkEncoder>& encoder = encoders.at(slot);
            if (!encoder) {
                encoder = std::make_unique<HunkEncoder>(true);
            }
            // CD deflate, as the writer packs it, or CD LZMA where that is smaller, as the reference packer chooses.
            packed[index] = writer.pack(batch[index], *encoder);
            std::vector<std::uint8_t> lzma = encoder->encode(codec::kCdLzma, batch[index]);
            // An empty result means no LZMA form to use, and a tie keeps what pack() chose. The
            // CRC from pack() stays in either case.
            if (!lzma.empty() && lzma.size() < packed[index].bytes.size()) {
                packed[index].kind = HunkEntry::Codec0;
                packed[index].bytes = std::move(lzma);
            }
        });
        // Hunks are added in index order, whichever worker finished first.
        for (std::size_t h = 0; h < count; ++h) {
            writer.addStored(packed[h].kind, packed[h].bytes, packed[h].crc);
        }
        if (!progress.advanced(read)) {
            throw EngineError("The apply was stopped; nothing was written.", EngineError::Kind::Stopped);
        }
    }
    writer.finish(sha1.finish());
}

}  // namespace tolvane::engine::chd
