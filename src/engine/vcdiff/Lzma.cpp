/*
 * Unpacks and packs window sections with liblzma, both ways keeping one lzma_stream alive across
 * calls, so each section depends on the ones handled before it. The decoder gets its input and
 * output whole and must use up both exactly. The encoder feeds a section piece by piece and then
 * flushes, without ever finishing the stream. Sections must therefore be decoded in the order they
 * were encoded, with one object per kind of section.
 */
#include <lzma.h>

#include <cstring>
#include <string>

#include "engine/vcdiff/Secondary.h"

namespace tolvane::engine::vcdiff {

namespace {

// Enough for every preset's dictionary; a stream that asks for more is refused rather than trusted.
constexpr std::uint64_t kLzmaMemoryLimit = std::uint64_t{256} << 20;

class LzmaDecoder final : public SectionDecoder {
public:
    // With LZMA_TELL_NO_CHECK, liblzma answers LZMA_NO_CHECK once it has read the header of a
    // stream without an integrity check. decode() takes that as progress, not as a fault.
    LzmaDecoder() {
        if (lzma_stream_decoder(&m_stream, kLzmaMemoryLimit, LZMA_TELL_NO_CHECK) != LZMA_OK) {
            throw FormatFault{"the LZMA decoder could not be set up"};
        }
    }
    // A copy would share liblzma's internal state, and both destructors would free it.
    LzmaDecoder(const LzmaDecoder&) = delete;
    LzmaDecoder& operator=(const LzmaDecoder&) = delete;
    LzmaDecoder(LzmaDecoder&&) = delete;
    LzmaDecoder& operator=(LzmaDecoder&&) = delete;
    ~LzmaDecoder() override { lzma_end(&m_stream); }

    void decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override {
        m_stream.next_in = in.data();
        m_stream.avail_in = in.size();
        m_stream.next_out = out.data();
        m_stream.avail_out = out.size();
        while (m_stream.avail_out != 0) {
            const std::size_t before = m_stream.avail_in + m_stream.avail_out;
            const lzma_ret ret = lzma_code(&m_stream, LZMA_RUN);
            if (ret == LZMA_MEMLIMIT_ERROR) {
                throw FormatFault{"its LZMA stream asks for more than 256 MiB of memory"};
            }
            // The end of the stream is a fault too, since the stream has to stay open for the
            // sections of later windows.
            if (ret != LZMA_OK && ret != LZMA_NO_CHECK && ret != LZMA_GET_CHECK) {
                throw FormatFault{ret == LZMA_STREAM_END ? "its LZMA stream ends before the section's bytes do"
                                                         : "its LZMA stream is damaged (liblzma error " +
                                                               std::to_string(static_cast<int>(ret)) + ")"};
            }
            // If neither count moved, the input has run dry and another call would gain nothing.
            // With 60 of 100 bytes written, the message says "60 of the 100".
            if (m_stream.avail_out != 0 && m_stream.avail_in + m_stream.avail_out == before) {
                throw FormatFault{"its LZMA stream gives " + std::to_string(out.size() - m_stream.avail_out) +
                                  " of the " + std::to_string(out.size()) + " bytes it should"};
            }
        }
        if (m_stream.avail_in != 0) {
            throw FormatFault{"its LZMA stream leaves " + std::to_string(m_stream.avail_in) + " bytes unread"};
        }
    }

private:
    lzma_stream m_stream = LZMA_STREAM_INIT;
};

}  // namespace

std::unique_ptr<SectionDecoder> makeLzmaDecoder() {
    return std::make_unique<LzmaDecoder>();
}

// Defined here so that Secondary.h needs no lzma.h. If the encoder's constructor throws, m_state
// is already built and its destructor still frees the stream.
struct LzmaSectionEncoder::State {
    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_options_lzma options{};
    ~State() { lzma_end(&stream); }
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    State(State&&) = delete;
    State& operator=(State&&) = delete;
};

LzmaSectionEncoder::LzmaSectionEncoder() : m_state(std::make_unique<State>()) {
    // Preset 6 would take a 8 MiB dictionary per section kind for sections that are rarely large; 3 keeps it small.
    if (lzma_lzma_preset(&m_state->options, 3) != 0) {
        throw FormatFault{"the LZMA encoder could not be set up"};
    }
    // The LZMA_VLI_UNKNOWN entry ends the filter list.
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &m_state->options}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_stream_encoder(&m_state->stream, filters, LZMA_CHECK_NONE) != LZMA_OK) {
        throw FormatFault{"the LZMA encoder could not be set up"};
    }
}

// Defaulted here because unique_ptr needs the complete State to delete it.
LzmaSectionEncoder::~LzmaSectionEncoder() = default;

void LzmaSectionEncoder::encode(std::span<const std::span<const std::uint8_t>> pieces, std::vector<std::uint8_t>& out) {
    lzma_stream& s = m_state->stream;
    std::uint8_t buffer[1 << 16];
    const auto drain = [&] { out.insert(out.end(), buffer, buffer + (sizeof buffer - s.avail_out)); };
    // The round after the last piece has no input and only flushes. LZMA_SYNC_FLUSH pushes out all
    // that liblzma still holds, so this section can be decoded without the next one, and the
    // stream stays open.
    for (std::size_t i = 0; i <= pieces.size(); ++i) {
        const bool last = i == pieces.size();
        s.next_in = last ? nullptr : pieces[i].data();
        s.avail_in = last ? 0 : pieces[i].size();
        for (;;) {
            s.next_out = buffer;
            s.avail_out = sizeof buffer;
            const lzma_ret ret = lzma_code(&s, last ? LZMA_SYNC_FLUSH : LZMA_RUN);
            // Drained before ret is looked at, so the bytes of the last call are kept. A finished
            // flush reports LZMA_STREAM_END.
            drain();
            if (ret == LZMA_STREAM_END || (ret == LZMA_OK && !last && s.avail_in == 0)) {
                break;
            }
            if (ret != LZMA_OK) {
                throw FormatFault{"the LZMA encoder failed (liblzma error " + std::to_string(static_cast<int>(ret)) +
                                  ")"};
            }
        }
    }
}

}  // namespace tolvane::engine::vcdiff
