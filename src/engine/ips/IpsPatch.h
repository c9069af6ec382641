#pragma once

#include <cstdint>
#include <functional>
#include <map>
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
// The end of the furthest bytes a record can write: one of the longest at the highest offset.
inline constexpr std::int64_t kIpsReach = kIpsOffsetLimit - 1 + kIpsLongestRecord;

struct IpsRecord {
    std::int64_t at = 0;  // where it starts in the patch
    std::int64_t offset = 0;
    std::int64_t length = 0;
    bool run = false;
    std::uint8_t runByte = 0;
    std::int64_t dataAt = 0;  // where a plain record's bytes are in the patch
    std::int64_t end() const { return offset + length; }
};

// An IPS patch is held whole: its records reach only 16 MiB and a little, so a real one is small.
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
// EOF, anything but a three-byte truncation size after it, each an error naming the record's offset in the patch
// (and for a run of length 0 the file's offset it names as well).
IpsPatch readIpsPatch(const File& patch);

// What the patch makes of a file of `imageSize` bytes.
struct IpsOutcome {
    std::int64_t reach = 0;        // the image's size or the furthest record end, whichever is more
    std::int64_t patchedSize = 0;  // after the truncation
    // A truncation size past the file: appliers disagree (some grow the file to it); Tolvane leaves it be.
    bool truncationIgnored = false;
};
IpsOutcome ipsOutcome(const IpsPatch& patch, std::int64_t imageSize);

// What patches applied in turn to a file of `imageSize` bytes make of it, kept as the stretches their records wrote
// (the last record over a byte wins) and not as the file's bytes: memory follows the patches, not the file. Below
// base() and outside the stretches the file keeps its own bytes; from base() on (past a truncation or the file's
// end) it reads as zeros, as appliers fill a gap.
class IpsPaint {
public:
    explicit IpsPaint(std::int64_t imageSize) : m_size(imageSize), m_base(imageSize) {}
    // The patch must outlive the paint: the stretches point into it.
    void apply(const IpsPatch& patch);

    std::int64_t size() const { return m_size; }
    std::int64_t base() const { return m_base; }

    // The written stretches in order of offset, in pieces of at most kIpsLongestRecord bytes.
    void forEach(const std::function<void(std::int64_t offset, std::span<const std::uint8_t> bytes)>& visit) const;

private:
    struct Stretch {
        std::int64_t end;
        const IpsPatch* patch;
        const IpsRecord* record;
    };
    void split(std::int64_t at);

    std::map<std::int64_t, Stretch> m_stretches;  // by start, none overlapping
    std::int64_t m_size;
    std::int64_t m_base;
};

}  // namespace tolvane::engine
