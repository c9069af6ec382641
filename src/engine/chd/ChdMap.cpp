/*
 * Turns the hunk map of a CHD image into HunkEntry records and back. An uncompressed image's map
 * is a row of four-byte block numbers; a compressed one has a 16-byte header and a bit stream
 * holding a Huffman table, the kinds of all hunks, then each hunk's own fields. encodeMap() writes
 * that stream in the order readMap() takes it apart. Both build the same 12-byte rows and run a
 * CRC-16 over them, so a change to the rows on one side must be made on the other. A caller asks
 * mapBytesWanted() how much to read before it calls readMap().
 */
#include "engine/chd/ChdMap.h"

#include <algorithm>

#include "engine/chd/BitReader.h"
#include "engine/chd/Crc16.h"
#include "engine/chd/Huffman.h"
#include "engine/io/Error.h"

namespace tolvane::engine::chd {

namespace {

constexpr std::size_t kCompressedMapHeader = 16;

// The kinds as the map's bit stream spells them; 7 and up are short forms.
enum Spelled : std::uint8_t {
    // Values 0 to 3 are not listed here: they are the slots of the header's codecs and equal
    // Codec0 to Codec3. 4 and 5 likewise equal Stored and Copy.
    kNone = 4,
    kSelf = 5,
    kParent = 6,
    kRunShort = 7,
    kRunLong = 8,
    kSelfSame = 9,
    kSelfNext = 10,
    kParentSelf = 11,
    kParentSame = 12,
    kParentNext = 13,
};

// Fills `width` bytes from the last one back, so the most significant comes first: 0x1234 in three
// bytes gives 00 12 34. Bits of the value above that width are dropped.
void putBig(std::uint8_t* out, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>(value & 0xff);
        value >>= 8;
    }
}

std::vector<HunkEntry> readUncompressedMap(const ChdHeader& header, std::span<const std::uint8_t> bytes,
                                           std::uint64_t fileSize, const std::string& name) {
    const std::uint64_t wanted = std::uint64_t{header.hunkCount} * 4;
    if (bytes.size() < wanted) {
        throw EngineError("The CHD image " + name + " ends inside its map.");
    }
    std::vector<HunkEntry> map(header.hunkCount);
    for (std::uint32_t hunk = 0; hunk < header.hunkCount; ++hunk) {
        const std::uint64_t block = readBig(bytes, std::size_t{hunk} * 4, 4);
        HunkEntry& entry = map[hunk];
        // Block 0 stands for a hunk that was never written; its offset and length stay 0, and
        // there is nothing to check against the file.
        if (block == 0) {
            entry.kind = HunkEntry::Zeros;
            continue;
        }
        entry.kind = HunkEntry::Stored;
        // The map counts in units of whole hunks: block 3 with hunks of 4096 bytes lies at offset
        // 12288.
        entry.offset = block * header.hunkBytes;
        entry.length = header.hunkBytes;
        // Written as a subtraction after the first test, so that a large offset cannot wrap around
        // the way offset + length could.
        if (entry.offset > fileSize || fileSize - entry.offset < entry.length) {
            throw EngineError("The CHD image " + name + " is damaged: its map places hunk " + std::to_string(hunk) +
                              " past the end of the file.");
        }
    }
    return map;
}

class BitWriter {
public:
    // Sends the low `count` bits, the highest of them first, and passes on a byte whenever eight
    // have gathered. A count of 0 writes nothing, which is what a field of width 0 relies on.
    void write(std::uint32_t value, unsigned count) {
        for (unsigned bit = count; bit > 0; --bit) {
            m_current = static_cast<std::uint8_t>((m_current << 1) | ((value >> (bit - 1)) & 1U));
            if (++m_bits == 8) {
                m_bytes.push_back(m_current);
                m_current = 0;
                m_bits = 0;
            }
        }
    }
    std::vector<std::uint8_t> finish() {
        if (m_bits > 0) {
            // The last bits move up to the top of their byte and zeros fill the rest: 101 becomes
            // 10100000.
            m_bytes.push_back(static_cast<std::uint8_t>(m_current << (8 - m_bits)));
            m_current = 0;
            m_bits = 0;
        }
        return std::move(m_bytes);
    }

private:
    std::vector<std::uint8_t> m_bytes;
    std::uint8_t m_current = 0;
    unsigned m_bits = 0;
};

// The width of the largest value a field has to hold: 0 bits for 0, 3 for 5, 9 for 300.
unsigned bitsFor(std::uint64_t value) {
    unsigned bits = 0;
    while (value != 0) {
        ++bits;
        value >>= 1;
    }
    return bits;
}

}  // namespace

std::vector<std::uint8_t> encodeMap(std::vector<HunkEntry>& entries, std::uint64_t firstOffset,
                                    std::uint32_t hunkBytes) {
    std::uint64_t longest = 0;
    std::uint64_t farthest = 0;
    for (const HunkEntry& entry : entries) {
        if (entry.kind <= HunkEntry::Codec3) {
            longest = std::max<std::uint64_t>(longest, entry.length);
        } else if (entry.kind == HunkEntry::Copy) {
            // A copy's offset is a hunk number here, so this finds the highest hunk number copied,
            // not a place in the file. If copies name just hunk 0, the field takes no bits at all.
            farthest = std::max(farthest, entry.offset);
        }
    }
    const unsigned lengthBits = bitsFor(longest);
    const unsigned selfBits = bitsFor(farthest);

    BitWriter bits;
    // The table: sixteen kinds of four bits each.
    for (int kind = 0; kind < 16; ++kind) {
        // With sixteen codes of equal length, each kind's code is its own number, so the loop
        // below can write the kind itself: a Copy goes out as 0101.
        bits.write(4, 4);
    }
    for (const HunkEntry& entry : entries) {
        bits.write(entry.kind == HunkEntry::Copy ? std::uint32_t{kSelf} : std::uint32_t{entry.kind}, 4);
    }
    std::vector<std::uint8_t> raw(entries.size() * 12);
    std::uint64_t next = firstOffset;
    for (std::size_t hunk = 0; hunk < entries.size(); ++hunk) {
        HunkEntry& entry = entries[hunk];
        std::uint8_t kind = entry.kind;
        if (entry.kind == HunkEntry::Copy) {
            kind = kSelf;
            // readMap() leaves these two fields at 0 for a copy, and the CRC-16 covers them, so
            // they have to be 0 here as well.
            entry.length = 0;
            entry.crc = 0;
            bits.write(static_cast<std::uint32_t>(entry.offset), selfBits);
        } else {
            if (entry.kind == HunkEntry::Stored) {
                // The length is not written for a stored hunk, because the reader takes it from
                // the header. Such a hunk must therefore fill exactly hunkBytes in the file, or
                // the offsets of the hunks after it would be off.
                entry.length = hunkBytes;
            } else {
                bits.write(entry.length, lengthBits);
            }
            bits.write(entry.crc, 16);
            // Offsets are not in the stream either: the reader adds up lengths from firstOffset in
            // the same way. With firstOffset 1000 and lengths 300 and 200, the hunks lie at 1000
            // and 1300, and a copy between them moves nothing.
            entry.offset = next;
            entry.hasCrc = true;
            next += entry.length;
        }
        std::uint8_t* row = raw.data() + hunk * 12;
        row[0] = kind;
        putBig(row + 1, entry.length, 3);
        putBig(row + 4, entry.offset, 6);
        putBig(row + 10, entry.crc, 2);
    }
    std::vector<std::uint8_t> stream = bits.finish();
    std::vector<std::uint8_t> out(kCompressedMapHeader);
    // The header: stream length in bytes 0 to 3, first offset in 4 to 9, CRC-16 of the rows in 10
    // and 11, then the widths of the length, self and parent fields. The parent width is 0, as no
    // entry here refers to a parent.
    putBig(out.data(), stream.size(), 4);
    putBig(out.data() + 4, firstOffset, 6);
    putBig(out.data() + 10, crc16(raw), 2);
    out[12] = static_cast<std::uint8_t>(lengthBits);
    out[13] = static_cast<std::uint8_t>(selfBits);
    out[14] = 0;
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

std::uint64_t mapBytesWanted(const ChdHeader& header, std::span<const std::uint8_t> first16) {
    if (!header.compressed()) {
        return std::uint64_t{header.hunkCount} * 4;
    }
    // For a compressed image this takes two calls: with fewer than 16 bytes it asks for the map's
    // header, and with that in hand it adds the stream length found there. A stream of 500 bytes
    // gives 516.
    if (first16.size() < kCompressedMapHeader) {
        return kCompressedMapHeader;
    }
    return kCompressedMapHeader + readBig(first16, 0, 4);
}

std::vector<HunkEntry> readMap(const ChdHeader& header, std::span<const std::uint8_t> bytes, std::uint64_t fileSize,
                               const std::string& name) {
    if (!header.compressed()) {
        return readUncompressedMap(header, bytes, fileSize, name);
    }
    // Throws, so the code after a call can count on the tested condition.
    const auto damaged = [&](const std::string& why) {
        throw EngineError("The CHD image " + name + " is damaged: " + why + ".");
    };
    if (bytes.size() < kCompressedMapHeader) {
        damaged("its map is cut short");
    }
    const std::uint64_t length = readBig(bytes, 0, 4);
    const std::uint64_t firstOffset = readBig(bytes, 4, 6);
    const auto mapCrc = static_cast<std::uint16_t>(readBig(bytes, 10, 2));
    const unsigned lengthBits = bytes[12];
    const unsigned selfBits = bytes[13];
    const unsigned parentBits = bytes[14];
    // The subtraction cannot wrap, since at least 16 bytes were just found to be there.
    if (length > bytes.size() - kCompressedMapHeader) {
        damaged("its map claims " + std::to_string(length) + " bytes, more than the file holds");
    }
    if (lengthBits > 32 || selfBits > 32 || parentBits > 32) {
        damaged("its map gives bit widths that no map uses");
    }
    if (firstOffset > fileSize) {
        damaged("its map places the first hunk past the end of the file");
    }

    BitReader bits(bytes.subspan(kCompressedMapHeader, static_cast<std::size_t>(length)));
    HuffmanDecoder kinds(16, 8);
    if (!kinds.importRunLengthTree(bits)) {
        damaged(bits.overrun() ? "its map ends early" : "the table of its map is malformed");
    }
    const std::uint32_t count = header.hunkCount;
    // First pass: the kinds of all hunks come before any of their fields, so they are unpacked in
    // full before the second pass reads on from the same bits.
    std::vector<std::uint8_t> spelled(count);
    {
        std::uint8_t last = 0;
        std::uint32_t repeat = 0;
        for (std::uint32_t hunk = 0; hunk < count; ++hunk) {
            if (repeat > 0) {
                // A hunk inside a run takes no bits. A run that would go on past the last hunk
                // simply ends with the loop.
                spelled[hunk] = last;
                --repeat;
                continue;
            }
            const std::uint32_t value = kinds.decode(bits);
            if (value == kRunShort) {
                spelled[hunk] = last;
                // The run covers this hunk as well as the repeats, so a following value of 0 gives
                // 3 hunks and 15 gives 18.
                repeat = 2 + kinds.decode(bits);
            } else if (value == kRunLong) {
                spelled[hunk] = last;
                // Long runs start where short ones stop: 19 hunks with both values 0, and 274 with
                // both 15. The high half comes first in the stream; two statements keep the two
                // decodes in that order, which a single expression would not guarantee.
                repeat = 2 + 16 + (kinds.decode(bits) << 4);
                repeat += kinds.decode(bits);
            } else {
                spelled[hunk] = last = static_cast<std::uint8_t>(value);
            }
        }
    }
    // Tested before the second pass, which would otherwise judge hunks by kinds that were never
    // properly read.
    if (kinds.sawInvalidCode() || bits.overrun()) {
        damaged("its map ends early");
    }

    // The decoded map as the CRC-16 covers it: 12 bytes a hunk (kind, 24-bit length, 48-bit offset, CRC).
    std::vector<std::uint8_t> raw(std::size_t{count} * 12);
    std::vector<HunkEntry> map(count);
    std::uint64_t next = firstOffset;
    // The hunk number of the latest copy, which the short forms build on. A copy of 3, then
    // kSelfNext, then kSelfSame gives 3, 4 and 4.
    std::uint64_t lastSelf = 0;
    for (std::uint32_t hunk = 0; hunk < count; ++hunk) {
        HunkEntry& entry = map[hunk];
        const std::string which = "hunk " + std::to_string(hunk);
        std::uint8_t kind = spelled[hunk];
        switch (kind) {
            case 0:
            case 1:
            case 2:
            case 3:
                if (header.codecs[kind] == 0) {
                    damaged("its map gives " + which + " a codec that the header leaves out");
                }
                entry.kind = static_cast<HunkEntry::Kind>(kind);
                entry.offset = next;
                entry.length = bits.read(lengthBits);
                entry.crc = static_cast<std::uint16_t>(bits.read(16));
                entry.hasCrc = true;
                // The check after the switch keeps `next` from passing fileSize: a hunk that does
                // not fit throws before the following one starts from it.
                next += entry.length;
                break;
            case kNone:
                entry.kind = HunkEntry::Stored;
                entry.offset = next;
                entry.length = header.hunkBytes;
                entry.crc = static_cast<std::uint16_t>(bits.read(16));
                entry.hasCrc = true;
                next += entry.length;
                break;
            case kSelf:
            case kSelfSame:
            case kSelfNext:
                if (kind == kSelf) {
                    lastSelf = bits.read(selfBits);
                } else if (kind == kSelfNext) {
                    ++lastSelf;
                }
                // The row records the plain form whichever short form was read, since the CRC-16
                // is taken over the map with its short forms resolved.
                kind = kSelf;
                entry.kind = HunkEntry::Copy;
                entry.offset = lastSelf;
                break;
            case kParent:
            case kParentSelf:
            case kParentSame:
            case kParentNext:
                throw EngineError("The CHD image " + name + " takes hunk " + std::to_string(hunk) +
                                  " from a parent CHD image, which is not supported.");
            default:
                damaged("its map gives " + which + " a kind no map uses");
        }
        if (entry.kind != HunkEntry::Copy && (entry.offset > fileSize || fileSize - entry.offset < entry.length)) {
            damaged("its map places " + which + " past the end of the file");
        }
        std::uint8_t* row = raw.data() + std::size_t{hunk} * 12;
        row[0] = kind;
        putBig(row + 1, entry.length, 3);
        putBig(row + 4, entry.offset, 6);
        putBig(row + 10, entry.crc, 2);
    }
    if (bits.overrun()) {
        damaged("its map ends early");
    }
    if (crc16(raw) != mapCrc) {
        damaged("its map does not match its CRC-16");
    }
    // Checked only now, so that a map that is damaged says so rather than what the damage made of it.
    for (std::uint32_t hunk = 0; hunk < count; ++hunk) {
        HunkEntry& entry = map[hunk];
        if (entry.kind != HunkEntry::Copy) {
            continue;
        }
        // This also keeps the index below inside the map. Going through the hunks in ascending
        // order means that an earlier copy has already been redirected, so one step is enough: if
        // 5 copies 2 and 9 copies 5, then 9 ends up copying 2. It has to wait for the CRC-16,
        // which covers the offsets as the file gives them.
        if (entry.offset >= hunk) {
            damaged("its map makes hunk " + std::to_string(hunk) + " a copy of hunk " + std::to_string(entry.offset) +
                    ", which is not an earlier one");
        }
        // A copy of a copy becomes a copy of what that one copies, so that reads follow one step.
        const HunkEntry& target = map[entry.offset];
        if (target.kind == HunkEntry::Copy) {
            entry.offset = target.offset;
        }
    }
    return map;
}

}  // namespace tolvane::engine::chd
