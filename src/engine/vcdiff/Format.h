#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::engine::vcdiff {

inline constexpr std::string_view kMagic{"\xD6\xC3\xC4\x00", 4};

// Header indicator bits.
inline constexpr std::uint8_t kHeaderSecondary = 0x01;
inline constexpr std::uint8_t kHeaderCodeTable = 0x02;
inline constexpr std::uint8_t kHeaderAppHeader = 0x04;

// Window indicator bits; the checksum bit is xdelta3's own.
inline constexpr std::uint8_t kWindowSource = 0x01;
inline constexpr std::uint8_t kWindowTarget = 0x02;
inline constexpr std::uint8_t kWindowChecksum = 0x04;

// Delta indicator bits: which sections the secondary compressor packed.
inline constexpr std::uint8_t kDataCompressed = 0x01;
inline constexpr std::uint8_t kInstCompressed = 0x02;
inline constexpr std::uint8_t kAddrCompressed = 0x04;

enum class Secondary : std::uint8_t {
    None = 0,
    Djw = 1,
    Lzma = 2,
    Fgk = 16,
};

// The largest target window decoded. xdelta3 writes at most 16 MiB; some of its builds read up to 64 MiB.
inline constexpr std::uint64_t kMaxWindowLength = std::uint64_t{1} << 26;
// xdelta3's largest input window (-W): the undo's windows stay within it.
inline constexpr std::uint64_t kMaxUndoWindow = std::uint64_t{1} << 24;
// The piece size for undo windows that cannot follow the patch's own windows.
inline constexpr std::uint64_t kUndoPiece = std::uint64_t{1} << 23;

struct FileHeader {
    std::uint8_t indicator = 0;
    Secondary secondary = Secondary::None;
    bool hasAppHeader = false;
    std::vector<std::uint8_t> appHeader;
    std::int64_t length = 0;  // bytes before the first window
};

const char* secondaryName(Secondary secondary);

// One window as the patch describes it, with its three sections after the secondary compressor.
struct Window {
    std::int64_t index = 0;
    std::int64_t patchOffset = 0;  // where its indicator is
    std::int64_t targetStart = 0;  // where its output goes in the whole output
    std::uint8_t indicator = 0;
    std::uint64_t segmentLength = 0;
    std::uint64_t segmentPosition = 0;
    std::uint64_t targetLength = 0;
    std::uint8_t deltaIndicator = 0;
    bool hasChecksum = false;
    std::uint32_t checksum = 0;
    std::uint64_t encodedLength = 0;  // the delta encoding, as stored
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> inst;
    std::vector<std::uint8_t> addr;

    bool fromSource() const { return (indicator & kWindowSource) != 0; }
    bool fromTarget() const { return (indicator & kWindowTarget) != 0; }
};

// A fault in the patch's bytes, thrown inside the decoder and turned into an EngineError that says where.
struct FormatFault {
    std::string what;
};

}  // namespace tolvane::engine::vcdiff
