#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tolvane::engine::chd {

namespace codec {
constexpr std::uint32_t kZlib = 0x7a6c6962;     // "zlib": raw deflate
constexpr std::uint32_t kLzma = 0x6c7a6d61;     // "lzma": raw LZMA1
constexpr std::uint32_t kHuffman = 0x68756666;  // "huff": the format's own Huffman code
constexpr std::uint32_t kFlac = 0x666c6163;     // "flac": 16-bit stereo samples
constexpr std::uint32_t kZstd = 0x7a737464;     // "zstd"
constexpr std::uint32_t kCdZlib = 0x63647a6c;   // "cdzl": CD frames, sectors and subcode apart
constexpr std::uint32_t kCdLzma = 0x63646c7a;   // "cdlz"
constexpr std::uint32_t kCdFlac = 0x6364666c;   // "cdfl"
constexpr std::uint32_t kCdZstd = 0x63647a73;   // "cdzs"
}  // namespace codec

bool isKnownCodec(std::uint32_t tag);
// Whether the codec splits a hunk into CD frames (its hunks must hold whole 2448-byte frames).
bool isCdCodec(std::uint32_t tag);

constexpr std::size_t kCdFrameBytes = 2448;
constexpr std::size_t kCdSectorBytes = 2352;
constexpr std::size_t kCdSubcodeBytes = 96;

// Decodes hunks. One per thread: it keeps the decompressors' state and buffers from one hunk to the next.
class HunkDecoder {
public:
    explicit HunkDecoder(std::uint32_t hunkBytes);
    HunkDecoder(const HunkDecoder&) = delete;
    HunkDecoder& operator=(const HunkDecoder&) = delete;
    HunkDecoder(HunkDecoder&&) = delete;
    HunkDecoder& operator=(HunkDecoder&&) = delete;
    ~HunkDecoder();

    // Fills all of `out` (one hunk) from `in`, compressed with `tag`. Throws an EngineError saying what in the
    // data is wrong; the caller adds which hunk of which file.
    void decode(std::uint32_t tag, std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Compresses hunks with the codecs a writer can make: the deflate, zstd and LZMA ones, plain and for CD frames. CD
// frames keep their sync and error correction (a reader need not make any again) unless `stripCodes`: then a frame
// whose P and Q parity hold (computed over a zero address for Mode 2) is stored without its sync and parity and
// marked for the reader to make them again, as the reference packer stores it. One per thread.
class HunkEncoder {
public:
    explicit HunkEncoder(bool stripCodes = false);
    HunkEncoder(const HunkEncoder&) = delete;
    HunkEncoder& operator=(const HunkEncoder&) = delete;
    HunkEncoder(HunkEncoder&&) = delete;
    HunkEncoder& operator=(HunkEncoder&&) = delete;
    ~HunkEncoder();

    static bool canEncode(std::uint32_t tag);
    // `data` compressed with `tag`; empty when that would not be smaller than the data.
    std::vector<std::uint8_t> encode(std::uint32_t tag, std::span<const std::uint8_t> data);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace tolvane::engine::chd
