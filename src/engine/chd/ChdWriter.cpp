/*
 * Lays out a CHD file front to back and fills in its header at the end. Construction reserves the
 * header with zeros and writes the metadata chain; after that each hunk is appended at a running
 * position and noted in the map, whose index is the hunk's number. Hunks must therefore be added
 * in order, one call for each. Finishing encodes the map behind the last hunk and only then writes
 * the header that points to it.
 */
#include "engine/chd/ChdWriter.h"

#include <algorithm>
#include <cstring>

#include "engine/chd/Codecs.h"
#include "engine/chd/Crc16.h"
#include "engine/io/Error.h"

namespace tolvane::engine::chd {

namespace {

// Tag (4 bytes), flags (1), data length (3) and the file offset of the next entry (8).
constexpr std::size_t kMetadataHeader = 16;

// Writes the low `width` bytes, highest first: 0x1234 with width 4 becomes 00 00 12 34. Higher
// bits are dropped, so the value has to fit.
void putBig(std::uint8_t* out, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>(value & 0xff);
        value >>= 8;
    }
}

// Deflate first: of the codecs a writer can make, it is the quickest, and it is the one a CD image has anyway.
constexpr std::array<std::uint32_t, 6> kPreference = {codec::kCdZlib, codec::kZlib,   codec::kCdZstd,
                                                      codec::kZstd,   codec::kCdLzma, codec::kLzma};

}  // namespace

ChdWriter::ChdWriter(File& out, const Shape& shape, std::vector<ChdImage::Metadata> metadata)
    : m_out(out), m_shape(shape), m_metadata(std::move(metadata)), m_encoder(std::make_unique<HunkEncoder>()) {
    m_codec = 4;
    // The order of preference decides, not the order of the slots: with CD LZMA in slot 0 and CD
    // zlib in slot 1, m_codec becomes 1.
    for (const std::uint32_t tag : kPreference) {
        const auto slot = std::find(m_shape.codecs.begin(), m_shape.codecs.end(), tag);
        if (slot != m_shape.codecs.end()) {
            m_codec = static_cast<std::uint32_t>(slot - m_shape.codecs.begin());
            break;
        }
    }
    // The header is written last; until then its place holds zeros, which no reader takes for an image.
    std::vector<std::uint8_t> bytes(ChdHeader::kLength, 0);
    std::uint64_t at = ChdHeader::kLength;
    for (std::size_t i = 0; i < m_metadata.size(); ++i) {
        const ChdImage::Metadata& item = m_metadata[i];
        // Entries lie end to end, so the next one starts 16 bytes plus this one's data further on.
        // The last entry's 0 ends the chain.
        const std::uint64_t next = i + 1 < m_metadata.size() ? at + kMetadataHeader + item.data.size() : 0;
        std::array<std::uint8_t, kMetadataHeader> head{};
        putBig(head.data(), item.tag, 4);
        head[4] = item.flags;
        putBig(head.data() + 5, item.data.size(), 3);
        putBig(head.data() + 8, next, 8);
        bytes.insert(bytes.end(), head.begin(), head.end());
        bytes.insert(bytes.end(), item.data.begin(), item.data.end());
        at += kMetadataHeader + item.data.size();
    }
    m_out.writeAt(0, bytes);
    m_firstHunk = bytes.size();
    m_next = m_firstHunk;
}

ChdWriter::~ChdWriter() = default;

// The entry's offset is left unset: encodeMap() works it out in finish() from the lengths, which
// is right only because hunks are written without gaps and in map order.
void ChdWriter::addStored(HunkEntry::Kind kind, std::span<const std::uint8_t> stored, std::uint16_t crc) {
    m_out.writeAt(static_cast<std::int64_t>(m_next), stored);
    HunkEntry entry;
    entry.kind = kind;
    entry.length = static_cast<std::uint32_t>(stored.size());
    entry.crc = crc;
    m_map.push_back(entry);
    m_next += stored.size();
}

// Changes no member, so several threads may call it at once, each with its own encoder.
ChdWriter::Packed ChdWriter::pack(std::span<const std::uint8_t> hunk, HunkEncoder& encoder) const {
    Packed packed;
    // Taken over the hunk before compression, since a reader checks the CRC after decoding.
    packed.crc = crc16(hunk);
    if (m_codec < 4) {
        packed.bytes = encoder.encode(m_shape.codecs[m_codec], hunk);
        // An empty result means that compressing gained nothing, and the hunk falls through to
        // being stored.
        if (!packed.bytes.empty()) {
            packed.kind = static_cast<HunkEntry::Kind>(m_codec);
            return packed;
        }
    }
    packed.kind = HunkEntry::Stored;
    packed.bytes.assign(hunk.begin(), hunk.end());
    return packed;
}

void ChdWriter::addData(std::span<const std::uint8_t> hunk) {
    const Packed packed = pack(hunk, *m_encoder);
    addStored(packed.kind, packed.bytes, packed.crc);
}

void ChdWriter::addCopy(std::uint32_t earlier) {
    if (earlier >= m_map.size()) {
        throw EngineError("A CHD hunk can only copy an earlier one.");
    }
    HunkEntry entry;
    entry.kind = HunkEntry::Copy;
    // A copy must name a hunk that is not itself a copy: if hunk 3 copies hunk 1, a request to
    // copy 3 is recorded as a copy of 1.
    entry.offset = m_map[earlier].kind == HunkEntry::Copy ? m_map[earlier].offset : earlier;
    m_map.push_back(entry);
}

void ChdWriter::finish(const Sha1Digest& rawSha1) {
    // Rounded up, so a partly used last hunk counts: 10000 bytes in hunks of 4096 give 14095 /
    // 4096 = 3.
    const std::uint64_t hunkCount = (m_shape.logicalBytes + m_shape.hunkBytes - 1) / m_shape.hunkBytes;
    if (m_map.size() != hunkCount) {
        throw EngineError("A CHD image was given " + std::to_string(m_map.size()) + " hunks of " +
                          std::to_string(hunkCount) + ".");
    }
    const std::vector<std::uint8_t> map = encodeMap(m_map, m_firstHunk, m_shape.hunkBytes);
    const std::uint64_t mapOffset = m_next;
    m_out.writeAt(static_cast<std::int64_t>(mapOffset), map);

    std::array<std::uint8_t, ChdHeader::kLength> header{};
    std::copy(ChdHeader::kMagic.begin(), ChdHeader::kMagic.end(), header.begin());
    using Offsets = ChdHeader::Offsets;
    putBig(header.data() + Offsets::length, ChdHeader::kLength, 4);
    putBig(header.data() + Offsets::version, ChdHeader::kVersion, 4);
    for (std::size_t i = 0; i < 4; ++i) {
        putBig(header.data() + Offsets::codecs + 4 * i, m_shape.codecs[i], 4);
    }
    putBig(header.data() + Offsets::logicalBytes, m_shape.logicalBytes, 8);
    putBig(header.data() + Offsets::mapOffset, mapOffset, 8);
    putBig(header.data() + Offsets::metadataOffset, m_metadata.empty() ? 0 : ChdHeader::kLength, 8);
    putBig(header.data() + Offsets::hunkBytes, m_shape.hunkBytes, 4);
    putBig(header.data() + Offsets::unitBytes, m_shape.unitBytes, 4);
    std::copy(rawSha1.begin(), rawSha1.end(), header.begin() + Offsets::rawSha1);
    const Sha1Digest overall = ChdImage::overallSha1(rawSha1, m_metadata);
    std::copy(overall.begin(), overall.end(), header.begin() + Offsets::sha1);
    // Last of all writes, because the map's offset and the SHA-1s are known only now and
    // everything the header points to must already be in place.
    m_out.writeAt(0, header);
}

}  // namespace tolvane::engine::chd
