/*
 * Serialises an undo patch as a VCDIFF byte stream. The constructor queues the file header; each
 * window() call turns copy and literal stretches into data, instruction and address sections and
 * queues them behind a window header. All output passes through append(), which gathers it in one
 * buffer written at a running file offset, so windows must be passed in output order. finish()
 * must follow the last window, or the buffered tail stays unwritten.
 */
#include "engine/vcdiff/UndoEncoder.h"

#include <cstring>

#include "engine/vcdiff/CodeTable.h"
#include "engine/vcdiff/Format.h"
#include "engine/vcdiff/Numbers.h"

namespace tolvane::engine::vcdiff {

namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20;
// Below this xdelta3 itself leaves a section unpacked: the packer's own bytes would outweigh the gain.
constexpr std::size_t kMinPacked = 32;

}  // namespace

UndoEncoder::UndoEncoder(File& out, bool lzma, std::span<const std::uint8_t> appHeader) : m_out(out) {
    m_buffer.reserve(kBufferSize);
    std::vector<std::uint8_t> header(kMagic.begin(), kMagic.end());
    header.push_back(
        static_cast<std::uint8_t>((lzma ? kHeaderSecondary : 0) | (appHeader.empty() ? 0 : kHeaderAppHeader)));
    if (lzma) {
        // The compressor's id belongs directly after the indicator byte, ahead of the application
        // header.
        header.push_back(static_cast<std::uint8_t>(Secondary::Lzma));
        for (auto& encoder : m_lzma) {
            encoder = std::make_unique<LzmaSectionEncoder>();
        }
    }
    if (!appHeader.empty()) {
        appendNumber(header, appHeader.size());
        header.insert(header.end(), appHeader.begin(), appHeader.end());
    }
    append(header.data(), header.size());
}

// Flushing first keeps the order: a piece as large as the buffer bypasses it, so earlier bytes
// must already be in the file.
void UndoEncoder::append(const std::uint8_t* bytes, std::size_t length) {
    if (m_buffer.size() + length > kBufferSize) {
        flushBuffer();
    }
    if (length >= kBufferSize) {
        m_out.writeAt(m_written, std::span(bytes, length));
        m_written += static_cast<std::int64_t>(length);
        return;
    }
    m_buffer.insert(m_buffer.end(), bytes, bytes + length);
}

void UndoEncoder::flushBuffer() {
    if (!m_buffer.empty()) {
        m_out.writeAt(m_written, m_buffer);
        m_written += static_cast<std::int64_t>(m_buffer.size());
        m_buffer.clear();
    }
}

void UndoEncoder::finish() {
    flushBuffer();
}

void UndoEncoder::window(std::uint64_t length, std::uint64_t segmentPosition, std::uint64_t segmentLength,
                         std::uint32_t adler, std::span<const UndoStretch> stretches, const std::uint8_t* bytes) {
    m_inst.clear();
    m_addr.clear();
    std::uint64_t dataLength = 0;
    std::vector<std::span<const std::uint8_t>> literal;
    for (const UndoStretch& s : stretches) {
        if (s.copy) {
            // Copies of 4 to 18 bytes have codes that imply the size: 4 gives kCodeCopySelf + 1,
            // 18 gives kCodeCopySelf + 15. Other sizes follow the bare code as a number.
            if (s.length >= 4 && s.length <= 18) {
                m_inst.push_back(static_cast<std::uint8_t>(kCodeCopySelf + 1 + (s.length - 4)));
            } else {
                m_inst.push_back(kCodeCopySelf);
                appendNumber(m_inst, s.length);
            }
            appendNumber(m_addr, s.address);
        } else {
            // Adds of 1 to 17 bytes fit in the code; 18 needs an explicit size. Literal stretches
            // must not be empty, since kCodeAddSized + 0 announces a size that would not follow.
            if (s.length <= 17) {
                m_inst.push_back(static_cast<std::uint8_t>(kCodeAddSized + s.length));
            } else {
                m_inst.push_back(kCodeAddSized);
                appendNumber(m_inst, s.length);
            }
            // Only a view is kept, so `bytes` must stay valid until the sections are appended
            // below.
            literal.emplace_back(bytes + s.offset, static_cast<std::size_t>(s.length));
            dataLength += s.length;
        }
    }

    std::uint8_t delta = 0;
    std::uint64_t lengths[3] = {dataLength, m_inst.size(), m_addr.size()};
    if (m_lzma[0]) {
        const std::span<const std::uint8_t> inst[1] = {m_inst};
        const std::span<const std::uint8_t> addr[1] = {m_addr};
        const std::span<const std::span<const std::uint8_t>> sections[3] = {literal, inst, addr};
        for (int kind = 0; kind < 3; ++kind) {
            auto& packed = m_packed[kind];
            packed.clear();
            if (lengths[kind] < kMinPacked) {
                continue;
            }
            // A packed section starts with its unpacked size, and its recorded length covers that
            // prefix too.
            appendNumber(packed, lengths[kind]);
            m_lzma[kind]->encode(sections[kind], packed);
            delta = static_cast<std::uint8_t>(delta | (1U << kind));
            lengths[kind] = packed.size();
        }
    }

    std::vector<std::uint8_t> head;
    head.push_back(static_cast<std::uint8_t>((segmentLength != 0 ? kWindowSource : 0) | kWindowChecksum));
    if (segmentLength != 0) {
        appendNumber(head, segmentLength);
        appendNumber(head, segmentPosition);
    }
    // Counts what follows this number, so the segment fields are left out. With a length of 100
    // and sections of 20, 5 and 3 bytes: 1 + 1 + 3 + 4 + 28 = 37.
    const std::uint64_t encoded = numberLength(length) + 1 + numberLength(lengths[0]) + numberLength(lengths[1]) +
                                  numberLength(lengths[2]) + 4 + lengths[0] + lengths[1] + lengths[2];
    appendNumber(head, encoded);
    appendNumber(head, length);
    head.push_back(delta);
    for (const std::uint64_t l : lengths) {
        appendNumber(head, l);
    }
    // Most significant byte first, whatever the host's byte order.
    for (int shift = 24; shift >= 0; shift -= 8) {
        head.push_back(static_cast<std::uint8_t>(adler >> shift));
    }
    append(head.data(), head.size());
    if ((delta & kDataCompressed) != 0) {
        append(m_packed[0].data(), m_packed[0].size());
    } else {
        for (const auto& piece : literal) {
            append(piece.data(), piece.size());
        }
    }
    // The delta bits choose the same form whose length went into the header; the sections must
    // follow in the order data, instructions, addresses.
    const std::vector<std::uint8_t>& inst = (delta & kInstCompressed) != 0 ? m_packed[1] : m_inst;
    const std::vector<std::uint8_t>& addr = (delta & kAddrCompressed) != 0 ? m_packed[2] : m_addr;
    append(inst.data(), inst.size());
    append(addr.data(), addr.size());
}

}  // namespace tolvane::engine::vcdiff
