/*
 * Reads a VCDIFF patch front to back: the constructor checks the file header, then each call of
 * next() or skip() takes one window. Both go through nextHeader(), which checks the window's
 * fields; next() then loads the three sections and unpacks those marked compressed, while skip()
 * steps over them. The calls share a read position, a byte buffer, the output size so far and one
 * section decoder per kind of section. Windows have to be taken in order, since each output start
 * builds on the sizes before it. FGK's model also carries over from window to window, so a reader
 * that skips packed FGK sections cannot unpack later ones correctly.
 */
#include "engine/vcdiff/PatchReader.h"

#include <algorithm>
#include <cstring>

#include "engine/io/Error.h"
#include "engine/vcdiff/Numbers.h"

namespace tolvane::engine::vcdiff {

namespace {

// 64 KiB per refill in byte(). Section bytes beyond what is already buffered bypass this buffer.
constexpr std::size_t kBufferSize = std::size_t{1} << 16;

// Leaves the window number and offset unset, because the fail() that takes a finding fills them
// in.
PatchFinding fault(PatchFinding::WindowFault what) {
    return {.kind = PatchFinding::Kind::WindowHeader, .windowFault = what};
}

}  // namespace

const char* secondaryName(Secondary secondary) {
    switch (secondary) {
        case Secondary::None:
            return "none";
        case Secondary::Djw:
            return "DJW";
        case Secondary::Lzma:
            return "LZMA";
        case Secondary::Fgk:
            return "FGK";
    }
    // Reached for a value that matches no enumerator, since the switch has no default.
    return "unknown";
}

// Needs exactly three slashes; fields may be empty, so "a//b/" gives "a", "", "b", "". On false,
// the leading fields may already have been overwritten.
bool splitAppHeader(const std::string& header, std::array<std::string, 4>& fields) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t slash = header.find('/', from);
        if (slash == std::string::npos) {
            return false;
        }
        fields[i] = header.substr(from, slash - from);
        from = slash + 1;
    }
    if (header.find('/', from) != std::string::npos) {
        return false;
    }
    // After a trailing slash `from` equals the header's size, which substr() accepts, giving an
    // empty field.
    fields[3] = header.substr(from);
    return true;
}

// Any header fault throws from here, so a constructed reader has an accepted header and stands at
// the first window.
PatchReader::PatchReader(const File& patch) : m_patch(patch), m_size(patch.size()) {
    std::uint8_t magic[4];
    // Read byte by byte, so a patch of two bytes is reported as ending inside its signature, not
    // as having the wrong one.
    for (auto& b : magic) {
        b = byte("its signature", Part::Signature);
    }
    // Compares three bytes only; the fourth is the version and gets its own message below.
    if (std::memcmp(magic, kMagic.data(), 3) != 0) {
        failAt(0, "this is not a VCDIFF patch (it does not start with D6 C3 C4)");
    }
    if (magic[3] != 0) {
        failAt(3, "VCDIFF version " + std::to_string(magic[3]) + " is not supported (only version 0 is)");
    }
    m_header.indicator = byte("the header indicator", Part::HeaderIndicator);
    if ((m_header.indicator & ~(kHeaderSecondary | kHeaderCodeTable | kHeaderAppHeader)) != 0) {
        failAt(4, "the header indicator has unknown bits set",
               {.kind = PatchFinding::Kind::UnknownHeaderBits, .at = 4});
    }
    if ((m_header.indicator & kHeaderSecondary) != 0) {
        const std::int64_t at = m_at;
        const std::uint8_t id = byte("the secondary compressor id", Part::SecondaryId);
        // Id 0 is refused like any unknown id, so the header's compressor is None exactly when the
        // indicator bit is clear. nextHeader() relies on that.
        switch (id) {
            case static_cast<std::uint8_t>(Secondary::Djw):
            case static_cast<std::uint8_t>(Secondary::Lzma):
            case static_cast<std::uint8_t>(Secondary::Fgk):
                m_header.secondary = static_cast<Secondary>(id);
                break;
            default:
                failAt(at, "the secondary compressor id " + std::to_string(id) + " is unknown",
                       {.kind = PatchFinding::Kind::UnknownCompressor, .at = at, .value = id});
        }
    }
    if ((m_header.indicator & kHeaderCodeTable) != 0) {
        failAt(4, "the patch brings its own code table, which xdelta3 neither writes nor reads",
               {.kind = PatchFinding::Kind::OwnCodeTable, .at = 4});
    }
    if ((m_header.indicator & kHeaderAppHeader) != 0) {
        const std::int64_t at = m_at;
        const std::uint64_t length = number("the application header's length", Part::AppHeaderLength);
        // Checked before the resize, so a length the file cannot hold does not lead to a huge
        // allocation.
        if (length > static_cast<std::uint64_t>(m_size - m_at)) {
            failAt(
                at, "the application header's length (" + std::to_string(length) + ") runs past the patch's end",
                {.kind = PatchFinding::Kind::AppHeaderPastEnd, .at = at, .value = static_cast<std::int64_t>(length)});
        }
        m_header.hasAppHeader = true;
        m_header.appHeader.resize(static_cast<std::size_t>(length));
        for (auto& b : m_header.appHeader) {
            b = byte("the application header", Part::AppHeader);
        }
    }
    m_header.length = m_at;
}

// Throws a plain EngineError with the text alone; the overload below adds a finding that callers
// can inspect.
void PatchReader::failAt(std::int64_t offset, const std::string& what) const {
    throw EngineError("The VCDIFF patch " + quoted(m_patch.path()) + " cannot be used: at byte " +
                      std::to_string(offset) + ", " + what + ".");
}

void PatchReader::failAt(std::int64_t offset, const std::string& what, const PatchFinding& finding) const {
    throw PatchDamaged("The VCDIFF patch " + quoted(m_patch.path()) + " cannot be used: at byte " +
                           std::to_string(offset) + ", " + what + ".",
                       finding);
}

// Indexes start at 0 but messages count windows from 1. The index and patch offset must be set
// before any failure is reported.
std::string PatchReader::windowFailure(const Window& window, const std::string& what) const {
    return "The VCDIFF patch " + quoted(m_patch.path()) + " cannot be used: window " +
           std::to_string(window.index + 1) + " (at byte " + std::to_string(window.patchOffset) + "): " + what + ".";
}

void PatchReader::fail(const Window& window, const std::string& what) const {
    throw EngineError(windowFailure(window, what));
}

// The finding is taken by value because its window and offset are overwritten here; callers supply
// the kind and details.
void PatchReader::fail(const Window& window, const std::string& what, PatchFinding finding) const {
    finding.window = window.index + 1;
    finding.at = window.patchOffset;
    throw PatchDamaged(windowFailure(window, what), finding);
}

std::uint8_t PatchReader::byte(const char* what, Part part) {
    if (m_at >= m_size) {
        failAt(m_at, std::string("the patch ends inside ") + what,
               {.kind = PatchFinding::Kind::EndsInside, .part = part, .at = m_at});
    }
    // An empty buffer misses for every position. The test also catches positions moved past the
    // buffer by skip() or section(), so neither has to reset it.
    if (m_at < m_bufferStart || m_at >= m_bufferStart + static_cast<std::int64_t>(m_buffer.size())) {
        // Cut to what is left of the file, so the exact read does not ask for bytes past its end.
        m_buffer.resize(static_cast<std::size_t>(std::min<std::int64_t>(kBufferSize, m_size - m_at)));
        m_patch.readExactlyAt(m_at, m_buffer);
        m_bufferStart = m_at;
    }
    return m_buffer[static_cast<std::size_t>(m_at++ - m_bufferStart)];
}

// Seven bits per byte, highest group first, with the top bit set while more follow: 81 00 gives (1
// << 7) | 0 = 128. A fault for size points at the number's first byte.
std::uint64_t PatchReader::number(const char* what, Part part) {
    const std::int64_t at = m_at;
    std::uint64_t value = 0;
    for (;;) {
        const std::uint8_t b = byte(what, part);
        // Tests the value before the shift: if any of its top seven bits is set, shifting by 7
        // would lose it.
        if ((value >> 57) != 0) {
            failAt(at, std::string(what) + " is a number too large for 64 bits");
        }
        value = (value << 7) | (b & 0x7fU);
        if ((b & 0x80U) == 0) {
            return value;
        }
    }
}

bool PatchReader::next(Window& window) {
    SectionLengths lengths;
    if (!nextHeader(window, lengths)) {
        return false;
    }
    // The sections are stored in this order and each call starts where the last one stopped, so
    // the calls cannot be swapped.
    section(window, lengths.data, kDataCompressed, 0, window.data, "data");
    section(window, lengths.inst, kInstCompressed, 1, window.inst, "instruction");
    section(window, lengths.addr, kAddrCompressed, 2, window.addr, "address");
    grow(window);
    return true;
}

bool PatchReader::skip(Window& window) {
    SectionLengths lengths;
    if (!nextHeader(window, lengths)) {
        return false;
    }
    window.data.clear();
    window.inst.clear();
    window.addr.clear();
    // Cannot pass the patch's end: nextHeader() has checked that the encoding fits in the file and
    // that these lengths add up to it.
    m_at += static_cast<std::int64_t>(lengths.data + lengths.inst + lengths.addr);
    grow(window);
    return true;
}

void PatchReader::grow(const Window& window) {
    // Compares by subtraction, because adding first could overflow the signed total.
    if (static_cast<std::uint64_t>(m_targetSize) > static_cast<std::uint64_t>(INT64_MAX) - window.targetLength) {
        fail(window, "the output grows past any file's size", fault(PatchFinding::WindowFault::OutputPastAnyFile));
    }
    m_targetSize += static_cast<std::int64_t>(window.targetLength);
}

bool PatchReader::nextHeader(Window& window, SectionLengths& lengths) {
    // The patch may end only here, between windows; running out later in the header is a fault
    // raised by byte().
    if (m_at >= m_size) {
        return false;
    }
    window.index = m_windows++;
    window.patchOffset = m_at;
    window.targetStart = m_targetSize;
    window.indicator = byte("a window indicator", Part::WindowIndicator);
    if ((window.indicator & ~(kWindowSource | kWindowTarget | kWindowChecksum)) != 0) {
        fail(window, "its indicator has unknown bits set", fault(PatchFinding::WindowFault::UnknownIndicatorBits));
    }
    if (window.fromSource() && window.fromTarget()) {
        fail(window, "its indicator asks for both a source and a target segment",
             fault(PatchFinding::WindowFault::SourceAndTarget));
    }
    // Cleared because the caller may pass the same Window again, and a window without a segment
    // would keep the previous one's values.
    window.segmentLength = 0;
    window.segmentPosition = 0;
    if (window.fromSource() || window.fromTarget()) {
        window.segmentLength = number("a segment length", Part::SegmentLength);
        window.segmentPosition = number("a segment position", Part::SegmentPosition);
        // The length is capped at 4 * 64 MiB = 256 MiB first, so the subtraction cannot wrap.
        // Passing both tests also keeps position + length within 64 signed bits for the check
        // below.
        if (window.segmentLength > kMaxWindowLength * 4 ||
            window.segmentPosition > static_cast<std::uint64_t>(INT64_MAX) - window.segmentLength) {
            PatchFinding beyond = fault(PatchFinding::WindowFault::SegmentBeyondAnyFile);
            beyond.value = static_cast<std::int64_t>(window.segmentLength);
            beyond.position = static_cast<std::int64_t>(window.segmentPosition);
            fail(window,
                 "its segment (" + std::to_string(window.segmentLength) + " bytes at " +
                     std::to_string(window.segmentPosition) + ") is beyond any file",
                 beyond);
        }
        // With 1000 bytes of output before this window, 200 bytes at 800 pass and 201 do not. The
        // window's own output does not count, as grow() runs after the header.
        if (window.fromTarget() &&
            window.segmentPosition + window.segmentLength > static_cast<std::uint64_t>(m_targetSize)) {
            fail(window, "its target segment reaches past the output written so far",
                 fault(PatchFinding::WindowFault::TargetSegmentPastOutput));
        }
    }
    window.encodedLength = number("a delta encoding length", Part::EncodingLength);
    // The encoding length counts from the byte after itself, so the start is taken once that
    // number has been read.
    const std::int64_t encodingStart = m_at;
    if (window.encodedLength > static_cast<std::uint64_t>(m_size - m_at)) {
        fail(window,
             "its delta encoding (" + std::to_string(window.encodedLength) + " bytes) runs past the patch's end",
             {.kind = PatchFinding::Kind::EncodingPastEnd, .value = static_cast<std::int64_t>(window.encodedLength)});
    }
    window.targetLength = number("a target window length", Part::TargetLength);
    if (window.targetLength > kMaxWindowLength) {
        PatchFinding large = fault(PatchFinding::WindowFault::OutputTooLarge);
        large.value = static_cast<std::int64_t>(window.targetLength);
        large.needed = static_cast<std::int64_t>(kMaxWindowLength);
        fail(window,
             "its output of " + std::to_string(window.targetLength) + " bytes is larger than the " +
                 std::to_string(kMaxWindowLength) + " a window may have",
             large);
    }
    window.deltaIndicator = byte("a delta indicator", Part::DeltaIndicator);
    if ((window.deltaIndicator & ~(kDataCompressed | kInstCompressed | kAddrCompressed)) != 0) {
        fail(window, "its delta indicator has unknown bits set", fault(PatchFinding::WindowFault::UnknownDeltaBits));
    }
    // Stops section() from asking for a decoder when there is no compressor to make one for.
    if (window.deltaIndicator != 0 && m_header.secondary == Secondary::None) {
        fail(window, "its sections are marked compressed, but the patch names no secondary compressor",
             fault(PatchFinding::WindowFault::CompressedWithoutCompressor));
    }
    const std::uint64_t dataLength = number("a data section length", Part::DataLength);
    const std::uint64_t instLength = number("an instruction section length", Part::InstructionLength);
    const std::uint64_t addrLength = number("an address section length", Part::AddressLength);
    window.hasChecksum = (window.indicator & kWindowChecksum) != 0;
    window.checksum = 0;
    if (window.hasChecksum) {
        // Highest byte first: 12 34 56 78 becomes 0x12345678.
        for (int i = 0; i < 4; ++i) {
            window.checksum = (window.checksum << 8) | byte("a window checksum", Part::WindowChecksum);
        }
    }
    // Covers the target length, delta indicator, three section lengths and any checksum.
    const auto headerBytes = static_cast<std::uint64_t>(m_at - encodingStart);
    // Bounding each length by the encoding length first keeps the sum from wrapping round to a
    // match. With 5 header bytes and sections of 10, 3 and 2, the encoding length must be 20.
    if (dataLength > window.encodedLength || instLength > window.encodedLength || addrLength > window.encodedLength ||
        headerBytes + dataLength + instLength + addrLength != window.encodedLength) {
        PatchFinding mismatch = fault(PatchFinding::WindowFault::EncodingLengthMismatch);
        mismatch.value = static_cast<std::int64_t>(window.encodedLength);
        mismatch.sections = {static_cast<std::int64_t>(headerBytes), static_cast<std::int64_t>(dataLength),
                             static_cast<std::int64_t>(instLength), static_cast<std::int64_t>(addrLength)};
        fail(window,
             "its delta encoding length (" + std::to_string(window.encodedLength) + ") does not match its parts (" +
                 std::to_string(headerBytes) + " + " + std::to_string(dataLength) + " + " + std::to_string(instLength) +
                 " + " + std::to_string(addrLength) + ")",
             mismatch);
    }
    lengths = {dataLength, instLength, addrLength};
    return true;
}

void PatchReader::section(Window& window, std::uint64_t length, std::uint8_t bit, int kind,
                          std::vector<std::uint8_t>& out, const char* name) {
    const std::int64_t start = m_at;
    const bool packed = (window.deltaIndicator & bit) != 0;
    // A plain section is read directly into the window; a packed one goes through m_raw, whose
    // storage is reused between calls.
    std::vector<std::uint8_t>& raw = packed ? m_raw : out;
    raw.resize(static_cast<std::size_t>(length));
    // Whatever of the section the header read buffered, the rest is read straight into place.
    std::size_t done = 0;
    while (done < raw.size() && m_at >= m_bufferStart &&
           m_at < m_bufferStart + static_cast<std::int64_t>(m_buffer.size())) {
        const auto offset = static_cast<std::size_t>(m_at - m_bufferStart);
        const std::size_t take = std::min(raw.size() - done, m_buffer.size() - offset);
        std::memcpy(raw.data() + done, m_buffer.data() + offset, take);
        done += take;
        m_at += static_cast<std::int64_t>(take);
    }
    if (done < raw.size()) {
        // This leaves the buffer as it was; the next byte() sees that the position lies outside it
        // and refills.
        m_patch.readExactlyAt(m_at, std::span(raw).subspan(done));
        m_at += static_cast<std::int64_t>(raw.size() - done);
    }
    if (!packed) {
        return;
    }
    try {
        SectionCursor cursor(raw, name);
        // A packed section opens with its unpacked size; the decoder gets what follows that
        // number.
        const std::uint64_t decodedLength = cursor.number();
        // Zero must be refused: the DJW decoder subtracts 1 from the output size and, with a
        // single table, divides by it. The upper limit is 2 * 64 MiB = 128 MiB.
        if (decodedLength == 0 || decodedLength > 2 * kMaxWindowLength) {
            fail(window, "its " + std::string(name) + " section says it unpacks to " + std::to_string(decodedLength) +
                             " bytes");
        }
        // Made on first use and kept per kind, because FGK goes on adapting one model through all
        // sections of that kind. A fresh decoder per window would misread the second one.
        auto& decoder = m_decoders[static_cast<std::size_t>(kind)];
        if (!decoder) {
            decoder = makeSectionDecoder(m_header.secondary);
        }
        // Sized before decoding, since the decoder fills exactly the span it is given.
        out.resize(static_cast<std::size_t>(decodedLength));
        decoder->decode(std::span(raw).subspan(cursor.position()), out);
    } catch (const FormatFault& fault) {
        // Adds the window and section to a decoder's bare fault text. The offset is where the
        // stored section begins, not where decoding stopped.
        fail(window, "its " + std::string(name) + " section (at byte " + std::to_string(start) + ", packed with " +
                         secondaryName(m_header.secondary) + "): " + fault.what);
    }
}

}  // namespace tolvane::engine::vcdiff
