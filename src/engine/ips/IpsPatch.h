#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tolvane::engine {

class File;

inline constexpr char kIpsMagic[] = "PATCH";
// Offsets are three bytes; a record at "EOF" read as an offset would end the patch.
inline constexpr std::int64_t kIpsOffsetLimit = std::int64_t{1} << 24;
inline constexpr std::int64_t kIpsEofOffset = 0x454F46;
inline constexpr std::int64_t kIpsLongestRecord = 65535;
// No record reaches this far: the last offset plus the longest record.
inline constexpr std::int64_t kIpsReach = kIpsOffsetLimit + kIpsLongestRecord;

struct IpsRecord {
    std::int64_t at = 0;  // where it starts in the patch
    std::int64_t offset = 0;
    std::int64_t length = 0;
    bool run = false;
    std::uint8_t runByte = 0;
    std::int64_t dataAt = 0;  // where a plain record's bytes are in the patch
    std::int64_t end() const { return offset + length; }
};

// An IPS patch is small enough (its records reach 16 MiB and a little) to be held whole.
struct IpsPatch {
    std::vector<std::uint8_t> bytes;
    std::vector<IpsRecord> records;
    std::optional<std::int64_t> truncation;
    std::span<const std::uint8_t> data(const IpsRecord& record) const {
        return std::span(bytes).subspan(static_cast<std::size_t>(record.dataAt),
                                        static_cast<std::size_t>(record.length));
    }
};

// Reads the records, checking each length: a record cut short, a run record of length 0 or cut short, a missing
// EOF, anything but a three-byte truncation size after it, each an error naming the record's offset in the patch.
IpsPatch readIpsPatch(const File& patch);

// What the patch makes of a file of `imageSize` bytes.
struct IpsOutcome {
    std::int64_t reach = 0;        // the image's size or the furthest record end, whichever is more
    std::int64_t patchedSize = 0;  // after the truncation
    // A truncation size past the file: appliers disagree (some grow the file to it); Tolvane leaves it be.
    bool truncationIgnored = false;
};
IpsOutcome ipsOutcome(const IpsPatch& patch, std::int64_t imageSize);

// The part of a file an IPS patch can touch, held in memory; past it the file's own bytes stay as they are.
class IpsImage {
public:
    explicit IpsImage(const File& file);
    void apply(const IpsPatch& patch);

    std::int64_t size() const { return m_size; }
    // Bytes [0, held()) are in memory; past that, as far as size(), they are the file's from where they were read.
    std::int64_t held() const { return static_cast<std::int64_t>(m_bytes.size()); }
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }
    bool tailFromFile() const { return m_tailFromFile; }

private:
    std::vector<std::uint8_t> m_bytes;
    std::int64_t m_size = 0;
    bool m_tailFromFile = false;
};

}  // namespace tolvane::engine
