/*
 * Opens a CHD image, checks its structure and serves byte ranges of the disc by decoding hunks
 * into a cache. The constructor reads header, map, metadata and tracks in that order, since each
 * step uses what the ones before it found. A read is cut into pieces that name a source hunk and a
 * destination; the pieces are sorted by hunk, fetched in batches that fit the cache, and copied
 * out. fetch() alone puts hunks into the cache, and the spans and pointers taken from it hold only
 * until the next fetch. Uncompressed images that carry a data SHA-1 are also checked against it,
 * once all hunks with disc data have been read.
 */
#include "engine/chd/ChdImage.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "engine/chd/Codecs.h"
#include "engine/chd/Crc16.h"
#include "engine/io/Error.h"
#include "engine/io/SysCalls.h"
#include "engine/io/WorkerPool.h"

namespace tolvane::engine::chd {

namespace {

// Tag (4 bytes), flags (1), data length (3) and the offset of the next entry (8), all big-endian.
constexpr std::size_t kMetadataHeader = 16;
// More entries than any image has: a chain that goes on is a loop.
constexpr std::size_t kMostMetadata = 4096;

// findTracks() parses the first two kinds with the same parser and refuses an image that has
// either of the last two.
constexpr std::uint32_t kTrackTag = makeTag('C', 'H', 'T', '2');
constexpr std::uint32_t kOldTrackTag = makeTag('C', 'H', 'T', 'R');
constexpr std::uint32_t kGdTrackTag = makeTag('C', 'H', 'G', 'D');
constexpr std::uint32_t kOldCdTag = makeTag('C', 'H', 'C', 'D');

}  // namespace

// What one decoding thread needs for itself: decode() writes to both members, so two threads must
// not share a Worker. Both are kept from hunk to hunk.
struct ChdImage::Worker {
    explicit Worker(std::uint32_t hunkBytes) : decoder(hunkBytes) {}
    HunkDecoder decoder;
    std::vector<std::uint8_t> stored;
};

ChdImage::ChdImage(File file) : m_file(std::move(file)), m_name(quoted(m_file.path())) {
    const std::int64_t fileSize = m_file.size();
    m_fileSize = static_cast<std::uint64_t>(std::max<std::int64_t>(fileSize, 0));
    // A file shorter than a header gives a shorter buffer, so that parse() can say what is wrong
    // with it instead of the read failing first.
    std::vector<std::uint8_t> head(std::min<std::uint64_t>(m_fileSize, ChdHeader::kLength));
    m_file.readExactlyAt(0, head);
    m_header = ChdHeader::parse(head, m_fileSize, m_name);

    // parse() made sure the map starts inside the file, so this subtraction cannot wrap and at
    // least one byte is read. These first bytes are what mapBytesWanted() works from; its answer
    // is then capped at the rest of the file, so a wrong size in the map cannot ask for a larger
    // buffer.
    std::vector<std::uint8_t> mapStart(std::min<std::uint64_t>(16, m_fileSize - m_header.mapOffset));
    m_file.readExactlyAt(static_cast<std::int64_t>(m_header.mapOffset), mapStart);
    const std::uint64_t wanted = std::min(mapBytesWanted(m_header, mapStart), m_fileSize - m_header.mapOffset);
    std::vector<std::uint8_t> mapBytes(static_cast<std::size_t>(wanted));
    m_file.readExactlyAt(static_cast<std::int64_t>(m_header.mapOffset), mapBytes);
    m_map = readMap(m_header, mapBytes, m_fileSize, m_name);

    for (const std::uint32_t tag : m_header.codecs) {
        if (isCdCodec(tag) && m_header.hunkBytes % kCdFrameBytes != 0) {
            damaged("its codec \"" + tagName(tag) + "\" needs hunks of whole CD frames, and its hunks are " +
                    std::to_string(m_header.hunkBytes) + " bytes");
        }
    }
    readMetadata();
    // One letter changed in a track's metadata moves the disc's bytes; its SHA-1 in the header tells. chdman
    // leaves both SHA-1s zero in the images it writes uncompressed, which then have none to check.
    const bool carriesSha1 = m_header.compressed() || m_header.rawSha1 != Sha1Digest{} || m_header.sha1 != Sha1Digest{};
    if (carriesSha1 && overallSha1(m_header.rawSha1, m_metadata) != m_header.sha1) {
        damaged("its metadata and data SHA-1 do not match the SHA-1 in its header");
    }
    // Comes after the SHA-1 check, so that where the image carries one, the tracks are built from
    // metadata that matched it.
    findTracks();
    if (isCd()) {
        const CdTrack& last = m_tracks.back();
        // The end of the last track in the BIN is the size of the disc as readers see it; subcode
        // and padding frames do not count towards it.
        m_size = static_cast<std::int64_t>(last.binOffset + std::uint64_t{last.frames} * last.dataBytes);
    } else {
        m_size = static_cast<std::int64_t>(m_header.logicalBytes);
    }

    // At least two slots, even where a single hunk is larger than the whole cache budget.
    const std::size_t slots = std::max<std::size_t>(2, kCacheBytes / m_header.hunkBytes);
    m_cache.resize(slots);
    // Needs the tracks and m_size, which say which hunks hold disc data.
    if (!m_header.compressed() && m_header.rawSha1 != Sha1Digest{}) {
        markHunksToSee();
    }
}

ChdImage::~ChdImage() = default;

// Hashes the raw data's SHA-1 followed by one 24-byte entry for each metadata item flagged for
// hashing: its tag in big-endian order, then the SHA-1 of its data.
Sha1Digest ChdImage::overallSha1(const Sha1Digest& rawSha1, const std::vector<Metadata>& metadata) {
    constexpr std::uint8_t kHashedMetadata = 0x01;
    std::vector<std::array<std::uint8_t, 24>> hashes;
    for (const Metadata& item : metadata) {
        if ((item.flags & kHashedMetadata) == 0) {
            continue;
        }
        std::array<std::uint8_t, 24> entry{};
        for (std::size_t i = 0; i < 4; ++i) {
            entry[i] = static_cast<std::uint8_t>(item.tag >> (24 - 8 * i));
        }
        const Sha1Digest digest = sha1Of(item.data);
        std::copy(digest.begin(), digest.end(), entry.begin() + 4);
        hashes.push_back(entry);
    }
    // Sorted by bytes, so the order of the entries in the file has no effect on the result.
    std::sort(hashes.begin(), hashes.end());
    Sha1 overall;
    overall.update(rawSha1);
    for (const auto& entry : hashes) {
        overall.update(entry);
    }
    return overall.finish();
}

// Marks the hunks that hold track data, or all the data where there are no tracks. Hunks with
// nothing but padding stay unmarked: no piece ever names them, and waiting for them could put the
// check off for good.
void ChdImage::markHunksToSee() {
    m_unseen.assign(m_header.hunkCount, false);
    const auto mark = [&](std::uint64_t from, std::uint64_t to) {  // logical bytes [from, to)
        // With hunks of 100 bytes, [150, 300) marks hunks 1 and 2; hunk 3 starts at 300 and is
        // left out.
        for (std::uint64_t hunk = from / m_header.hunkBytes; hunk * m_header.hunkBytes < to; ++hunk) {
            m_unseen[hunk] = true;
        }
    };
    if (isCd()) {
        for (const CdTrack& track : m_tracks) {
            // An empty range that starts inside a hunk would still mark that hunk.
            if (track.frames > 0) {
                mark(track.firstFrame * kCdFrameBytes, (track.firstFrame + track.frames) * kCdFrameBytes);
            }
        }
    } else {
        mark(0, static_cast<std::uint64_t>(m_size));
    }
    m_unseenCount = static_cast<std::size_t>(std::count(m_unseen.begin(), m_unseen.end(), true));
}

// Counts down the marked hunks as they are first decoded, and runs the full check when the last
// one is in. From then on the count is zero and the early return keeps the check from running
// again.
void ChdImage::sawHunks(std::span<const std::uint32_t> hunks) {
    if (m_unseenCount == 0) {
        return;
    }
    for (const std::uint32_t hunk : hunks) {
        if (m_unseen[hunk]) {
            m_unseen[hunk] = false;
            --m_unseenCount;
        }
    }
    if (m_unseenCount == 0) {
        checkDataSha1();
    }
}

// Decodes into a buffer of its own, so the cache and the hunks just fetched into it stay as they
// are.
void ChdImage::checkDataSha1() {
    // The hunks are the file's own bytes: read once more in order, they cost a pass over the file.
    m_workers.resize(std::max<std::size_t>(m_workers.size(), 1));
    if (!m_workers[0]) {
        m_workers[0] = std::make_unique<Worker>(m_header.hunkBytes);
    }
    Sha1 sha1;
    std::vector<std::uint8_t> bytes(m_header.hunkBytes);
    std::uint64_t left = m_header.logicalBytes;
    for (std::uint32_t hunk = 0; hunk < m_header.hunkCount; ++hunk) {
        decode(hunk, bytes, *m_workers[0]);
        // The last hunk may reach past the data, and only the logical bytes are hashed: 10000
        // bytes in hunks of 4096 are taken as 4096, 4096 and 1808.
        const auto here = static_cast<std::size_t>(std::min<std::uint64_t>(left, bytes.size()));
        sha1.update(std::span(bytes).first(here));
        left -= here;
    }
    // Kept in a member so that every later fetch() fails too, even for hunks already in the cache.
    m_dataWrong = sha1.finish() != m_header.rawSha1;
    if (m_dataWrong) {
        damaged("its data does not match the data SHA-1 in its header");
    }
}

// Does not return. Callers count on that: the code after a failed check takes the check as passed.
// `why` is a clause without a full stop.
void ChdImage::damaged(const std::string& why) const {
    throw EngineError("The CHD image " + m_name + " is damaged: " + why + ".");
}

// Follows the chain of entries from the header's offset until a next offset of 0; an image without
// metadata starts at 0 and gets an empty list. The order of the chain is kept, and findTracks()
// depends on it.
void ChdImage::readMetadata() {
    std::unordered_set<std::uint64_t> seen;
    std::uint64_t at = m_header.metadataOffset;
    while (at != 0) {
        if (m_metadata.size() >= kMostMetadata || !seen.insert(at).second) {
            damaged("its metadata entries run in a loop");
        }
        // Compares by subtraction, after making sure `at` is within the file, because adding to an
        // offset near 2^64 would wrap. The length check below can subtract the entry header for
        // the same reason.
        if (at < ChdHeader::kLength || at > m_fileSize || m_fileSize - at < kMetadataHeader) {
            damaged("a metadata entry lies past the end of the file");
        }
        std::array<std::uint8_t, kMetadataHeader> entry{};
        m_file.readExactlyAt(static_cast<std::int64_t>(at), entry);
        Metadata item;
        item.tag = static_cast<std::uint32_t>(readBig(entry, 0, 4));
        item.flags = entry[4];
        const std::uint64_t length = readBig(entry, 5, 3);
        const std::uint64_t next = readBig(entry, 8, 8);
        if (m_fileSize - at - kMetadataHeader < length) {
            damaged("a metadata entry runs past the end of the file");
        }
        item.data.resize(static_cast<std::size_t>(length));
        m_file.readExactlyAt(static_cast<std::int64_t>(at + kMetadataHeader), item.data);
        m_metadata.push_back(std::move(item));
        at = next;
    }
}

// Builds m_tracks from the metadata and leaves it empty for an image that is not a CD, which is
// what isCd() is asked about elsewhere.
void ChdImage::findTracks() {
    for (const Metadata& item : m_metadata) {
        if (item.tag == kGdTrackTag) {
            throw EngineError("The CHD image " + m_name + " holds a GD-ROM, which is not supported.");
        }
        if (item.tag == kOldCdTag) {
            throw EngineError("The CHD image " + m_name +
                              " describes its tracks in an old form that is not supported.");
        }
        if (item.tag != kTrackTag && item.tag != kOldTrackTag) {
            continue;
        }
        CdTrack track;
        const std::string_view text(reinterpret_cast<const char*>(item.data.data()), item.data.size());
        if (!parseTrack(text, track)) {
            damaged("it describes a track in a way that cannot be read (\"" + std::string(text.substr(0, 80)) + "\")");
        }
        // Numbers must run 1, 2, 3 in the order of the chain, since layOut() places the tracks in
        // that order. A repeated or skipped number is refused.
        if (track.number != m_tracks.size() + 1) {
            damaged("its track " + std::to_string(track.number) + " is out of order");
        }
        m_tracks.push_back(std::move(track));
    }
    if (m_tracks.empty()) {
        // A CD's frames without tracks to place them would be read as raw data, subcode and padding with them.
        const bool cdCodec = std::any_of(m_header.codecs.begin(), m_header.codecs.end(), isCdCodec);
        if (m_header.unitBytes == kCdFrameBytes || cdCodec) {
            damaged("it holds CD frames, and no track metadata that can be read");
        }
        return;
    }
    // With whole frames in each hunk, no frame crosses from one hunk to the next; addPieces()
    // relies on this for audio.
    if (m_header.unitBytes != kCdFrameBytes || m_header.hunkBytes % kCdFrameBytes != 0) {
        damaged("it describes CD tracks, and its units are not CD frames");
    }
    const std::uint64_t frames = layOut(m_tracks);
    // Once this holds, each frame of each track falls in a hunk of the map, so later lookups by
    // frame need no check of their own.
    if (frames > m_header.logicalBytes / kCdFrameBytes) {
        damaged("its tracks need " + std::to_string(frames) + " frames, more than its data holds");
    }
}

// Adds the pieces for `length` bytes from `logical`, a position in the CHD's logical data. With
// hunks of 4096 bytes, 200 bytes from 4000 become a piece of 96 in hunk 0 and one of 104 in hunk
// 1.
void ChdImage::addPieces(std::uint64_t logical, std::uint32_t length, std::uint32_t within, bool swapped,
                         std::size_t at, std::uint8_t* base, std::vector<Piece>& pieces) const {
    // Where raw data crosses hunks, one piece a hunk.
    while (length > 0) {
        const auto hunk = static_cast<std::uint32_t>(logical / m_header.hunkBytes);
        const auto inHunk = static_cast<std::uint32_t>(logical % m_header.hunkBytes);
        // A swapped piece is not cut: `logical` is the start of its frame, and the frame lies
        // within one hunk.
        const std::uint32_t here = swapped ? length : std::min<std::uint32_t>(length, m_header.hunkBytes - inHunk);
        std::uint32_t source = hunk;
        // For a copy, the entry's offset is the number of the original hunk, not a place in the
        // file. Pieces name the original, so a hunk and its copies share one cache slot.
        if (m_map[hunk].kind == HunkEntry::Copy) {
            source = static_cast<std::uint32_t>(m_map[hunk].offset);
        }
        pieces.push_back(Piece{source, hunk, inHunk, within, here, swapped, at, base});
        logical += here;
        at += here;
        length -= here;
    }
}

// The request must lie within m_size; read() clips it and places() refuses it before calling this.
void ChdImage::cutIntoPieces(const Request& request, std::vector<Piece>& pieces) const {
    auto offset = static_cast<std::uint64_t>(request.offset);
    std::size_t at = 0;
    if (!isCd()) {
        // At most a hunk's size at a time, as addPieces() takes a 32-bit length and a request may
        // be longer.
        while (at < request.length) {
            const auto here =
                static_cast<std::uint32_t>(std::min<std::size_t>(request.length - at, m_header.hunkBytes));
            addPieces(offset + at, here, 0, false, at, request.out, pieces);
            at += here;
        }
        return;
    }
    // Finds the first track that starts after the offset and steps back one. With tracks at 0,
    // 1000 and 3000, offset 1500 finds the one at 3000 and steps back to 1000. The first track
    // starts at 0, so there is one to step back to.
    auto track = std::upper_bound(m_tracks.begin(), m_tracks.end(), offset,
                                  [](std::uint64_t where, const CdTrack& t) { return where < t.binOffset; });
    --track;
    while (at < request.length) {
        const std::uint64_t inTrack = offset + at - track->binOffset;
        const std::uint64_t trackBytes = std::uint64_t{track->frames} * track->dataBytes;
        // Moves on at the end of a track, and past tracks without frames. It cannot run off the
        // list, because the request ends within the last track.
        if (inTrack >= trackBytes) {
            ++track;
            continue;
        }
        // With 2048 data bytes a frame, byte 5000 of a track is byte 904 of frame 2, and at most
        // 1144 bytes come from that frame.
        const std::uint64_t frame = inTrack / track->dataBytes;
        const auto within = static_cast<std::uint32_t>(inTrack % track->dataBytes);
        const auto here =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(request.length - at, track->dataBytes - within));
        const std::uint64_t frameStart = (track->firstFrame + frame) * kCdFrameBytes;
        if (track->audio) {
            // The frame stays whole in one piece: a swapped pair must not be split.
            addPieces(frameStart, here, within, true, at, request.out, pieces);
        } else {
            // Data bytes need no swapping, so the position goes straight to the first byte wanted
            // and `within` stays 0.
            addPieces(frameStart + within, here, 0, false, at, request.out, pieces);
        }
        at += here;
    }
}

// Tells where bytes come from without reading them: the pieces have no destination. Unlike read(),
// it refuses a range that leaves the image.
std::vector<ChdImage::Piece> ChdImage::places(std::int64_t offset, std::size_t length) const {
    std::vector<Piece> pieces;
    if (offset < 0 || offset > m_size || static_cast<std::uint64_t>(m_size - offset) < length) {
        throw EngineError("The CHD image " + m_name + " has no bytes " + std::to_string(offset) + " to " +
                          std::to_string(offset + static_cast<std::int64_t>(length)) + ".");
    }
    cutIntoPieces(Request{offset, nullptr, length}, pieces);
    return pieces;
}

// Hands the hunks to `use` in order, copies under their own number but with their original's
// bytes. The span points into the cache, so `use` must copy what it wants to keep and must not
// read from the image while it still needs the span.
void ChdImage::forEachHunk(std::uint32_t first, std::uint32_t count,
                           const std::function<void(std::uint32_t, std::span<const std::uint8_t>)>& use) {
    std::vector<std::uint32_t> batch;
    const std::uint32_t end = first + count;
    for (std::uint32_t from = first; from < end;) {
        // A batch of at most half the cache, so that the originals copies need stay in it too.
        batch.clear();
        std::uint32_t to = from;
        // Counts originals, not hunks, so a long run of copies of one hunk costs a single place. A
        // cache of 8 slots gives batches of up to 3 originals.
        for (; to < end && batch.size() + 1 < std::max<std::size_t>(1, m_cache.size() / 2); ++to) {
            const HunkEntry& entry = m_map.at(to);
            const auto source = entry.kind == HunkEntry::Copy ? static_cast<std::uint32_t>(entry.offset) : to;
            if (std::find(batch.begin(), batch.end(), source) == batch.end()) {
                batch.push_back(source);
            }
        }
        // With 2 or 3 slots the limit above lets nothing in; taking one hunk anyway keeps the loop
        // moving.
        if (to == from) {
            ++to;
            const HunkEntry& entry = m_map.at(from);
            batch.push_back(entry.kind == HunkEntry::Copy ? static_cast<std::uint32_t>(entry.offset) : from);
        }
        fetch(batch);
        for (std::uint32_t hunk = from; hunk < to; ++hunk) {
            const HunkEntry& entry = m_map[hunk];
            const auto source = entry.kind == HunkEntry::Copy ? static_cast<std::uint32_t>(entry.offset) : hunk;
            use(hunk, m_cache[m_cached.at(source)].bytes);
        }
        from = to;
    }
}

// Fills every request completely, with zeros for what lies past the end of the disc.
void ChdImage::read(std::span<const Request> requests) {
    std::vector<Piece> pieces;
    for (const Request& request : requests) {
        // With a size of 1000, 300 bytes from offset 900 are 100 bytes of data and 200 zeros; an
        // offset past the end gives only zeros.
        const std::int64_t available =
            std::clamp<std::int64_t>(m_size - request.offset, 0, static_cast<std::int64_t>(request.length));
        std::memset(request.out + available, 0, request.length - static_cast<std::size_t>(available));
        if (available > 0) {
            cutIntoPieces(Request{request.offset, request.out, static_cast<std::size_t>(available)}, pieces);
        }
    }
    // Brings the pieces of one hunk together across all requests, so that comparing with the
    // batch's last entry is enough to name each hunk once. addReadAhead() also needs the ascending
    // order.
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.hunk < b.hunk; });

    std::vector<std::uint32_t> batch;
    std::size_t first = 0;
    while (first < pieces.size()) {
        batch.clear();
        std::size_t end = first;
        for (; end < pieces.size(); ++end) {
            if (batch.empty() || batch.back() != pieces[end].hunk) {
                // No more hunks than slots, so the whole batch is in the cache at once when the
                // pieces are copied.
                if (batch.size() == m_cache.size()) {
                    break;
                }
                batch.push_back(pieces[end].hunk);
            }
        }
        addReadAhead(batch);
        fetch(batch);
        for (std::size_t i = first; i < end; ++i) {
            const Piece& piece = pieces[i];
            const std::uint8_t* bytes = m_cache[m_cached.at(piece.hunk)].bytes.data() + piece.inHunk;
            std::uint8_t* out = piece.base + piece.at;
            if (!piece.swapped) {
                std::memcpy(out, bytes, piece.length);
                continue;
            }
            for (std::uint32_t k = 0; k < piece.length; ++k) {
                // Swaps the bytes of each pair, counted from the start of the frame, so a piece
                // may start or end in the middle of a pair: from byte 3, it takes bytes 2, 5, 4
                // and so on.
                out[k] = bytes[(piece.within + k) ^ 1U];
            }
        }
        first = end;
    }
}

void ChdImage::readHunk(std::uint32_t hunk, std::span<std::uint8_t> out) {
    if (hunk >= m_map.size() || out.size() != m_header.hunkBytes) {
        throw EngineError("The CHD image " + m_name + " has no hunk " + std::to_string(hunk) + " of that size.");
    }
    const std::uint32_t source =
        m_map[hunk].kind == HunkEntry::Copy ? static_cast<std::uint32_t>(m_map[hunk].offset) : hunk;
    fetch({&source, 1});
    const std::vector<std::uint8_t>& bytes = m_cache[m_cached.at(source)].bytes;
    std::copy(bytes.begin(), bytes.end(), out.begin());
}

// Gives the hunk's bytes as the file holds them, still compressed. Zeros and copies have none of
// their own, so `out` ends up empty for them.
void ChdImage::readStored(std::uint32_t hunk, std::vector<std::uint8_t>& out) const {
    const HunkEntry& entry = m_map.at(hunk);
    out.resize(entry.kind == HunkEntry::Copy || entry.kind == HunkEntry::Zeros ? 0 : entry.length);
    m_file.readExactlyAt(static_cast<std::int64_t>(entry.offset), out);
}

void ChdImage::addReadAhead(std::vector<std::uint32_t>& batch) const {
    // A block of reads that covers most hunks of its stretch moves through the image, as an ordered patch's do:
    // the hunks after it are decoded along with it, so that each round of decoding keeps the cores busy.
    // Up to half the cache: a round of decoding is then large, and rounds are few, each of which waits for the
    // slowest thread of a busy machine.
    const std::size_t ahead = m_cache.size() / 2;
    // With 16 slots, a batch of 4 to 8 hunks gets up to 8 more; a larger one would no longer fit
    // the cache with them.
    if (batch.size() < 4 || batch.size() + ahead > m_cache.size()) {
        return;
    }
    const std::uint32_t low = batch.front();
    const std::uint32_t high = batch.back();
    // At least half of the stretch must be wanted: hunks 10, 12, 14 and 16 span 7 and pass, while
    // 10, 12, 14 and 18 span 9 and do not.
    if (std::size_t{high - low + 1} > 2 * batch.size()) {
        return;
    }
    const std::size_t wanted = batch.size() + ahead;
    for (std::uint32_t hunk = high + 1; hunk < m_map.size() && batch.size() < wanted; ++hunk) {
        // Copies have no data to decode, and hunks already cached would use up places without
        // giving the threads work.
        if (m_map[hunk].kind != HunkEntry::Copy && !m_cached.contains(hunk)) {
            batch.push_back(hunk);
        }
    }
}

// Brings all of `hunks` into the cache together. They must be originals, each named once, and no
// more than there are slots.
void ChdImage::fetch(std::span<const std::uint32_t> hunks) {
    if (m_dataWrong) {
        damaged("its data does not match the data SHA-1 in its header");
    }
    ++m_clock;
    std::vector<std::uint32_t> missing;
    for (const std::uint32_t hunk : hunks) {
        const auto found = m_cached.find(hunk);
        if (found != m_cached.end()) {
            // Stamped before slots are chosen, so that the hunks of this batch already here count
            // as the newest and are not thrown out for the missing ones.
            m_cache[found->second].lastUse = m_clock;
        } else {
            missing.push_back(hunk);
        }
    }
    if (missing.empty()) {
        return;
    }
    // The least recently used slots take the missing hunks; none of this batch's is among them.
    std::vector<std::uint32_t> order(m_cache.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(missing.size()), order.end(),
                      [&](std::uint32_t a, std::uint32_t b) { return m_cache[a].lastUse < m_cache[b].lastUse; });
    // Slots give up their old hunk before decoding starts. If decoding throws, half-written bytes
    // are then not found under any hunk's number.
    for (std::size_t i = 0; i < missing.size(); ++i) {
        CacheSlot& slot = m_cache[order[i]];
        if (slot.hunk != kNoHunk) {
            m_cached.erase(slot.hunk);
            slot.hunk = kNoHunk;
        }
        slot.bytes.resize(m_header.hunkBytes);
    }
    // Each index writes to its own slot and each thread uses its own Worker, so the decoding needs
    // no lock.
    const auto decodeOne = [&](std::size_t index, unsigned thread) {
        std::unique_ptr<Worker>& worker = m_workers.at(thread);
        if (!worker) {
            worker = std::make_unique<Worker>(m_header.hunkBytes);
        }
        decode(missing[index], m_cache[order[index]].bytes, *worker);
    };
    if (!sysCalls().readOnThreads || missing.size() == 1) {
        m_workers.resize(std::max<std::size_t>(m_workers.size(), 1));
        for (std::size_t i = 0; i < missing.size(); ++i) {
            decodeOne(i, 0);
        }
    } else {
        WorkerPool& pool = WorkerPool::shared();
        // Resized before the threads start, since they hold references into this vector while they
        // work.
        m_workers.resize(std::max<std::size_t>(m_workers.size(), pool.helpers() + 1));
        pool.run(missing.size(), decodeOne);
    }
    // Hunks are entered only after all of them have decoded without an error.
    for (std::size_t i = 0; i < missing.size(); ++i) {
        CacheSlot& slot = m_cache[order[i]];
        slot.hunk = missing[i];
        slot.lastUse = m_clock;
        m_cached.emplace(missing[i], order[i]);
    }
    m_decoded += missing.size();
    // Comes last because it may start the check of the whole data, which throws on a mismatch.
    sawHunks(missing);
}

// Fills `out` with one hunk's data. It changes only `out` and `worker`, so several threads can run
// it at once.
void ChdImage::decode(std::uint32_t hunk, std::span<std::uint8_t> out, Worker& worker) const {
    const HunkEntry& entry = m_map[hunk];
    switch (entry.kind) {
        case HunkEntry::Zeros:
            std::fill(out.begin(), out.end(), std::uint8_t{0});
            return;
        case HunkEntry::Stored:
            m_file.readExactlyAt(static_cast<std::int64_t>(entry.offset), out);
            break;
        case HunkEntry::Copy:
            // Pieces name a copy's original; a copy here means the map changed under the reader.
            damaged("hunk " + std::to_string(hunk) + " is a copy where its original was wanted");
        // Any other kind is the index of the hunk's codec in the header's list.
        default: {
            const std::uint32_t tag = m_header.codecs[entry.kind];
            worker.stored.resize(entry.length);
            m_file.readExactlyAt(static_cast<std::int64_t>(entry.offset), worker.stored);
            // Only the decoder's errors are reported as damage; a failed read of the file, just
            // above, keeps its own message.
            try {
                worker.decoder.decode(tag, worker.stored, out);
            } catch (const EngineError& error) {
                damaged("hunk " + std::to_string(hunk) + " (" + tagName(tag) + ") cannot be decoded: " + error.what());
            }
            break;
        }
    }
    // The CRC is that of the decoded bytes, so one check serves stored and compressed hunks alike.
    if (entry.hasCrc && crc16(out) != entry.crc) {
        damaged("hunk " + std::to_string(hunk) + " does not match its CRC-16");
    }
}

}  // namespace tolvane::engine::chd
