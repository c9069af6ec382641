#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/vcdiff/Format.h"

namespace tolvane::engine::vcdiff {

// Decodes one kind of section (data, instructions or addresses) window after window. xdelta3 keeps one
// compressor per kind of section for the whole patch, so a decoder carries its state from window to window.
class SectionDecoder {
public:
    SectionDecoder() = default;
    SectionDecoder(const SectionDecoder&) = delete;
    SectionDecoder& operator=(const SectionDecoder&) = delete;
    SectionDecoder(SectionDecoder&&) = delete;
    SectionDecoder& operator=(SectionDecoder&&) = delete;
    virtual ~SectionDecoder() = default;

    // Fills all of `out` from all of `in`; anything else is a FormatFault.
    virtual void decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) = 0;
};

std::unique_ptr<SectionDecoder> makeSectionDecoder(Secondary secondary);

// Packs one kind of section window after window, the way xdelta3's LZMA decoder reads it back: one xz stream
// per kind of section, flushed at the end of every window's section.
class LzmaSectionEncoder {
public:
    LzmaSectionEncoder();
    LzmaSectionEncoder(const LzmaSectionEncoder&) = delete;
    LzmaSectionEncoder& operator=(const LzmaSectionEncoder&) = delete;
    LzmaSectionEncoder(LzmaSectionEncoder&&) = delete;
    LzmaSectionEncoder& operator=(LzmaSectionEncoder&&) = delete;
    ~LzmaSectionEncoder();

    // Appends the packed form of `pieces` (one section, in order) to `out`.
    void encode(std::span<const std::span<const std::uint8_t>> pieces, std::vector<std::uint8_t>& out);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace tolvane::engine::vcdiff
