/*
 * Turns a disc image into an ECM file and back. encode walks the image one 2352-byte sector at a
 * time, lets typeOf decide whether the sector's codes can be made again, and hands the bytes to
 * Records, which gathers runs and writes each behind its header. decode reads the records in
 * order, puts back the parts they leave out, and compares the EDC of the result with the one end()
 * stored. typeOf and decode depend on each other: a sector typeOf accepts has to come back from
 * decode byte for byte.
 */
#include "support/EcmReference.h"

#include <array>
#include <cstring>

#include "support/SlowCdCodes.h"

namespace tolvane::testing::ecm {

namespace {

using cd::Sector;

// Each entry is the CRC of one byte, worked out low bit first. For i = 128, seven shifts bring the
// set bit down to bit 0 and the eighth drops it, so table[128] is 0xD8018001 itself.
std::array<std::uint32_t, 256> edcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ ((crc & 1U) != 0 ? 0xD8018001U : 0U);
        }
        table[i] = crc;
    }
    return table;
}

void append(Bytes& to, const std::uint8_t* from, std::size_t count) {
    if (count == 0) {
        // Records::add passes a null `second` with size 0 for literal bytes; leaving here keeps it
        // from being used.
        return;
    }
    to.insert(to.end(), from, from + count);
}

bool same(const std::uint8_t* a, const std::uint8_t* b, std::size_t count) {
    return std::memcmp(a, b, count) == 0;
}

constexpr std::uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Which record type stores the sector, or Literal.
unsigned typeOf(const Sector& s) {
    if (!same(s.data(), kSync, 12)) {
        return Literal;
    }
    if (s[15] == 1) {
        // A record does not store these eight bytes and decode leaves them zero, so a sector with
        // anything else there has to stay literal.
        const Bytes zeros(8, 0);
        const bool holds = same(s.data() + 2068, zeros.data(), 8) &&
                           same(cd::slowEdc(s.data(), 2064).data(), s.data() + 2064, 4) &&
                           same(cd::slowParity(s, false).data(), s.data() + 2076, 276);
        return holds ? Mode1 : Literal;
    }
    // Only the first copy of the four subheader bytes is stored and decode writes it twice, so the
    // copies must be equal.
    if (s[15] != 2 || !same(s.data() + 16, s.data() + 20, 4)) {
        return Literal;
    }
    // This submode bit marks Form 2, which has 2324 data bytes and no parity. If its EDC field
    // does not hold the computed value, for instance because it was left zero, the sector stays
    // literal, as decode can only fill in a computed one.
    if ((s[18] & 0x20) != 0) {
        return same(cd::slowEdc(s.data() + 16, 2332).data(), s.data() + 2348, 4) ? Form2 : Literal;
    }
    const bool holds = same(cd::slowEdc(s.data() + 16, 2056).data(), s.data() + 2072, 4) &&
                       same(cd::slowParity(s, true).data(), s.data() + 2076, 276);
    return holds ? Form1 : Literal;
}

// Holds back one run at a time, because the header carries the run's count and comes before its
// payload. The last run reaches the output only through an explicit flush().
class Records {
public:
    explicit Records(Bytes& out) : m_out(out) {}
    // Literal bytes, or one sector stored as `first` and then `second`.
    void add(unsigned type, const std::uint8_t* first, std::size_t firstSize, const std::uint8_t* second = nullptr,
             std::size_t secondSize = 0) {
        // An image of whole sectors has an empty tail, which must not end the run being gathered.
        if (type == Literal && firstSize == 0) {
            return;
        }
        // m_type says nothing before the first run or after a flush, so a count of zero also
        // starts a new run.
        if (type != m_type || m_count == 0) {
            flush();
            m_type = type;
        }
        append(m_payload, first, firstSize);
        append(m_payload, second, secondSize);
        // Literal runs count bytes and the others count sectors: two audio sectors add 4704, two
        // Mode 1 sectors add 2.
        m_count += type == Literal ? firstSize : 1;
    }
    void flush() {
        if (m_count > 0) {
            const Bytes h = header(m_type, m_count);
            append(m_out, h.data(), h.size());
            append(m_out, m_payload.data(), m_payload.size());
        }
        m_payload.clear();
        m_count = 0;
    }

private:
    Bytes& m_out;
    Bytes m_payload;
    unsigned m_type = Literal;
    std::uint64_t m_count = 0;
};

}  // namespace

Bytes magic() {
    return {'E', 'C', 'M', 0};
}

// The count must be at least 1, since count - 1 would wrap for 0; Records::flush sees to that. One
// literal sector, count 2352, gives n = 2351: the low five bits, 15, make 0x3C, and 73 is left, so
// the first byte gains the "more follows" bit 0x80 and the result is BC 49.
Bytes header(unsigned type, std::uint64_t count) {
    std::uint64_t n = count - 1;
    Bytes bytes{static_cast<std::uint8_t>(((n & 0x1F) << 2) | type)};
    n >>= 5;
    while (n != 0) {
        bytes.back() |= 0x80;
        bytes.push_back(static_cast<std::uint8_t>(n & 0x7F));
        n >>= 7;
    }
    return bytes;
}

std::uint32_t wholeEdc(const Bytes& bytes) {
    static const std::array<std::uint32_t, 256> table = edcTable();
    std::uint32_t crc = 0;
    for (const std::uint8_t byte : bytes) {
        crc = (crc >> 8) ^ table[(crc ^ byte) & 0xFF];
    }
    return crc;
}

Bytes end(const Bytes& decoded) {
    // The marker is a literal header with n = 0xFFFFFFFF, which comes out as FC FF FF FF 3F.
    Bytes bytes = header(Literal, std::uint64_t{0xFFFFFFFF} + 1);
    const std::uint32_t edc = wholeEdc(decoded);
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(edc >> (8 * i)));
    }
    return bytes;
}

Bytes encode(const Bytes& bin) {
    Bytes out = magic();
    Records records(out);
    std::size_t at = 0;
    // Adding on the left avoids an unsigned difference that would wrap for an image shorter than
    // one sector; such an image is all tail.
    for (; at + 2352 <= bin.size(); at += 2352) {
        Sector s{};
        std::memcpy(s.data(), bin.data() + at, s.size());
        const unsigned type = typeOf(s);
        if (type == Literal) {
            records.add(Literal, s.data(), s.size());
        } else if (type == Mode1) {
            // Byte 15 is left out as well, since the type already says it is 1: 2051 stored bytes
            // stand for 2352.
            records.add(Mode1, s.data() + 12, 3, s.data() + 16, 2048);
        } else {
            // These 16 bytes join a literal run before them, so an audio sector followed by a Form
            // 1 sector gives one literal record of 2368 bytes. They also part neighbouring Mode 2
            // sectors, each of which thus gets a typed record of its own.
            records.add(Literal, s.data(), 16);
            records.add(type, s.data() + 16, 4, s.data() + 24, type == Form1 ? 2048 : 2324);
        }
    }
    records.add(Literal, bin.data() + at, bin.size() - at);
    records.flush();
    const Bytes e = end(bin);
    append(out, e.data(), e.size());
    return out;
}

namespace {

void addBytes(Bytes& to, const Bytes& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

void addSector(Bytes& to, const cd::Sector& sector) {
    to.insert(to.end(), sector.begin(), sector.end());
}

}  // namespace

// A disc as dumps hold them: Mode 1 sectors, audio, Mode 2 Form 1 and Form 2 (with and without EDC) runs and
// interleaved, sectors whose codes are wrong on purpose, a Mode 2 sector whose subheader copies differ, and a tail
// that is no whole sector.
Bytes realLookingDisc() {
    using cd::buildSector;
    using cd::Layout;
    Bytes bin;
    std::int64_t index = 0;
    // Goes on with the shared index, which the single sectors below advance too, so each built
    // sector gets its own number.
    const auto put = [&](Layout layout, int count) {
        for (int i = 0; i < count; ++i, ++index) {
            addSector(bin, buildSector(layout, index, static_cast<std::uint32_t>(index)));
        }
    };
    put(Layout::Mode1, 12);
    addBytes(bin, randomBytes(3 * 2352, 5));  // audio
    cd::Sector broken = buildSector(Layout::Mode1, index++, 77);
    broken[2200] ^= 0x01;  // the parity, wrong on purpose
    addSector(bin, broken);
    put(Layout::Form1, 20);
    put(Layout::Form2WithEdc, 20);
    put(Layout::Form2WithoutEdc, 3);
    cd::Sector badEdc = buildSector(Layout::Form1, index++, 78);
    // Byte 2073 lies in the Form 1 EDC, bytes 2072 to 2075.
    badEdc[2073] ^= 0x40;
    addSector(bin, badEdc);
    cd::Sector mixedSubheader = buildSector(Layout::Form2WithEdc, index++, 79);
    mixedSubheader[21] ^= 0x01;
    addSector(bin, mixedSubheader);
    for (int i = 0; i < 30; ++i) {
        put(i % 3 == 0 ? Layout::Form2WithEdc : Layout::Form1, 1);
    }
    // A run of more than 32 needs a second header byte: these 40 give 9D 01, while the twelve at
    // the start fit in 2D.
    put(Layout::Mode1, 40);
    addBytes(bin, randomBytes(1000, 6));
    return bin;
}

Bytes decode(const Bytes& file) {
    if (file.size() < 4 || !same(file.data(), magic().data(), 4)) {
        throw Malformed("no ECM magic");
    }
    Bytes out;
    std::size_t at = 4;
    const auto byte = [&]() -> std::uint8_t {
        if (at >= file.size()) {
            throw Malformed("ends early");
        }
        return file[at++];
    };
    // `at` never passes the end of the file, so the subtraction cannot wrap. The pointer given
    // back goes into `file` itself.
    const auto take = [&](std::size_t count) {
        if (file.size() - at < count) {
            throw Malformed("ends inside a record");
        }
        at += count;
        return file.data() + at - count;
    };
    for (;;) {
        std::uint8_t c = byte();
        const unsigned type = c & 3U;
        std::uint64_t n = (c >> 2) & 0x1FU;
        for (int shift = 5; (c & 0x80U) != 0; shift += 7) {
            // Shifts 5, 12, 19 and 26 pass, so four bytes may follow the first. Together they hold
            // 33 bits, one more than allowed, hence the check of n below.
            if (shift > 26) {
                throw Malformed("header longer than five bytes");
            }
            c = byte();
            n |= std::uint64_t{c & 0x7FU} << shift;
        }
        if (n > 0xFFFFFFFF) {
            throw Malformed("count past 32 bits");
        }
        if (n == 0xFFFFFFFF) {
            if (type != Literal) {
                throw Malformed("end marker of a sector type");
            }
            const std::uint8_t* e = take(4);
            const std::uint32_t edc =
                std::uint32_t{e[0]} | std::uint32_t{e[1]} << 8 | std::uint32_t{e[2]} << 16 | std::uint32_t{e[3]} << 24;
            if (at != file.size()) {
                throw Malformed("bytes after the end");
            }
            if (edc != wholeEdc(out)) {
                throw Malformed("wrong EDC");
            }
            return out;
        }
        // n is the count less one, hence <=. Literal bytes are taken in one go, and take() checks
        // the count before anything is copied.
        for (std::uint64_t i = 0; i <= n; ++i) {
            if (type == Literal) {
                const std::size_t count = static_cast<std::size_t>(n + 1);
                append(out, take(count), count);
                break;
            }
            Sector s{};
            std::memcpy(s.data(), kSync, 12);
            if (type == Mode1) {
                const std::uint8_t* stored = take(3 + 2048);
                std::memcpy(s.data() + 12, stored, 3);
                // The EDC covers this byte and the parity covers the EDC, so the steps have to
                // keep this order.
                s[15] = 1;
                std::memcpy(s.data() + 16, stored + 3, 2048);
                std::memcpy(s.data() + 2064, cd::slowEdc(s.data(), 2064).data(), 4);
                std::memcpy(s.data() + 2076, cd::slowParity(s, false).data(), 276);
                append(out, s.data(), 2352);
                continue;
            }
            const std::size_t data = type == Form1 ? 2048 : 2324;
            const std::uint8_t* stored = take(4 + data);
            std::memcpy(s.data() + 16, stored, 4);
            std::memcpy(s.data() + 20, stored, 4);
            std::memcpy(s.data() + 24, stored + 4, data);
            if (type == Form1) {
                std::memcpy(s.data() + 2072, cd::slowEdc(s.data() + 16, 2056).data(), 4);
                std::memcpy(s.data() + 2076, cd::slowParity(s, true).data(), 276);
            } else {
                std::memcpy(s.data() + 2348, cd::slowEdc(s.data() + 16, 2332).data(), 4);
            }
            // The 16 bytes before the subheader are already in `out` from a literal record; here s
            // has only zeros for the address.
            append(out, s.data() + 16, 2336);
        }
    }
}

}  // namespace tolvane::testing::ecm
