// xdelta3's DJW secondary compressor: static Huffman codes in up to 8 tables, the table chosen per sector of
// the section, the code lengths themselves sent move-to-front and run-length (1-2) coded under a Huffman code of
// their own. Each section stands alone. Bits are taken from each byte lowest first.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/vcdiff/Secondary.h"

namespace tolvane::engine::vcdiff {

namespace {

constexpr int kMaxCodeLength = 20;
constexpr int kLengthSymbols = kMaxCodeLength + 2;  // two run symbols, then lengths 1..20 as move-to-front places
constexpr int kMaxLengthCodeLength = 15;
constexpr int kMaxSelectorCodeLength = 7;
constexpr int kMaxGroups = 8;
constexpr int kAlphabet = 256;
// The order the move-to-front list of code lengths starts in: 0, the common lengths, then the rare ones.
constexpr std::array<std::uint8_t, kMaxCodeLength + 1> kLengthOrder = {0,  4,  5, 6,  7,  8,  9,  10, 3,  11, 2,
                                                                       12, 13, 1, 14, 15, 16, 17, 18, 19, 20};

class Bits {
public:
    explicit Bits(std::span<const std::uint8_t> in) : m_in(in) {}

    unsigned bit() {
        if (m_mask == 0x100) {
            if (m_at == m_in.size()) {
                throw FormatFault{"its DJW bits end early"};
            }
            m_byte = m_in[m_at++];
            m_mask = 1;
        }
        const unsigned b = (m_byte & m_mask) != 0 ? 1 : 0;
        m_mask <<= 1;
        return b;
    }
    // A value of `count` bits, its highest bit first.
    unsigned value(int count) {
        unsigned v = 0;
        for (int i = 0; i < count; ++i) {
            v = (v << 1) | bit();
        }
        return v;
    }
    bool allRead() const { return m_at == m_in.size(); }

private:
    std::span<const std::uint8_t> m_in;
    std::size_t m_at = 0;
    unsigned m_byte = 0;
    unsigned m_mask = 0x100;
};

// A canonical prefix code: codes of each length in increasing order, symbols of one length in their own order.
class PrefixCode {
public:
    void build(const std::uint8_t* lengths, int symbols, int maxLength) {
        std::array<int, kMaxCodeLength + 2> count{};
        for (int s = 0; s < symbols; ++s) {
            ++count[lengths[s]];
        }
        m_min = 1;
        while (m_min <= maxLength && count[m_min] == 0) {
            ++m_min;
        }
        m_max = maxLength;
        while (m_max > 0 && count[m_max] == 0) {
            --m_max;
        }
        m_symbols.clear();
        if (m_max == 0) {
            return;  // no symbol has a code: any use of it is a fault
        }
        std::array<int, kMaxCodeLength + 2> first{};
        std::int64_t nextCode = 0;
        int index = 0;
        for (int l = m_min; l <= m_max; ++l) {
            m_firstCode[l] = nextCode;
            first[l] = index;
            m_firstIndex[l] = index;
            m_count[l] = count[l];
            index += count[l];
            nextCode = (nextCode + count[l]) << 1;
        }
        m_symbols.resize(static_cast<std::size_t>(index));
        for (int s = 0; s < symbols; ++s) {
            if (lengths[s] != 0) {
                m_symbols[static_cast<std::size_t>(first[lengths[s]]++)] = static_cast<std::uint8_t>(s);
            }
        }
    }

    unsigned decode(Bits& bits) const {
        if (m_symbols.empty()) {
            throw FormatFault{"its DJW stream uses a code table without codes"};
        }
        std::int64_t code = 0;
        for (int l = 1; l <= m_max; ++l) {
            code = (code << 1) | bits.bit();
            if (l >= m_min && code - m_firstCode[l] < m_count[l]) {
                if (code < m_firstCode[l]) {
                    break;
                }
                return m_symbols[static_cast<std::size_t>(m_firstIndex[l] + (code - m_firstCode[l]))];
            }
        }
        throw FormatFault{"its DJW stream holds a code no table has"};
    }

private:
    int m_min = 1;
    int m_max = 0;
    std::array<std::int64_t, kMaxCodeLength + 2> m_firstCode{};
    std::array<int, kMaxCodeLength + 2> m_firstIndex{};
    std::array<std::int64_t, kMaxCodeLength + 2> m_count{};
    std::vector<std::uint8_t> m_symbols;
};

// Values sent as move-to-front places under `code`, with runs of the front value in bijective base 2 (two run
// symbols). With `skip`, a value whose counterpart `skip` places earlier is 0 is 0 and not sent.
void decodeMoveToFront(Bits& bits, const PrefixCode& code, std::uint8_t* order, int orderSize, std::uint8_t* out,
                       std::size_t count, std::size_t skip) {
    std::size_t n = 0;
    std::uint64_t repeat = 0;
    unsigned place = 0;
    int shift = 0;
    while (n < count) {
        if (skip != 0 && n >= skip && out[n - skip] == 0) {
            out[n++] = 0;
            continue;
        }
        if (repeat != 0) {
            out[n++] = order[0];
            --repeat;
            continue;
        }
        if (place != 0) {
            const std::uint8_t value = order[place];
            for (unsigned k = place; k != 0; --k) {
                order[k] = order[k - 1];
            }
            order[0] = value;
            out[n++] = value;
            place = 0;
            continue;
        }
        const unsigned symbol = code.decode(bits);
        if (symbol <= 1) {
            if (shift > 40) {
                throw FormatFault{"its DJW stream holds a run too long for any section"};
            }
            repeat = std::uint64_t{symbol + 1} << shift;
            ++shift;
        } else {
            place = symbol - 1;
            if (static_cast<int>(place) >= orderSize) {
                throw FormatFault{"its DJW stream names a move-to-front place past the list's end"};
            }
            shift = 0;
        }
    }
    if (repeat != 0) {
        throw FormatFault{"its DJW stream repeats a value past the values it sends"};
    }
}

class DjwDecoder final : public SectionDecoder {
public:
    void decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override {
        Bits bits(in);
        const int groups = static_cast<int>(bits.value(3)) + 1;
        const std::size_t sectorSize = groups > 1 ? (std::size_t{bits.value(5)} + 1) * 5 : out.size();
        const std::size_t sectors = 1 + (out.size() - 1) / sectorSize;

        // The code for code lengths: how many of its lengths are sent, then each in 4 bits.
        std::array<std::uint8_t, kLengthSymbols> lengthLengths{};
        const unsigned sent = bits.value(4) + 7;
        for (unsigned i = 0; i < sent; ++i) {
            lengthLengths[i] = static_cast<std::uint8_t>(bits.value(4));
        }
        PrefixCode lengthCode;
        lengthCode.build(lengthLengths.data(), kLengthSymbols, kMaxLengthCodeLength);
        std::array<std::uint8_t, kMaxCodeLength + 1> order = kLengthOrder;
        std::vector<std::uint8_t> lengths(static_cast<std::size_t>(kAlphabet * groups));
        decodeMoveToFront(bits, lengthCode, order.data(), static_cast<int>(order.size()), lengths.data(),
                          lengths.size(), kAlphabet);
        std::array<PrefixCode, kMaxGroups> tables;
        for (int g = 0; g < groups; ++g) {
            tables[static_cast<std::size_t>(g)].build(lengths.data() + static_cast<std::size_t>(g) * kAlphabet,
                                                      kAlphabet, kMaxCodeLength);
        }

        std::vector<std::uint8_t> selectors(sectors, 0);
        if (groups > 1) {
            std::array<std::uint8_t, kMaxGroups + 1> selectorLengths{};
            std::array<std::uint8_t, kMaxGroups + 1> selectorOrder{};
            for (int g = 0; g <= groups; ++g) {
                selectorLengths[static_cast<std::size_t>(g)] = static_cast<std::uint8_t>(bits.value(3));
                selectorOrder[static_cast<std::size_t>(g)] = static_cast<std::uint8_t>(g);
            }
            PrefixCode selectorCode;
            selectorCode.build(selectorLengths.data(), groups + 1, kMaxSelectorCodeLength);
            decodeMoveToFront(bits, selectorCode, selectorOrder.data(), groups + 1, selectors.data(), sectors, 0);
        }

        std::size_t at = 0;
        for (std::size_t sector = 0; sector < sectors; ++sector) {
            const unsigned group = selectors[sector];
            if (static_cast<int>(group) >= groups) {
                throw FormatFault{"its DJW stream picks table " + std::to_string(group + 1) + " of " +
                                  std::to_string(groups)};
            }
            const PrefixCode& table = tables[group];
            const std::size_t end = std::min(out.size(), at + sectorSize);
            for (; at < end; ++at) {
                out[at] = static_cast<std::uint8_t>(table.decode(bits));
            }
        }
        if (!bits.allRead()) {
            throw FormatFault{"its DJW stream leaves bytes unread"};
        }
    }
};

}  // namespace

std::unique_ptr<SectionDecoder> makeDjwDecoder() {
    return std::make_unique<DjwDecoder>();
}

}  // namespace tolvane::engine::vcdiff
