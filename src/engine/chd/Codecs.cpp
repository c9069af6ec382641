/*
 * Turns hunks into compressed bytes and back, with the method chosen by codec tag. Each direction
 * keeps its library contexts in a State that lives across hunks, so one decoder or encoder serves
 * one thread at a time. For CD tags a hunk is split into all its sectors and all its subcode,
 * which are compressed separately, and sync and parity that can be made again may be left out.
 * Decoding fills the output exactly or throws EngineError; encoding returns nothing when the
 * result would not be smaller than the hunk.
 */
#include "engine/chd/Codecs.h"

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/cd/Parity.h"
#include "engine/cd/Sector.h"
#include "engine/chd/BitReader.h"
#include "engine/chd/ChdHeader.h"
#include "engine/chd/Huffman.h"
#include "engine/io/Error.h"

namespace tolvane::engine::chd {

namespace {

[[noreturn]] void fail(const std::string& why) {
    throw EngineError(why);
}

// The dictionary the writer's LZMA encoder chose: its level 9 dictionary (64 MiB) shrunk to the smallest 2^n or
// 3 * 2^n that still holds a whole hunk. Nothing in the file says so; the reader has to know.
std::uint32_t lzmaDictionary(std::size_t bytes) {
    // Eight CD sectors are 18816 bytes: 4096, 6144, 8192, 12288 and 16384 are too small, so 24576
    // is returned. Reader and writer both pass the size of the data LZMA itself handles, which for
    // a CD hunk is the sectors without subcode, and so arrive at the same dictionary.
    for (unsigned shift = 11; shift <= 30; ++shift) {
        if (bytes <= (std::size_t{2} << shift)) {
            return std::min<std::uint32_t>(std::uint32_t{2} << shift, std::uint32_t{1} << 26);
        }
        if (bytes <= (std::size_t{3} << shift)) {
            return std::min<std::uint32_t>(std::uint32_t{3} << shift, std::uint32_t{1} << 26);
        }
    }
    return std::uint32_t{1} << 26;
}

// FLAC blocks of this many samples per channel: a quarter of the bytes, halved until at most `most`.
std::uint32_t flacBlockSize(std::size_t bytes, std::uint32_t most) {
    // Four bytes make one stereo sample. Eight CD sectors give 18816 / 4 = 4704, halved once to
    // 2352 under a limit of 2352; a hunk of 16384 bytes gives 4096, halved to 2048 under a limit
    // of 2048.
    auto size = static_cast<std::uint32_t>(bytes / 4);
    while (size > most) {
        size /= 2;
    }
    return size;
}

// What the FLAC callbacks work on: the stream is a made-up STREAMINFO header (the file stores only the frames)
// followed by the hunk's bytes; the samples go out as 16-bit pairs in the byte order asked for.
struct FlacJob {
    std::array<std::uint8_t, 42> header{};
    std::span<const std::uint8_t> data;
    std::size_t position = 0;  // in header + data
    std::uint8_t* out = nullptr;
    std::size_t wantedSamples = 0;  // per channel
    std::size_t producedSamples = 0;
    bool bigEndian = false;
    // The callbacks set this instead of throwing, since an exception would have to pass through
    // libFLAC's C code.
    bool failed = false;
};

// Serves the 42 header bytes first and then the hunk's, so one call may be filled from both. The
// position counts over the two together, which is why unflac() takes the header's size off again.
// The end of the stream is reported only by a call that has nothing left to give.
FLAC__StreamDecoderReadStatus flacRead(const FLAC__StreamDecoder* /*decoder*/, FLAC__byte buffer[], size_t* bytes,
                                       void* client) {
    auto& job = *static_cast<FlacJob*>(client);
    std::size_t given = 0;
    while (given < *bytes) {
        if (job.position < job.header.size()) {
            const std::size_t count = std::min(*bytes - given, job.header.size() - job.position);
            std::memcpy(buffer + given, job.header.data() + job.position, count);
            given += count;
            job.position += count;
            continue;
        }
        const std::size_t at = job.position - job.header.size();
        const std::size_t count = std::min(*bytes - given, job.data.size() - at);
        if (count == 0) {
            break;
        }
        std::memcpy(buffer + given, job.data.data() + at, count);
        given += count;
        job.position += count;
    }
    *bytes = given;
    return given == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus flacWrite(const FLAC__StreamDecoder* /*decoder*/, const FLAC__Frame* frame,
                                         const FLAC__int32* const buffer[], void* client) {
    auto& job = *static_cast<FlacJob*>(client);
    // The output has room for four bytes a sample, so a frame that is not 16-bit stereo stops the
    // decoding, whatever the made-up header said.
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16) {
        job.failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // A block that runs past the wanted samples is cut off there, which keeps the writes inside
    // `out`.
    for (unsigned i = 0; i < frame->header.blocksize && job.producedSamples < job.wantedSamples; ++i) {
        std::uint8_t* pair = job.out + job.producedSamples * 4;
        for (std::size_t channel = 0; channel < 2; ++channel) {
            // Sample 0x1234 goes out as 12 34 in big-endian order and as 34 12 otherwise.
            const auto sample = static_cast<std::uint16_t>(buffer[channel][i]);
            const auto high = static_cast<std::uint8_t>(sample >> 8);
            const auto low = static_cast<std::uint8_t>(sample & 0xff);
            pair[channel * 2] = job.bigEndian ? high : low;
            pair[channel * 2 + 1] = job.bigEndian ? low : high;
        }
        ++job.producedSamples;
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// libFLAC takes the bytes it has buffered but not used off this value to give its decode position.
// unflac() needs that position to say where the frames end.
FLAC__StreamDecoderTellStatus flacTell(const FLAC__StreamDecoder* /*decoder*/, FLAC__uint64* offset, void* client) {
    *offset = static_cast<const FlacJob*>(client)->position;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

void flacError(const FLAC__StreamDecoder* /*decoder*/, FLAC__StreamDecoderErrorStatus /*status*/, void* client) {
    static_cast<FlacJob*>(client)->failed = true;
}

}  // namespace

// Holds the same tags as the cases of HunkDecoder::decode(), so the two must change together.
// Reading covers more than writing: HunkEncoder::canEncode() leaves out Huffman, FLAC and CD FLAC.
bool isKnownCodec(std::uint32_t tag) {
    switch (tag) {
        case codec::kZlib:
        case codec::kLzma:
        case codec::kHuffman:
        case codec::kFlac:
        case codec::kZstd:
        case codec::kCdZlib:
        case codec::kCdLzma:
        case codec::kCdFlac:
        case codec::kCdZstd:
            return true;
        default:
            return false;
    }
}

bool isCdCodec(std::uint32_t tag) {
    return tag == codec::kCdZlib || tag == codec::kCdLzma || tag == codec::kCdFlac || tag == codec::kCdZstd;
}

// The zlib context is made at once and reset for each hunk; those of zstd and FLAC are made when a
// hunk first needs them and then kept.
struct HunkDecoder::State {
    z_stream inflater{};
    bool inflaterReady = false;
    lzma_stream lzma = LZMA_STREAM_INIT;
    ZSTD_DCtx* zstd = nullptr;
    FLAC__StreamDecoder* flac = nullptr;
    std::vector<std::uint8_t> frames;  // a CD hunk's sectors, then its subcode

    State() {
        // Negative window bits mean raw deflate, without zlib's header and checksum, so damage
        // that still inflates shows only in the hunk's CRC-16.
        if (inflateInit2(&inflater, -MAX_WBITS) != Z_OK) {
            fail("there is not enough memory to decompress");
        }
        inflaterReady = true;
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    State(State&&) = delete;
    State& operator=(State&&) = delete;
    ~State() {
        if (inflaterReady) {
            inflateEnd(&inflater);
        }
        // lzma_end() on a stream that was only initialised and ZSTD_freeDCtx() on null do nothing,
        // so codecs that were never used need no test here.
        lzma_end(&lzma);
        ZSTD_freeDCtx(zstd);
        if (flac != nullptr) {
            FLAC__stream_decoder_delete(flac);
        }
    }

    void inflate(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
        // Also sets total_out back to zero, which the test below relies on.
        inflateReset(&inflater);
        inflater.next_in = const_cast<Bytef*>(in.data());  // zlib's interface is not const; it only reads
        inflater.avail_in = static_cast<uInt>(in.size());
        inflater.next_out = out.data();
        inflater.avail_out = static_cast<uInt>(out.size());
        const int result = ::inflate(&inflater, Z_FINISH);
        // Both halves are needed: a stream can end properly before the output is full, and a full
        // output does not show that the stream has ended.
        if (result != Z_STREAM_END || inflater.total_out != out.size()) {
            fail("its deflate data is damaged");
        }
    }

    void unlzma(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::size_t propertiesFor) {
        // The stored stream has no properties header, so dictionary, lc, lp and pb must equal what
        // HunkEncoder::State::compressLzma() sets.
        lzma_options_lzma options{};
        options.dict_size = lzmaDictionary(propertiesFor);
        options.lc = 3;
        options.lp = 0;
        options.pb = 2;
        // The writer ends its streams without an end marker; the size tells where they end.
        options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        // The low word is enough, as a hunk's size is a 32-bit number.
        options.ext_size_low = static_cast<std::uint32_t>(out.size());
        options.ext_size_high = 0;
        const std::array<lzma_filter, 2> filters = {lzma_filter{LZMA_FILTER_LZMA1EXT, &options},
                                                    lzma_filter{LZMA_VLI_UNKNOWN, nullptr}};
        // Starting a decoder on the same lzma_stream again lets liblzma reuse its memory and sets
        // the totals back to zero.
        if (lzma_raw_decoder(&lzma, filters.data()) != LZMA_OK) {
            fail("there is not enough memory to decompress");
        }
        lzma.next_in = in.data();
        lzma.avail_in = in.size();
        lzma.next_out = out.data();
        lzma.avail_out = out.size();
        const lzma_ret result = lzma_code(&lzma, LZMA_FINISH);
        if (result != LZMA_STREAM_END || lzma.total_out != out.size()) {
            fail("its LZMA data is damaged");
        }
    }

    void unzstd(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
        if (zstd == nullptr && (zstd = ZSTD_createDCtx()) == nullptr) {
            fail("there is not enough memory to decompress");
        }
        const std::size_t result = ZSTD_decompressDCtx(zstd, out.data(), out.size(), in.data(), in.size());
        if (ZSTD_isError(result) != 0 || result != out.size()) {
            fail("its zstd data is damaged");
        }
    }

    static void unhuff(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
        BitReader bits(in);
        HuffmanDecoder decoder(256, 16);
        if (!decoder.importHuffmanTree(bits)) {
            fail("its Huffman table is damaged");
        }
        // Runs once for each output byte whatever the input holds, so damaged data cannot prolong
        // it. Invalid codes and reads past the end are asked about once, afterwards.
        for (std::uint8_t& byte : out) {
            byte = static_cast<std::uint8_t>(decoder.decode(bits));
        }
        if (decoder.sawInvalidCode() || bits.overrun()) {
            fail("its Huffman data is damaged");
        }
    }

    // Decodes 16-bit stereo samples into all of `out`; returns how many bytes of `in` the frames took.
    std::size_t unflac(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::uint32_t blockSize,
                       bool bigEndian) {
        if (flac == nullptr && (flac = FLAC__stream_decoder_new()) == nullptr) {
            fail("there is not enough memory to decompress");
        }
        FlacJob job;
        // The marker, a block header (0x80 for the last metadata block, of type STREAMINFO, and
        // 0x22 for 34 bytes) and the block itself make 4 + 4 + 34 = 42 bytes.
        job.header = {'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22};
        // The smallest and the largest block size, both the same, as 16-bit big-endian numbers:
        // 2352 is written as 09 30.
        for (const std::size_t at : {std::size_t{8}, std::size_t{10}}) {
            job.header[at] = static_cast<std::uint8_t>(blockSize >> 8);
            job.header[at + 1] = static_cast<std::uint8_t>(blockSize & 0xff);
        }
        // 44100 Hz, 2 channels, 16 bits, length unknown.
        job.header[18] = 0x0a;
        // The first 20 bits from byte 18 on are 0x0ac44, which is 44100. The next three, 001, are
        // the channels less one, and the five after them, 01111, the bits per sample less one.
        job.header[19] = 0xc4;
        job.header[20] = 0x42;
        job.header[21] = 0xf0;
        job.data = in;
        job.out = out.data();
        job.wantedSamples = out.size() / 4;
        job.bigEndian = bigEndian;
        if (FLAC__stream_decoder_init_stream(flac, flacRead, nullptr, flacTell, nullptr, nullptr, flacWrite, nullptr,
                                             flacError, &job) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
            fail("there is not enough memory to decompress");
        }
        bool ok = true;
        // The made-up header takes a step of its own that yields no samples, so the loop goes by
        // the samples produced and not by the number of calls.
        while (ok && job.producedSamples < job.wantedSamples && !job.failed) {
            ok = FLAC__stream_decoder_process_single(flac) != 0 &&
                 FLAC__stream_decoder_get_state(flac) != FLAC__STREAM_DECODER_END_OF_STREAM;
        }
        // The position has to be read before the decoder is finished. Finishing in turn comes
        // before the checks, so that a damaged hunk still leaves the decoder ready to be set up
        // for the next one.
        FLAC__uint64 position = 0;
        const bool placed = FLAC__stream_decoder_get_decode_position(flac, &position) != 0;
        FLAC__stream_decoder_finish(flac);
        // wantedSamples was rounded down, so an output that is not a multiple of four bytes would
        // keep an unwritten tail; it is refused here.
        if (!ok || job.failed || job.producedSamples < job.wantedSamples || out.size() % 4 != 0 || !placed ||
            position < job.header.size() || position - job.header.size() > in.size()) {
            fail("its FLAC data is damaged");
        }
        return static_cast<std::size_t>(position - job.header.size());
    }

    // For eight frames of 2352 + 96 bytes, 19584 in all, the input is one flag byte, two length
    // bytes, the sectors' data of that length, and the subcode's data up to the end. CD FLAC has
    // neither flags nor length: where its frames end, the deflated subcode begins.
    void decodeCd(std::uint32_t tag, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
        const std::size_t count = out.size() / kCdFrameBytes;
        if (count * kCdFrameBytes != out.size()) {
            fail("its hunk does not hold whole CD frames");
        }
        // Must come before the two spans below are taken, since growing the vector may move its
        // bytes.
        frames.resize(out.size());
        const std::span<std::uint8_t> sectors(frames.data(), count * kCdSectorBytes);
        const std::span<std::uint8_t> subcode(frames.data() + sectors.size(), count * kCdSubcodeBytes);
        // Frames whose sync and error correction the writer dropped because they can be made again.
        std::span<const std::uint8_t> regenerate;
        if (tag == codec::kCdFlac) {
            // Sectors as big-endian samples, so that audio compresses; the subcode follows the FLAC frames.
            const std::size_t used = unflac(in, sectors, flacBlockSize(sectors.size(), kCdSectorBytes), true);
            inflate(in.subspan(used), subcode);
        } else {
            const std::size_t flagBytes = (count + 7) / 8;
            // The width goes by the size of the decoded hunk, not of the input, and encodeCd() has
            // to choose it in the same way.
            const std::size_t lengthBytes = out.size() < 65536 ? 2 : 3;
            // readBig() and first() check no bounds themselves, so this test has to precede them.
            if (in.size() < flagBytes + lengthBytes) {
                fail("its CD frame header is cut short");
            }
            regenerate = in.first(flagBytes);
            const auto baseLength = static_cast<std::size_t>(readBig(in, flagBytes, lengthBytes));
            const std::span<const std::uint8_t> rest = in.subspan(flagBytes + lengthBytes);
            if (baseLength > rest.size()) {
                fail("its CD frame header gives a length past the hunk's end");
            }
            const std::span<const std::uint8_t> base = rest.first(baseLength);
            const std::span<const std::uint8_t> sub = rest.subspan(baseLength);
            if (tag == codec::kCdLzma) {
                unlzma(base, sectors, sectors.size());
                inflate(sub, subcode);
            } else if (tag == codec::kCdZlib) {
                inflate(base, sectors);
                inflate(sub, subcode);
            } else {
                unzstd(base, sectors);
                unzstd(sub, subcode);
            }
        }
        for (std::size_t frame = 0; frame < count; ++frame) {
            std::uint8_t* sector = out.data() + frame * kCdFrameBytes;
            std::memcpy(sector, sectors.data() + frame * kCdSectorBytes, kCdSectorBytes);
            std::memcpy(sector + kCdSectorBytes, subcode.data() + frame * kCdSubcodeBytes, kCdSubcodeBytes);
            // Frame 10 is bit 2 of byte 1. For CD FLAC `regenerate` stays empty, and its frames
            // are left as decoded.
            if (!regenerate.empty() && (regenerate[frame / 8] & (1U << (frame % 8))) != 0) {
                restoreErrorCorrection(std::span<std::uint8_t, kCdSectorBytes>(sector, kCdSectorBytes));
            }
        }
    }

    static void restoreErrorCorrection(std::span<std::uint8_t, kCdSectorBytes> sector);

    // Highest byte first: 12 34 gives 0x1234, which is 4660.
    static std::size_t readBig(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
        std::size_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            value = (value << 8) | bytes[at + i];
        }
        return value;
    }
};

// What chdman does, found by packing frames of every kind with it: a frame is marked when it begins with the sync
// and its P/Q parity (bytes 2076 to 2351) holds, computed over bytes 12 to 2075 with the four header bytes taken
// as zeros where the mode byte (15) is 2 and as they stand for any other mode byte, whatever the track's type
// and whatever the EDC says. Its sync and parity are zeroed and the rest is kept; so a Mode 2 Form 1 sector with
// valid codes is marked, a Form 2 one, or one whose parity covers a Mode 2 header, is not. The hunk's CRC-16 is
// of the frames as they were, with sync and parity, so they are made again by the same rule before it is checked.
void HunkDecoder::State::restoreErrorCorrection(std::span<std::uint8_t, kCdSectorBytes> sector) {
    std::copy(cd::kSync.begin(), cd::kSync.end(), sector.begin());
    // The mode byte lies outside the zeroed ranges, so it is still the one encodeCd() went by when
    // it tested the parity.
    cd::writeParity(sector, sector[cd::kModeOffset] == 2 ? cd::Address::AsZeros : cd::Address::Covered);
}

// The hunk size is not needed, because the buffers follow the size of each call's output.
HunkDecoder::HunkDecoder(std::uint32_t /*hunkBytes*/) : m_state(std::make_unique<State>()) {}
HunkDecoder::~HunkDecoder() = default;

// The size of `out` is the size the hunk must decode to, and a codec that does not fill it exactly
// throws. The CRC-16 is not compared here.
void HunkDecoder::decode(std::uint32_t tag, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    State& state = *m_state;
    switch (tag) {
        case codec::kZlib:
            state.inflate(in, out);
            return;
        case codec::kLzma:
            state.unlzma(in, out, out.size());
            return;
        case codec::kHuffman:
            State::unhuff(in, out);
            return;
        case codec::kZstd:
            state.unzstd(in, out);
            return;
        case codec::kFlac: {
            // The first byte says in which order the samples' bytes go out.
            if (in.empty() || (in[0] != 'L' && in[0] != 'B')) {
                fail("its FLAC data does not say its byte order");
            }
            state.unflac(in.subspan(1), out, flacBlockSize(out.size(), 2048), in[0] == 'B');
            return;
        }
        case codec::kCdZlib:
        case codec::kCdLzma:
        case codec::kCdFlac:
        case codec::kCdZstd:
            state.decodeCd(tag, in, out);
            return;
        default:
            fail("it is compressed with a codec that cannot be read");
    }
}

struct HunkEncoder::State {
    // When false, encodeCd() leaves the flags clear and compresses sync and parity like other
    // data, so a reader has nothing to make again.
    bool stripCodes = false;
    z_stream deflater{};
    bool deflaterReady = false;
    lzma_stream lzma = LZMA_STREAM_INIT;
    ZSTD_CCtx* zstd = nullptr;

    State() {
        if (deflateInit2(&deflater, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            fail("there is not enough memory to compress");
        }
        deflaterReady = true;
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    State(State&&) = delete;
    State& operator=(State&&) = delete;
    ~State() {
        if (deflaterReady) {
            deflateEnd(&deflater);
        }
        lzma_end(&lzma);
        ZSTD_freeCCtx(zstd);
    }

    // Each returns false when the result would be larger than `limit`.
    bool deflate(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out, std::size_t limit) {
        deflateReset(&deflater);
        // With deflateBound() bytes of room a single Z_FINISH call can end the stream even where
        // the data grows, so any other outcome is an error and not merely a poor result.
        out.resize(deflateBound(&deflater, static_cast<uLong>(in.size())));
        deflater.next_in = const_cast<Bytef*>(in.data());  // zlib's interface is not const; it only reads
        deflater.avail_in = static_cast<uInt>(in.size());
        deflater.next_out = out.data();
        deflater.avail_out = static_cast<uInt>(out.size());
        if (::deflate(&deflater, Z_FINISH) != Z_STREAM_END) {
            fail("the deflate compressor failed");
        }
        out.resize(deflater.total_out);
        // A result of exactly `limit` bytes is turned down too, since it would save nothing over
        // storing the hunk.
        return out.size() < limit;
    }

    bool compressZstd(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out, std::size_t limit) {
        if (zstd == nullptr && (zstd = ZSTD_createCCtx()) == nullptr) {
            fail("there is not enough memory to compress");
        }
        out.resize(ZSTD_compressBound(in.size()));
        const std::size_t length = ZSTD_compressCCtx(zstd, out.data(), out.size(), in.data(), in.size(), 19);
        if (ZSTD_isError(length) != 0) {
            fail("the zstd compressor failed");
        }
        out.resize(length);
        return out.size() < limit;
    }

    bool compressLzma(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out, std::size_t limit) {
        lzma_options_lzma options{};
        // The preset fills in the search settings, which concern only the encoder. The values a
        // reader must share are set one by one below.
        lzma_lzma_preset(&options, 9);
        // What a reader derives from the hunk size, and no end marker: the reader knows where the data ends.
        options.dict_size = lzmaDictionary(in.size());
        options.lc = 3;
        options.lp = 0;
        options.pb = 2;
        options.ext_flags = 0;
        const std::array<lzma_filter, 2> filters = {lzma_filter{LZMA_FILTER_LZMA1EXT, &options},
                                                    lzma_filter{LZMA_VLI_UNKNOWN, nullptr}};
        if (lzma_raw_encoder(&lzma, filters.data()) != LZMA_OK) {
            fail("there is not enough memory to compress");
        }
        // Room for data that grows, because a full buffer would count as a failure: 18816 bytes
        // get 18816 + 9408 + 1024 = 29248.
        out.resize(in.size() + in.size() / 2 + 1024);
        lzma.next_in = in.data();
        lzma.avail_in = in.size();
        lzma.next_out = out.data();
        lzma.avail_out = out.size();
        if (lzma_code(&lzma, LZMA_FINISH) != LZMA_STREAM_END) {
            fail("the LZMA compressor failed");
        }
        out.resize(lzma.total_out);
        return out.size() < limit;
    }

    // A tag that is neither deflate nor zstd is taken for LZMA, so encode() lets only tags through
    // that canEncode() accepts.
    bool compress(std::uint32_t tag, std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                  std::size_t limit) {
        if (tag == codec::kZlib || tag == codec::kCdZlib) {
            return deflate(in, out, limit);
        }
        if (tag == codec::kZstd || tag == codec::kCdZstd) {
            return compressZstd(in, out, limit);
        }
        return compressLzma(in, out, limit);
    }

    // The reverse of decodeCd() for the codecs that have flags and a length. It works on copies,
    // so stripping codes leaves the caller's hunk whole for storing when the result is empty.
    std::vector<std::uint8_t> encodeCd(std::uint32_t tag, std::span<const std::uint8_t> data) {
        const std::size_t count = data.size() / kCdFrameBytes;
        std::vector<std::uint8_t> sectors(count * kCdSectorBytes);
        std::vector<std::uint8_t> subcode(count * kCdSubcodeBytes);
        for (std::size_t frame = 0; frame < count; ++frame) {
            std::memcpy(sectors.data() + frame * kCdSectorBytes, data.data() + frame * kCdFrameBytes, kCdSectorBytes);
            std::memcpy(subcode.data() + frame * kCdSubcodeBytes, data.data() + frame * kCdFrameBytes + kCdSectorBytes,
                        kCdSubcodeBytes);
        }
        const std::size_t flagBytes = (count + 7) / 8;
        const std::size_t lengthBytes = data.size() < 65536 ? 2 : 3;
        std::vector<std::uint8_t> out(flagBytes + lengthBytes, 0);
        for (std::size_t frame = 0; stripCodes && frame < count; ++frame) {
            const std::span<std::uint8_t, kCdSectorBytes> sector(sectors.data() + frame * kCdSectorBytes,
                                                                 kCdSectorBytes);
            // Has to match the choice in restoreErrorCorrection(); otherwise the parity made again
            // would differ from the one dropped here and the hunk would fail its CRC-16.
            const cd::Address address = sector[cd::kModeOffset] == 2 ? cd::Address::AsZeros : cd::Address::Covered;
            if (std::equal(cd::kSync.begin(), cd::kSync.end(), sector.begin()) && cd::parityHolds(sector, address)) {
                out[frame / 8] |= static_cast<std::uint8_t>(1U << (frame % 8));
                std::fill_n(sector.begin(), cd::kSyncSize, std::uint8_t{0});
                std::fill_n(sector.begin() + cd::kParityOffset, cd::kParitySize, std::uint8_t{0});
            }
        }
        std::vector<std::uint8_t> base;
        std::vector<std::uint8_t> sub;
        // CD LZMA keeps its subcode as deflate, just as CD zlib does, and decodeCd() expects that.
        const std::uint32_t subTag = tag == codec::kCdZstd ? codec::kZstd : codec::kZlib;
        // Each part alone must be smaller than the whole hunk; the test at the end holds their
        // sum, with flags and length, to the same limit.
        if (!compress(tag, sectors, base, data.size()) || !compress(subTag, subcode, sub, data.size())) {
            return {};
        }
        for (std::size_t i = 0; i < lengthBytes; ++i) {
            out[flagBytes + i] = static_cast<std::uint8_t>(base.size() >> (8 * (lengthBytes - 1 - i)));
        }
        out.insert(out.end(), base.begin(), base.end());
        out.insert(out.end(), sub.begin(), sub.end());
        // With two length bytes `base` is already below 65536, being smaller than the hunk. With
        // three, a length of 16 MiB or more would not fit, and the hunk is given up as if nothing
        // had been gained.
        if (out.size() >= data.size() || base.size() >> (8 * lengthBytes) != 0) {
            return {};
        }
        return out;
    }
};

HunkEncoder::HunkEncoder(bool stripCodes) : m_state(std::make_unique<State>()) {
    m_state->stripCodes = stripCodes;
}
HunkEncoder::~HunkEncoder() = default;

bool HunkEncoder::canEncode(std::uint32_t tag) {
    return tag == codec::kZlib || tag == codec::kZstd || tag == codec::kLzma || tag == codec::kCdZlib ||
           tag == codec::kCdZstd || tag == codec::kCdLzma;
}

// An empty result is no error: it says the hunk is better stored, which ChdWriter::pack() then
// does. A codec that cannot be written, or a CD hunk without whole frames, throws instead.
std::vector<std::uint8_t> HunkEncoder::encode(std::uint32_t tag, std::span<const std::uint8_t> data) {
    if (!canEncode(tag)) {
        fail("the codec \"" + tagName(tag) + "\" cannot be written");
    }
    if (isCdCodec(tag)) {
        if (data.size() % kCdFrameBytes != 0) {
            fail("a CD codec needs whole CD frames");
        }
        return m_state->encodeCd(tag, data);
    }
    std::vector<std::uint8_t> out;
    if (!m_state->compress(tag, data, out, data.size())) {
        return {};
    }
    return out;
}

}  // namespace tolvane::engine::chd
