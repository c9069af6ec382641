/*
 * Applies IPS, UPS and BPS patches wholly in memory, and lays out patches for such appliers to
 * read. The UPS and BPS appliers check the frame first, then read sizes, check the source, and
 * only then act on the body; bad input ends in a thrown ReferenceRefusal, not in a partial result.
 * The builders append encoded records to a byte buffer, and the BPS one also plays each action on
 * its own copy of the target, so that the closing sizes and CRCs can be taken from it.
 */
#include "support/ReferencePatches.h"

#include <algorithm>
#include <cstring>

namespace tolvane::testing {

namespace {

// Being noreturn, it lets the code after a failed check rely on that check having held.
[[noreturn]] void refuse(const std::string& why) {
    throw ReferenceRefusal(why);
}

// Needs four bytes from `at` on; nothing is checked here. Each byte is widened before its shift,
// since a plain int shifted by 24 could reach the sign bit.
std::uint32_t le32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

// value = 0; shift = 1; repeat { b; value += (b & 0x7f) * shift; if (b & 0x80) stop; shift <<= 7; value += shift }
std::uint64_t readNumber(const Bytes& b, std::size_t& at, std::size_t end) {
    std::uint64_t value = 0;
    std::uint64_t shift = 1;
    for (;;) {
        // Nine bytes at most: the ninth is scaled by 2^56, which still fits 64 bits, and a tenth
        // is refused before its product could overflow.
        if (at >= end || shift > (std::uint64_t{1} << 56)) {
            refuse("bad number");
        }
        const std::uint8_t x = b[at++];
        value += (x & 0x7Fu) * shift;
        if ((x & 0x80u) != 0) {
            return value;
        }
        shift <<= 7;
        // The extra shift starts longer numbers where shorter ones end, so no value has two
        // spellings: 80 is 0, FF is 127, and 00 80 is 0 + 128 + 0 = 128.
        value += shift;
    }
}

// Checks the magic and the patch CRC of a UPS or BPS patch.
void checkFrame(const Bytes& patch, const char* magic) {
    // Four bytes of magic and three CRCs of four bytes. The length is tested first so that the
    // comparison and the later subtractions from the size stay in range.
    if (patch.size() < 4 + 12 || std::memcmp(patch.data(), magic, 4) != 0) {
        refuse("not the format");
    }
    // Only the last four bytes are left out, so the patch CRC also covers the source and target
    // CRCs before it.
    const Bytes body(patch.begin(), patch.end() - 4);
    if (referenceCrc32(body) != le32(patch, patch.size() - 4)) {
        refuse("patch CRC");
    }
}

}  // namespace

void putLe32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

Bytes withCrcs(Bytes body, std::uint32_t sourceCrc, std::uint32_t targetCrc) {
    putLe32(body, sourceCrc);
    putLe32(body, targetCrc);
    // The argument is worked out before putLe32 appends, so the CRC covers the two just added and
    // not itself.
    putLe32(body, referenceCrc32(body));
    return body;
}

std::uint32_t referenceCrc32(const Bytes& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const std::uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) {
            // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is mixed in only for a set bit, without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

Bytes applyIpsReference(const Bytes& patch, const Bytes& image) {
    // The shortest patch is the five-byte magic and the three-byte end mark.
    if (patch.size() < 8 || std::memcmp(patch.data(), "PATCH", 5) != 0) {
        refuse("not IPS");
    }
    Bytes out = image;
    std::size_t at = 5;
    // Called before each read from the patch, so `at` never passes the end and the subtraction
    // cannot wrap.
    const auto need = [&](std::size_t n) {
        if (patch.size() - at < n) {
            refuse("cut short");
        }
    };
    for (;;) {
        need(3);
        const std::size_t offset = std::size_t{patch[at]} << 16 | std::size_t{patch[at + 1]} << 8 | patch[at + 2];
        at += 3;
        // These are the letters "EOF" read as an offset, so no record can start at that offset: it
        // is taken for the end.
        if (offset == 0x454F46) {
            break;
        }
        need(2);
        std::size_t size = std::size_t{patch[at]} << 8 | patch[at + 1];
        at += 2;
        // A size of 0 marks a run: a two-byte length and the one byte to repeat follow instead of
        // data.
        if (size == 0) {
            need(3);
            size = std::size_t{patch[at]} << 8 | patch[at + 1];
            const std::uint8_t value = patch[at + 2];
            at += 3;
            if (size == 0) {
                refuse("run of length 0");
            }
            // A record may start past the end, and the gap becomes zeros: offset 6 and size 2 on a
            // 4-byte image give 8 bytes, with 4 and 5 zero.
            if (out.size() < offset + size) {
                out.resize(offset + size, 0);
            }
            std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(offset), size, value);
        } else {
            need(size);
            if (out.size() < offset + size) {
                out.resize(offset + size, 0);
            }
            std::copy_n(patch.begin() + static_cast<std::ptrdiff_t>(at), size,
                        out.begin() + static_cast<std::ptrdiff_t>(offset));
            at += size;
        }
    }
    // Exactly three bytes after the end mark are a truncation size; any other remainder is
    // refused.
    if (patch.size() - at == 3) {
        const std::size_t size = std::size_t{patch[at]} << 16 | std::size_t{patch[at + 1]} << 8 | patch[at + 2];
        // Only ever a cut: the safe reading where appliers disagree.
        if (size < out.size()) {
            out.resize(size);
        }
    } else if (patch.size() != at) {
        refuse("bytes after EOF");
    }
    return out;
}

Bytes applyUpsReference(const Bytes& patch, const Bytes& image, bool checkTarget, std::uint64_t largest) {
    checkFrame(patch, "UPS1");
    // The body stops here; the source CRC is at `end`, the target CRC at `end + 4` and the patch
    // CRC at `end + 8`.
    const std::size_t end = patch.size() - 12;
    std::size_t at = 4;
    const std::uint64_t sourceSize = readNumber(patch, at, end);
    const std::uint64_t targetSize = readNumber(patch, at, end);
    if (image.size() != sourceSize || referenceCrc32(image) != le32(patch, end)) {
        refuse("source");
    }
    if (targetSize > largest) {
        refuse("too large for the tests");
    }
    Bytes out(targetSize, 0);
    // The output starts as the source, cut or padded with zeros to the target size, so past the
    // source's end the XOR yields the patch byte itself.
    std::copy_n(image.begin(), std::min<std::size_t>(image.size(), targetSize), out.begin());
    std::uint64_t position = 0;
    while (at < end) {
        // The number is a distance from the byte after the previous hunk's closing zero, not from
        // the start.
        position += readNumber(patch, at, end);
        for (;;) {
            if (at >= end) {
                refuse("hunk cut short");
            }
            const std::uint8_t x = patch[at++];
            // When the target is the shorter one, hunks may run on past it; those bytes are read
            // but dropped.
            if (position < targetSize) {
                out[position] ^= x;
            }
            // The closing zero takes up a position too, as makeUps counts it.
            ++position;
            if (x == 0) {
                break;
            }
        }
    }
    if (checkTarget && referenceCrc32(out) != le32(patch, end + 4)) {
        refuse("target");
    }
    return out;
}

Bytes applyBpsReference(const Bytes& patch, const Bytes& image, bool checkTarget, std::uint64_t largest) {
    checkFrame(patch, "BPS1");
    const std::size_t end = patch.size() - 12;
    std::size_t at = 4;
    const std::uint64_t sourceSize = readNumber(patch, at, end);
    const std::uint64_t targetSize = readNumber(patch, at, end);
    const std::uint64_t metadataSize = readNumber(patch, at, end);
    // Compared with what is left of the body, so `at` cannot jump past `end`.
    if (metadataSize > end - at) {
        refuse("metadata");
    }
    at += metadataSize;
    if (image.size() != sourceSize || referenceCrc32(image) != le32(patch, end)) {
        refuse("source");
    }
    if (targetSize > largest) {
        refuse("too large for the tests");
    }
    Bytes out;
    std::int64_t sourceCursor = 0;
    std::int64_t targetCursor = 0;
    while (at < end) {
        const std::uint64_t word = readNumber(patch, at, end);
        // The low two bits choose the action and the rest hold the length less one: 13 is action 1
        // with length (13 >> 2) + 1 = 4.
        const std::uint64_t length = (word >> 2) + 1;
        // Checked before any action runs, so a huge length cannot make the output grow past the
        // stated target size.
        if (out.size() + length > targetSize) {
            refuse("past the target");
        }
        switch (word & 3) {
            case 0:
                // A source read takes the image's bytes at the output's own position and leaves
                // both cursors alone.
                if (out.size() + length > image.size()) {
                    refuse("source read past the end");
                }
                for (std::uint64_t i = 0; i < length; ++i) {
                    out.push_back(image[out.size()]);
                }
                break;
            case 1:
                if (end - at < length) {
                    refuse("target read cut short");
                }
                out.insert(out.end(), patch.begin() + static_cast<std::ptrdiff_t>(at),
                           patch.begin() + static_cast<std::ptrdiff_t>(at + length));
                at += length;
                break;
            default: {
                const std::uint64_t d = readNumber(patch, at, end);
                std::int64_t& cursor = (word & 3) == 2 ? sourceCursor : targetCursor;
                // Bit 0 is the sign and the rest the distance: 4 moves forward by 2, 5 back by 2.
                // The cursor carries over to the next copy of its kind.
                cursor += (d & 1) != 0 ? -static_cast<std::int64_t>(d >> 1) : static_cast<std::int64_t>(d >> 1);
                for (std::uint64_t i = 0; i < length; ++i) {
                    if ((word & 3) == 2) {
                        if (cursor < 0 || static_cast<std::uint64_t>(cursor) >= image.size()) {
                            refuse("source copy outside");
                        }
                        out.push_back(image[static_cast<std::size_t>(cursor++)]);
                    } else {
                        // Checked per byte against the growing output, so a copy may overlap what
                        // it writes: with "ab" in place, cursor 0 and length 4 give "ababab".
                        if (cursor < 0 || static_cast<std::size_t>(cursor) >= out.size()) {
                            refuse("target copy outside");
                        }
                        out.push_back(out[static_cast<std::size_t>(cursor++)]);
                    }
                }
            }
        }
    }
    // An output that falls short is refused even when the target CRC is not checked.
    if (out.size() != targetSize || (checkTarget && referenceCrc32(out) != le32(patch, end + 4))) {
        refuse("target");
    }
    return out;
}

IpsBuilder::IpsBuilder() : m_bytes(toBytes("PATCH")) {}

// The offset must fit 24 bits and the data be 1 to 65535 bytes long: higher bits are dropped, and
// a size of 0 would read as a run.
IpsBuilder& IpsBuilder::record(std::uint32_t offset, const Bytes& data) {
    m_bytes.insert(m_bytes.end(), {static_cast<std::uint8_t>(offset >> 16), static_cast<std::uint8_t>(offset >> 8),
                                   static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(data.size() >> 8),
                                   static_cast<std::uint8_t>(data.size())});
    m_bytes.insert(m_bytes.end(), data.begin(), data.end());
    return *this;
}

// The two zero bytes in the size field mark the run. A length of 0 gives a patch that
// applyIpsReference refuses.
IpsBuilder& IpsBuilder::run(std::uint32_t offset, std::uint16_t length, std::uint8_t byte) {
    m_bytes.insert(m_bytes.end(), {static_cast<std::uint8_t>(offset >> 16), static_cast<std::uint8_t>(offset >> 8),
                                   static_cast<std::uint8_t>(offset), 0, 0, static_cast<std::uint8_t>(length >> 8),
                                   static_cast<std::uint8_t>(length), byte});
    return *this;
}

Bytes IpsBuilder::build(std::optional<std::uint32_t> truncation) const {
    // Works on a copy, so more records can be added and build called again.
    Bytes out = m_bytes;
    out.insert(out.end(), {'E', 'O', 'F'});
    if (truncation) {
        out.insert(out.end(), {static_cast<std::uint8_t>(*truncation >> 16),
                               static_cast<std::uint8_t>(*truncation >> 8), static_cast<std::uint8_t>(*truncation)});
    }
    return out;
}

// The inverse of readNumber: seven bits at a time, lowest first, the high bit set on the last
// byte.
void putNumber(Bytes& out, std::uint64_t value) {
    for (;;) {
        const std::uint8_t x = value & 0x7F;
        value >>= 7;
        if (value == 0) {
            out.push_back(0x80 | x);
            return;
        }
        out.push_back(x);
        // Takes back the shift that readNumber adds per continued byte: 300 gives 2C, then 2 - 1 =
        // 1 gives 81, read back as 44 + 128 + 128.
        --value;
    }
}

Bytes makeUps(const Bytes& source, const Bytes& target) {
    Bytes out = toBytes("UPS1");
    putNumber(out, source.size());
    putNumber(out, target.size());
    const std::size_t length = std::max(source.size(), target.size());
    const auto at = [](const Bytes& b, std::size_t i) -> std::uint8_t { return i < b.size() ? b[i] : 0; };
    std::size_t last = 0;
    for (std::size_t i = 0; i < length;) {
        if (at(source, i) == at(target, i)) {
            ++i;
            continue;
        }
        // With differences at 3 and 5 only, the first hunk is the number 3, its XOR byte and 0.
        // `last` is then 5, so the second hunk's number is 0.
        putNumber(out, i - last);
        while (i < length && at(source, i) != at(target, i)) {
            out.push_back(at(source, i) ^ at(target, i));
            ++i;
        }
        // The hunk stopped at an equal byte or at the end, so no XOR byte inside it is zero, and
        // the zero can stand for that equal byte.
        out.push_back(0);
        ++i;
        last = i;
    }
    putLe32(out, referenceCrc32(source));
    putLe32(out, referenceCrc32(target));
    putLe32(out, referenceCrc32(out));
    return out;
}

BpsBuilder::BpsBuilder(const Bytes& source, std::string metadata) : m_source(source), m_metadata(std::move(metadata)) {}

BpsBuilder& BpsBuilder::sourceRead(std::uint64_t length) {
    // The length must be at least 1, as it is stored less one; 0 would wrap around. The same goes
    // for the other actions.
    putNumber(m_actions, ((length - 1) << 2) | 0);
    for (std::uint64_t i = 0; i < length; ++i) {
        const std::size_t at = m_target.size();
        // Zeros stand in past the source's end, so an action that the applier refuses can still be
        // laid out.
        m_target.push_back(at < m_source.size() ? m_source[at] : 0);
    }
    return *this;
}

BpsBuilder& BpsBuilder::targetRead(const Bytes& bytes) {
    putNumber(m_actions, ((bytes.size() - 1) << 2) | 1);
    m_actions.insert(m_actions.end(), bytes.begin(), bytes.end());
    m_target.insert(m_target.end(), bytes.begin(), bytes.end());
    return *this;
}

BpsBuilder& BpsBuilder::sourceCopy(std::int64_t relative, std::uint64_t length) {
    putNumber(m_actions, ((length - 1) << 2) | 2);
    putNumber(m_actions,
              (static_cast<std::uint64_t>(relative < 0 ? -relative : relative) << 1) | (relative < 0 ? 1 : 0));
    m_sourceCursor += relative;
    for (std::uint64_t i = 0; i < length; ++i) {
        // A negative cursor turns into a huge index here, so it falls to the zero below like one
        // past the end.
        const auto at = static_cast<std::size_t>(m_sourceCursor++);
        m_target.push_back(at < m_source.size() ? m_source[at] : 0);
    }
    return *this;
}

BpsBuilder& BpsBuilder::targetCopy(std::int64_t relative, std::uint64_t length) {
    putNumber(m_actions, ((length - 1) << 2) | 3);
    putNumber(m_actions,
              (static_cast<std::uint64_t>(relative < 0 ? -relative : relative) << 1) | (relative < 0 ? 1 : 0));
    m_targetCursor += relative;
    for (std::uint64_t i = 0; i < length; ++i) {
        const auto at = static_cast<std::size_t>(m_targetCursor++);
        // The size is read anew for each byte, so an overlapping copy repeats bytes just made, as
        // in the applier.
        m_target.push_back(at < m_target.size() ? m_target[at] : 0);
    }
    return *this;
}

Bytes BpsBuilder::build() const {
    // Uses the target played out so far, so the sizes and CRCs match the actions added up to this
    // call.
    return buildWith(m_source.size(), m_target.size(), referenceCrc32(m_source), referenceCrc32(m_target));
}

Bytes BpsBuilder::buildWith(std::uint64_t sourceSize, std::uint64_t targetSize, std::uint32_t sourceCrc,
                            std::uint32_t targetCrc) const {
    Bytes out = toBytes("BPS1");
    putNumber(out, sourceSize);
    putNumber(out, targetSize);
    putNumber(out, m_metadata.size());
    out.insert(out.end(), m_metadata.begin(), m_metadata.end());
    out.insert(out.end(), m_actions.begin(), m_actions.end());
    putLe32(out, sourceCrc);
    putLe32(out, targetCrc);
    // Worked out last over whatever was given, so a patch with false sizes or CRCs still passes
    // checkFrame and is judged by the later checks.
    putLe32(out, referenceCrc32(out));
    return out;
}

}  // namespace tolvane::testing
