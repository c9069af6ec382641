#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/chd/CdTracks.h"
#include "engine/chd/ChdHeader.h"
#include "engine/chd/ChdMap.h"
#include "engine/chd/Sha1.h"
#include "engine/io/File.h"
#include "engine/io/ImageSource.h"

namespace tolvane::engine::chd {

class HunkDecoder;

// A CHD image as the bytes it stands for: for a CD, the single BIN that unpacking it writes (every track's
// frames one after another, 2352 bytes a frame for raw tracks, no subcode, no padding frames, audio in the
// BIN's byte order, Mode 1 sectors with their sync and error correction made again); for anything else, its
// logical bytes. Everything that can be checked without decoding a hunk is checked on opening: the header's
// SHA-1 over the data's SHA-1 and the metadata before the metadata is trusted, and a CD's track metadata. Hunks
// are decoded when a read needs them, each once while it stays in a cache of a few MiB, many at a time on the
// process's worker threads, and each against its CRC-16. An uncompressed image's hunks have no CRC: where its
// header gives a data SHA-1, once reads have asked for every hunk that holds the disc's bytes, its whole data is
// held against that SHA-1 before the read returns.
class ChdImage final : public ImageSource {
public:
    struct Metadata {
        std::uint32_t tag = 0;
        std::uint8_t flags = 0;
        std::vector<std::uint8_t> data;
    };

    // Where some of the disc's bytes lie: in one hunk, and for audio in one frame, whose 16-bit samples are stored
    // with their bytes swapped; the piece's byte k is then the hunk's byte inHunk + ((within + k) ^ 1), else
    // inHunk + k.
    struct Piece {
        std::uint32_t hunk;     // the hunk that holds the bytes (a copy's original)
        std::uint32_t logical;  // the hunk the disc's bytes belong to
        std::uint32_t inHunk;   // where the frame, or the bytes, start in it
        std::uint32_t within;   // bytes into the frame (audio), else 0
        std::uint32_t length;
        bool swapped;
        std::size_t at;  // bytes from the start of the range asked for
        std::uint8_t* base;
    };

    // The cache holds this many bytes of decoded hunks (and at least two hunks, however large).
    static constexpr std::size_t kCacheBytes = std::size_t{4} << 20;

    explicit ChdImage(File file);
    ChdImage(const ChdImage&) = delete;
    ChdImage& operator=(const ChdImage&) = delete;
    ChdImage(ChdImage&&) = delete;
    ChdImage& operator=(ChdImage&&) = delete;
    ~ChdImage() override;

    std::int64_t size() const override { return m_size; }
    void read(std::span<const Request> requests) override;

    const File& file() const { return m_file; }
    const ChdHeader& header() const { return m_header; }
    const std::vector<HunkEntry>& map() const { return m_map; }
    const std::vector<Metadata>& metadata() const { return m_metadata; }
    bool isCd() const { return !m_tracks.empty(); }
    const std::vector<CdTrack>& tracks() const { return m_tracks; }
    // The pieces of the disc's bytes [offset, offset + length) (within size()).
    std::vector<Piece> places(std::int64_t offset, std::size_t length) const;
    // Hands the hunks [first, first + count) to `use` in order, decoded, many at a time on the worker threads.
    void forEachHunk(std::uint32_t first, std::uint32_t count,
                     const std::function<void(std::uint32_t hunk, std::span<const std::uint8_t> bytes)>& use);

    // One hunk as the image's logical bytes have it (a CD hunk: whole frames with subcode, audio as stored),
    // through the cache.
    void readHunk(std::uint32_t hunk, std::span<std::uint8_t> out);
    // A hunk's bytes as the file stores them (compressed), for copying them into another image unchanged.
    void readStored(std::uint32_t hunk, std::vector<std::uint8_t>& out) const;

    // Hunks decoded so far, for tests that hold reads to decoding each hunk once.
    std::uint64_t hunksDecoded() const { return m_decoded; }

    // The header's second SHA-1: of the data's SHA-1 and, sorted, the tag and SHA-1 of each metadata entry
    // marked for hashing.
    static Sha1Digest overallSha1(const Sha1Digest& rawSha1, const std::vector<Metadata>& metadata);

private:
    struct CacheSlot {
        std::uint32_t hunk = kNoHunk;
        std::uint64_t lastUse = 0;
        std::vector<std::uint8_t> bytes;
    };
    struct Worker;
    static constexpr std::uint32_t kNoHunk = 0xffffffff;

    void readMetadata();
    void findTracks();
    void markHunksToSee();
    // Notes the hunks decoded; the one that completes an uncompressed image's set has the whole data checked.
    void sawHunks(std::span<const std::uint32_t> hunks);
    void checkDataSha1();
    void cutIntoPieces(const Request& request, std::vector<Piece>& pieces) const;
    void addPieces(std::uint64_t logical, std::uint32_t length, std::uint32_t within, bool swapped, std::size_t at,
                   std::uint8_t* base, std::vector<Piece>& pieces) const;
    void addReadAhead(std::vector<std::uint32_t>& batch) const;
    // Makes the cache hold every hunk of `hunks` (at most the cache's size), decoding the missing ones at once.
    void fetch(std::span<const std::uint32_t> hunks);
    void decode(std::uint32_t hunk, std::span<std::uint8_t> out, Worker& worker) const;
    [[noreturn]] void damaged(const std::string& why) const;

    File m_file;
    std::string m_name;
    std::uint64_t m_fileSize = 0;
    ChdHeader m_header;
    std::vector<HunkEntry> m_map;
    std::vector<Metadata> m_metadata;
    std::vector<CdTrack> m_tracks;
    std::int64_t m_size = 0;

    std::vector<CacheSlot> m_cache;
    std::unordered_map<std::uint32_t, std::uint32_t> m_cached;  // hunk -> slot
    std::uint64_t m_clock = 0;
    std::vector<std::unique_ptr<Worker>> m_workers;  // one per thread of the pool
    std::uint64_t m_decoded = 0;
    // An uncompressed image's hunks that hold the disc's bytes and that no read has decoded yet.
    std::vector<bool> m_unseen;
    std::size_t m_unseenCount = 0;
    bool m_dataWrong = false;  // every later read is refused too
};

}  // namespace tolvane::engine::chd
