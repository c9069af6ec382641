#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/chd/ChdImage.h"
#include "engine/chd/ChdMap.h"
#include "engine/chd/Sha1.h"
#include "engine/io/File.h"

namespace tolvane::engine::chd {

class HunkEncoder;

// Writes a version 5 CHD into an empty file: header, metadata, the hunks in order, then the map. A hunk comes
// as the stored bytes of another image with the same codecs (copied as they are), as data to compress with the
// first of the image's codecs this writer can make (stored as it is where none helps), or as a copy of an
// earlier hunk. The header goes last, so a file cut short has no valid header.
class ChdWriter {
public:
    struct Shape {
        std::array<std::uint32_t, 4> codecs{};
        std::uint64_t logicalBytes = 0;
        std::uint32_t hunkBytes = 0;
        std::uint32_t unitBytes = 0;
    };

    ChdWriter(File& out, const Shape& shape, std::vector<ChdImage::Metadata> metadata);
    ChdWriter(const ChdWriter&) = delete;
    ChdWriter& operator=(const ChdWriter&) = delete;
    ChdWriter(ChdWriter&&) = delete;
    ChdWriter& operator=(ChdWriter&&) = delete;
    ~ChdWriter();

    // A hunk as it goes into the file: compressed with one of the image's codecs, or stored.
    struct Packed {
        HunkEntry::Kind kind = HunkEntry::Stored;
        std::vector<std::uint8_t> bytes;
        std::uint16_t crc = 0;
    };

    void addStored(HunkEntry::Kind kind, std::span<const std::uint8_t> stored, std::uint16_t crc);
    void addData(std::span<const std::uint8_t> hunk);
    // What addData() writes for `hunk`, made with `encoder`: for callers that compress many hunks at once, one
    // encoder a thread, and add them in order with addStored().
    Packed pack(std::span<const std::uint8_t> hunk, HunkEncoder& encoder) const;
    void addCopy(std::uint32_t earlier);

    // Writes the map and the header. `rawSha1` is of the logical bytes, which only the caller has seen whole.
    void finish(const Sha1Digest& rawSha1);

private:
    File& m_out;
    Shape m_shape;
    std::vector<ChdImage::Metadata> m_metadata;
    std::vector<HunkEntry> m_map;
    std::uint64_t m_firstHunk = 0;
    std::uint64_t m_next = 0;
    std::uint32_t m_codec = 0;  // the slot addData() compresses with, or 4 to store
    std::unique_ptr<HunkEncoder> m_encoder;
};

}  // namespace tolvane::engine::chd
