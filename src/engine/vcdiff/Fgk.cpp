// xdelta3's FGK secondary compressor: an adaptive Huffman code (Faller, Gallager, Knuth) over bytes, one model
// per kind of section for the whole patch. A byte not seen before is sent as the path to the tree's zero leaf,
// then its place among the bytes not yet seen, highest bit first, in just enough bits for how many remain.
// The model has to evolve exactly as the encoder's did, so the tree's update follows the same rules: nodes in
// one list ordered by weight, split into blocks of equal weight whose leader is the highest of the block.

#include <array>
#include <memory>
#include <string>

#include "engine/vcdiff/Secondary.h"

namespace tolvane::engine::vcdiff {

namespace {

constexpr int kSymbols = 256;
constexpr int kNodes = 2 * kSymbols - 1;
constexpr int kBlocks = 2 * kNodes;
constexpr int kNone = -1;

class FgkModel {
public:
    FgkModel() {
        m_root = 0;
        m_zeros = 0;
        m_nextInternal = kSymbols;
        m_unseen = kSymbols + 2;
        countUnseen();
        countUnseen();
        for (int b = 0; b < kBlocks; ++b) {
            m_freeNext[static_cast<std::size_t>(b)] = b + 1 < kBlocks ? b + 1 : kNone;
        }
        m_freeBlock = 0;
        for (int i = 0; i < kSymbols; ++i) {
            Node& n = node(i);
            n.zeroNext = i + 1 < kSymbols ? i + 1 : kNone;
            n.zeroPrev = i > 0 ? i - 1 : kNone;
        }
    }

    // Bits the index of an unseen byte takes.
    int indexBits() const { return m_rest == 0 ? m_exponent : m_exponent + 1; }
    int root() const { return m_root; }
    bool isLeaf(int n) const { return n < kSymbols; }
    std::uint32_t weight(int n) const { return node(n).weight; }
    int child(int n, unsigned bit) const { return bit != 0 ? node(n).one : node(n).zero; }
    int unseen() const { return m_unseen; }

    // The unseen byte at `index` in the list of unseen bytes (the last one where the index runs past it).
    int unseenAt(std::uint64_t index) const {
        int at = m_zeros;
        for (; index != 0 && node(at).zeroNext != kNone; --index) {
            at = node(at).zeroNext;
        }
        return at;
    }

    void update(int symbol) {
        int up = node(symbol).weight == 0 ? firstSeen(symbol) : symbol;
        while (up != m_root) {
            moveToLeader(up);
            promote(up);
            node(up).weight += 1;
            up = node(up).parent;
        }
        node(m_root).weight += 1;
    }

private:
    struct Node {
        std::uint32_t weight = 0;
        int parent = kNone;
        int zero = kNone;  // children
        int one = kNone;
        int lower = kNone;  // neighbours in the order of weights
        int higher = kNone;
        int block = kNone;
        int zeroPrev = kNone;  // the list of unseen bytes
        int zeroNext = kNone;
    };

    Node& node(int n) {
        if (n < 0 || n >= kNodes) {
            throw FormatFault{"its FGK stream breaks the code's tree"};
        }
        return m_nodes[static_cast<std::size_t>(n)];
    }
    const Node& node(int n) const {
        if (n < 0 || n >= kNodes) {
            throw FormatFault{"its FGK stream breaks the code's tree"};
        }
        return m_nodes[static_cast<std::size_t>(n)];
    }

    void countUnseen() {
        unsigned i = static_cast<unsigned>(--m_unseen);
        m_exponent = 0;
        while (i > 1) {
            ++m_exponent;
            i >>= 1;
        }
        m_rest = m_unseen - (1 << m_exponent);
    }

    int makeBlock(int leader) {
        if (m_freeBlock == kNone) {
            throw FormatFault{"its FGK stream breaks the code's tree"};
        }
        const int b = m_freeBlock;
        m_freeBlock = m_freeNext[static_cast<std::size_t>(b)];
        m_leader[static_cast<std::size_t>(b)] = leader;
        return b;
    }
    void freeBlock(int b) {
        m_freeNext[static_cast<std::size_t>(b)] = m_freeBlock;
        m_freeBlock = b;
    }
    int& leader(int b) {
        if (b < 0 || b >= kBlocks) {
            throw FormatFault{"its FGK stream breaks the code's tree"};
        }
        return m_leader[static_cast<std::size_t>(b)];
    }
    std::uint32_t weightOrZero(int n) const { return n == kNone ? 0 : node(n).weight; }

    // Swaps `up` with the leader of its block, in the tree and in the order, unless that is itself or its parent.
    void moveToLeader(int up) {
        const int lead = leader(node(up).block);
        if (up == lead || node(up).parent == lead || node(up).weight == 0) {
            return;
        }
        swapInOrder(up, lead);
        int& upSlot = slotOf(up);
        int& leadSlot = slotOf(lead);
        std::swap(node(up).parent, node(lead).parent);
        std::swap(upSlot, leadSlot);
        leader(node(up).block) = up;
    }

    int& slotOf(int n) {
        Node& parent = node(node(n).parent);
        return parent.one == n ? parent.one : parent.zero;
    }

    void swapInOrder(int a, int b) {
        Node& na = node(a);
        Node& nb = node(b);
        if (na.higher == b) {
            linkAround(na.lower, b, a, nb.higher);
        } else if (nb.higher == a) {
            linkAround(nb.lower, a, b, na.higher);
        } else {
            const int aLower = na.lower;
            const int aHigher = na.higher;
            const int bLower = nb.lower;
            const int bHigher = nb.higher;
            place(b, aLower, aHigher);
            place(a, bLower, bHigher);
        }
    }
    // lower, first, second, higher in this order.
    void linkAround(int lower, int first, int second, int higher) {
        node(first).lower = lower;
        node(first).higher = second;
        node(second).lower = first;
        node(second).higher = higher;
        if (lower != kNone) {
            node(lower).higher = first;
        }
        if (higher != kNone) {
            node(higher).lower = second;
        }
    }
    void place(int n, int lower, int higher) {
        node(n).lower = lower;
        node(n).higher = higher;
        if (lower != kNone) {
            node(lower).higher = n;
        }
        if (higher != kNone) {
            node(higher).lower = n;
        }
    }

    // `n`, now its block's leader and about to gain a weight, leaves the block for the next one or a new one.
    void promote(int n) {
        Node& self = node(n);
        if (self.weight == 0) {
            return;
        }
        const int higher = self.higher;
        const int lower = self.lower;
        const int block = self.block;
        const bool joinsHigher =
            higher != kNone && higher != m_root && std::uint64_t{self.weight} + 1 == weightOrZero(higher);
        if (lower == self.one && self.zero != kNone && node(self.zero).weight == 0) {
            // The parent of the zero leaf: its right child, just below it, moves up with it.
            if (joinsHigher) {
                freeBlock(block);
                self.block = node(higher).block;
                node(lower).block = node(higher).block;
            }
            return;
        }
        if (lower == m_zeros) {
            return;
        }
        if (lower != kNone && node(lower).block == block) {
            leader(block) = lower;
        } else {
            freeBlock(block);
        }
        self.block = joinsHigher ? node(higher).block : makeBlock(n);
    }

    // A byte seen for the first time: it leaves the unseen list and becomes a leaf beside the zero leaf, under a
    // new internal node where the zero leaf was.
    int firstSeen(int symbol) {
        Node& seen = node(symbol);
        if (m_unseen == 1) {
            seen.one = kNone;
            seen.block = weightOrZero(seen.higher) == 1 ? node(seen.higher).block : makeBlock(symbol);
            m_zeros = kNone;
            return symbol;
        }
        const int zeroLeaf = m_zeros;
        if (m_nextInternal >= kNodes) {
            throw FormatFault{"its FGK stream breaks the code's tree"};
        }
        const int inner = m_nextInternal++;
        Node& in = node(inner);
        in.parent = node(zeroLeaf).parent;
        in.higher = node(zeroLeaf).higher;
        in.weight = 0;
        in.one = symbol;
        in.lower = symbol;
        if (zeroLeaf == m_root) {
            m_root = inner;
            seen.block = makeBlock(symbol);
            in.block = makeBlock(inner);
        } else {
            node(in.higher).lower = inner;
            slotOf(zeroLeaf) = inner;
            in.block = weightOrZero(in.higher) == 1 ? node(in.higher).block : makeBlock(inner);
            seen.block = in.block;
        }
        leaveUnseen(symbol);
        in.zero = m_zeros;
        seen.higher = inner;
        seen.lower = m_zeros;
        seen.parent = inner;
        seen.zero = kNone;
        seen.one = kNone;
        node(m_zeros).parent = inner;
        node(m_zeros).higher = symbol;
        return symbol;
    }

    void leaveUnseen(int symbol) {
        if (m_unseen == 1) {
            return;
        }
        countUnseen();
        Node& n = node(symbol);
        if (n.zeroPrev == kNone) {
            m_zeros = n.zeroNext;
            node(m_zeros).zeroPrev = kNone;
        } else if (n.zeroNext == kNone) {
            node(n.zeroPrev).zeroNext = kNone;
        } else {
            node(n.zeroNext).zeroPrev = n.zeroPrev;
            node(n.zeroPrev).zeroNext = n.zeroNext;
        }
    }

    std::array<Node, kNodes> m_nodes{};
    std::array<int, kBlocks> m_leader{};
    std::array<int, kBlocks> m_freeNext{};
    int m_freeBlock = 0;
    int m_root = 0;
    int m_zeros = 0;  // the first unseen byte: the zero leaf of the tree
    int m_nextInternal = kSymbols;
    int m_unseen = 0;
    int m_exponent = 0;
    int m_rest = 0;
};

class FgkDecoder final : public SectionDecoder {
public:
    void decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override {
        std::size_t written = 0;
        std::size_t at = 0;
        while (written < out.size()) {
            if (at == in.size()) {
                throw FormatFault{"its FGK bits end after " + std::to_string(written) + " of " +
                                  std::to_string(out.size()) + " bytes"};
            }
            const std::uint8_t byte = in[at++];
            for (unsigned mask = 1; mask != 0x100 && written < out.size(); mask <<= 1) {
                if (bit((byte & mask) != 0 ? 1 : 0)) {
                    out[written++] = static_cast<std::uint8_t>(symbol());
                }
            }
        }
        if (at != in.size()) {
            throw FormatFault{"its FGK stream leaves " + std::to_string(in.size() - at) + " bytes unread"};
        }
    }

private:
    // Takes one bit; true once a whole byte's code is in.
    bool bit(unsigned b) {
        if (m_model.weight(m_at) == 0) {
            m_index = (m_index << 1) | b;
            ++m_indexBits;
            return m_indexBits >= m_model.indexBits();
        }
        m_at = m_model.child(m_at, b);
        if (!m_model.isLeaf(m_at)) {
            return false;
        }
        return m_model.weight(m_at) != 0 || m_model.unseen() == 1;
    }

    int symbol() {
        int s = m_at;
        if (m_model.weight(m_at) == 0) {
            s = m_model.unseenAt(m_index);
        }
        m_index = 0;
        m_indexBits = 0;
        m_model.update(s);
        m_at = m_model.root();
        return s;
    }

    FgkModel m_model;
    int m_at = 0;
    std::uint64_t m_index = 0;
    int m_indexBits = 0;
};

}  // namespace

std::unique_ptr<SectionDecoder> makeFgkDecoder() {
    return std::make_unique<FgkDecoder>();
}

}  // namespace tolvane::engine::vcdiff
