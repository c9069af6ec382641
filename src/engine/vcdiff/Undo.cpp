#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/image/Images.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/ReplacingFile.h"
#include "engine/vcdiff/Decode.h"
#include "engine/vcdiff/PatchReader.h"
#include "engine/vcdiff/UndoEncoder.h"
#include "engine/vcdiff/Vcdiff.h"

namespace tolvane::engine::vcdiff {

namespace {

constexpr std::uint32_t kAdlerBase = 65521;
// Agreeing stretches shorter than this, between literal ones, cost more as a COPY than as literal bytes.
constexpr std::uint64_t kMinCopy = 16;

// Output bytes of a window that a copy from the source at the same offset made: the patched file has the original's
// bytes there, so nothing of them needs reading or comparing.
struct Proven {
    std::uint64_t begin;
    std::uint64_t end;
    bool filled;  // its bytes read into the window's buffer, because a later copy within the window needs them
};

std::string hex32(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

std::size_t firstDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t length) {
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) {
            break;
        }
    }
    while (i < length && a[i] == b[i]) {
        ++i;
    }
    return i;
}

std::size_t firstAgreement(const std::uint8_t* a, const std::uint8_t* b, std::size_t length) {
    std::size_t i = 0;
    // Eight bytes at a time while none of them agree: an agreeing byte is a zero byte of the exclusive or.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        const std::uint64_t v = x ^ y;
        if (((v - kOnes) & ~v & kHighs) != 0) {
            break;
        }
    }
    while (i < length && a[i] != b[i]) {
        ++i;
    }
    return i;
}

// The undo's application header: xdelta3's "target/compression/source/compression" with the two files swapped.
std::vector<std::uint8_t> swappedAppHeader(const std::vector<std::uint8_t>& header) {
    std::array<std::string, 4> fields;
    if (!splitAppHeader(std::string(header.begin(), header.end()), fields)) {
        return {};
    }
    const std::string swapped = fields[2] + "/" + fields[3] + "/" + fields[0] + "/" + fields[1];
    return {swapped.begin(), swapped.end()};
}

class UndoRun {
public:
    UndoRun(const File& patch, const ImageReader& original, File& out, const UndoOptions& options, UndoResult& result)
        : m_patch(patch),
          m_original(original),
          m_reader(patch),
          m_blocks(original),
          m_encoder(out, options.lzma, swappedAppHeader(m_reader.header().appHeader)),
          m_options(options),
          m_result(result) {
        m_result.originalSize = m_blocks.size();
    }

    PatchReader& reader() { return m_reader; }

    void window(const Window& window) {
        if (window.fromTarget()) {
            m_reader.fail(window,
                          "it copies from earlier output (VCD_TARGET), which xdelta3 does not write and an "
                          "undo cannot be made for");
        }
        checkSegment(m_reader, window, &m_blocks);
        const std::uint64_t n = window.targetLength;
        const auto start = static_cast<std::uint64_t>(window.targetStart);
        const std::uint64_t size = static_cast<std::uint64_t>(m_blocks.size());
        const std::uint64_t m = start >= size ? 0 : std::min(n, size - start);
        m_changes = m_changes || m < n;
        if (m == 0) {
            // Past the original's end the undo needs nothing of the output but its length.
            checkPastTheEnd(window);
            return;
        }
        decodeLazily(window);
        checkAdler(window);
        m_stretches.clear();
        std::uint32_t adler = 0;
        std::uint64_t s1 = 0;  // the differences' sum and weighted sum, modulo the Adler base
        std::uint64_t s2 = 0;
        std::uint64_t at = 0;
        std::size_t next = 0;
        while (at < m) {
            if (next < m_proven.size() && m_proven[next].begin == at) {
                const std::uint64_t end = std::min(m_proven[next].end, m);
                addStretch(at, end - at, true, true);
                at = end;
                ++next;
                continue;
            }
            const std::uint64_t end = next < m_proven.size() ? std::min(m_proven[next].begin, m) : m;
            readOriginal(at, end);
            compare(at, end, n, s1, s2);
            at = end;
        }
        finishStretches();
        const bool followsPatch = window.hasChecksum && n <= kMaxUndoWindow;
        if (followsPatch) {
            adler = correctedAdler(window.checksum, n, m, s1, s2, m_patched.data());
            copyMovedBytes(start, m);
            emit(start, m, 0, m, adler, n);
        } else {
            // Nothing tells the original's checksum here: read the rest of it, and cut windows xdelta3 reads.
            for (const Proven& p : m_proven) {
                if (p.begin < m) {
                    readOriginal(p.begin, std::min(p.end, m));
                }
            }
            for (std::uint64_t from = 0; from < m; from += kUndoPiece) {
                const std::uint64_t to = std::min(m, from + kUndoPiece);
                emit(start + from, to - from, from, to,
                     adler32Of(m_originalBytes.data() + from, static_cast<std::size_t>(to - from)), to - from);
            }
        }
    }

    // A patch that writes bytes of its own, none of which changes the image (its size included), was most likely
    // made for an image that did not yet hold them: this is the patched file, whose undo would change nothing. A
    // patch that only copies each byte to where it was (as between two equal files) is its own undo, and stays so.
    void refuseUnchanged(std::int64_t patchedSize) {
        if (m_changes || !m_writes || patchedSize != m_blocks.size()) {
            return;
        }
        if (!m_options.force) {
            throw EngineError("Decoded on " + quoted(m_original.file().path()) + ", " + quoted(m_patch.path()) +
                              " changes none of its " + std::to_string(patchedSize) +
                              " bytes: the image already holds everything the patch writes, its size included, so it "
                              "is most likely the patched file, and an undo made for it would change nothing. No undo "
                              "patch was written (--force writes it all the same).");
        }
        m_result.unchanged = true;
    }

    // The original's bytes past the patched file's end: literal windows of their own.
    void tail(std::int64_t patchedSize) {
        const std::int64_t size = m_blocks.size();
        for (std::int64_t from = patchedSize; from < size; from += static_cast<std::int64_t>(kUndoPiece)) {
            const std::uint64_t length = std::min<std::uint64_t>(kUndoPiece, static_cast<std::uint64_t>(size - from));
            grow(m_originalBytes, length);
            m_blocks.read(from, m_originalBytes.data(), static_cast<std::size_t>(length));
            m_result.readBytes += static_cast<std::int64_t>(length);
            m_stretches.clear();
            m_stretches.push_back({0, length, false, 0});
            const std::uint32_t adler = adler32Of(m_originalBytes.data(), static_cast<std::size_t>(length));
            writeWindow(static_cast<std::uint64_t>(from), length, 0, 0, adler, m_stretches, m_originalBytes.data());
        }
        if (m_result.windows == 0) {
            // xdelta3 reads a patch without windows as no output at all, and refuses it: an empty original gets
            // one empty window, as xdelta3 itself writes.
            writeWindow(0, 0, 0, 0, 1, {}, nullptr);
        }
        m_encoder.finish();
    }

private:
    // Holds the window's output, decoded on the original, against the patch's Adler-32 of it: the undo's own
    // checksums and copies are right only where the patched file is what the patch makes of this original. The
    // stretches copied in place are read for it, as the patch would read them.
    void checkAdler(const Window& window) {
        if (!window.hasChecksum) {
            return;
        }
        for (Proven& p : m_proven) {
            if (!p.filled) {
                m_blocks.read(m_windowStart + static_cast<std::int64_t>(p.begin), m_patched.data() + p.begin,
                              static_cast<std::size_t>(p.end - p.begin));
                m_result.checkedBytes += static_cast<std::int64_t>(p.end - p.begin);
                p.filled = true;
            }
        }
        holdAdler(window, adler32Of(m_patched.data(), static_cast<std::size_t>(window.targetLength)));
    }

    // A window wholly past the original's end, checked without holding its output where it copies nothing from
    // itself: a run is summed in closed form, so that a patch growing a file by long runs (or claiming to) is checked
    // in the time it takes to read it.
    void checkPastTheEnd(const Window& window) {
        bool fromItself = false;
        try {
            forEachInstruction(window, [&](const Instruction& in) {
                fromItself = fromItself || (in.op == Op::Copy && in.address >= window.segmentLength);
            });
        } catch (const FormatFault& fault) {
            m_reader.fail(window, fault.what);
        }
        if (!window.hasChecksum) {
            return;
        }
        if (fromItself) {
            decodeLazily(window);
            checkAdler(window);
            return;
        }
        std::uint32_t sum = adler32Of(nullptr, 0);
        forEachInstruction(window, [&](const Instruction& in) {
            const auto size = static_cast<std::size_t>(in.size);
            switch (in.op) {
                case Op::Add:
                    sum = combinedAdler(sum, adler32Of(in.data, size), in.size);
                    break;
                case Op::Run:
                    sum = combinedAdler(sum, runAdler(in.data[0], in.size), in.size);
                    break;
                case Op::Copy:
                    for (std::uint64_t done = 0; done < in.size;) {
                        const std::uint64_t take = std::min<std::uint64_t>(in.size - done, kUndoPiece);
                        grow(m_patched, take);
                        m_blocks.read(static_cast<std::int64_t>(window.segmentPosition + in.address + done),
                                      m_patched.data(), static_cast<std::size_t>(take));
                        sum = combinedAdler(sum, adler32Of(m_patched.data(), static_cast<std::size_t>(take)), take);
                        done += take;
                    }
                    break;
                case Op::Noop:
                    break;
            }
        });
        holdAdler(window, sum);
    }

    // The Adler-32 of `length` bytes `value`: the sum 1 + length * value, the weighted sum of its running values.
    static std::uint32_t runAdler(std::uint8_t value, std::uint64_t length) {
        const std::uint64_t l = length % kAdlerBase;
        const std::uint64_t a = (1 + l * value) % kAdlerBase;
        // Sum over i = 1..length of (1 + i * value) = length + value * length * (length + 1) / 2.
        const std::uint64_t half = length % 2 == 0 ? (length / 2) % kAdlerBase * ((length + 1) % kAdlerBase)
                                                   : ((length + 1) / 2) % kAdlerBase * l;
        const std::uint64_t b = (l + value * (half % kAdlerBase)) % kAdlerBase;
        return static_cast<std::uint32_t>((b << 16) | a);
    }

    static std::uint32_t combinedAdler(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength) {
        return static_cast<std::uint32_t>(adler32_combine(first, second, static_cast<z_off_t>(secondLength)));
    }

    void holdAdler(const Window& window, std::uint32_t found) {
        if (found == window.checksum) {
            return;
        }
        const auto end = window.targetStart + static_cast<std::int64_t>(window.targetLength);
        const WindowMismatch mismatch{window.index + 1, window.checksum, found, window.targetStart, end};
        if (!m_options.force) {
            std::string made;
            if (window.fromSource()) {
                made = ", made from bytes " + std::to_string(window.segmentPosition) + " to " +
                       std::to_string(window.segmentPosition + window.segmentLength) + " of the image";
            }
            throw ChecksumMismatch("Decoded on " + quoted(m_original.file().path()) + ", window " +
                                       std::to_string(mismatch.window) + " of " + quoted(m_patch.path()) +
                                       " (output bytes " + std::to_string(mismatch.start) + " to " +
                                       std::to_string(end) + made + ") does not match its Adler-32 (the patch says " +
                                       hex32(window.checksum) + ", the output is " + hex32(found) +
                                       "): the image is not the file the patch was made from, or the patch is "
                                       "damaged. No undo patch was written (--force writes it all the same).",
                                   mismatch);
        }
        m_result.mismatches.push_back(mismatch);
    }

    static void grow(std::vector<std::uint8_t>& buffer, std::uint64_t length) {
        if (buffer.size() < length) {
            buffer.resize(static_cast<std::size_t>(length));
        }
    }

    // Decodes what of the window's output is not a copy of the original at the same offset.
    void decodeLazily(const Window& window) {
        const std::uint64_t segment = window.segmentLength;
        const std::int64_t start = window.targetStart;
        m_windowStart = start;
        grow(m_patched, window.targetLength);
        m_proven.clear();
        m_inverse.clear();
        std::uint8_t* const target = m_patched.data();
        try {
            forEachInstruction(window, [&](const Instruction& in) {
                const auto size = static_cast<std::size_t>(in.size);
                const bool inPlace = in.op == Op::Copy && in.address < segment &&
                                     window.segmentPosition + in.address == static_cast<std::uint64_t>(start) + in.at;
                m_writes = m_writes || (size > 0 && !inPlace);
                switch (in.op) {
                    case Op::Add:
                        // An empty window has no buffer to point into, even for an empty add.
                        if (size > 0) {
                            std::memcpy(target + in.at, in.data, size);
                        }
                        break;
                    case Op::Run:
                        if (size > 0) {
                            std::memset(target + in.at, in.data[0], size);
                        }
                        break;
                    case Op::Copy:
                        if (in.address < segment) {
                            const auto from = static_cast<std::int64_t>(window.segmentPosition + in.address);
                            if (inPlace) {
                                if (!m_proven.empty() && m_proven.back().end == in.at && !m_proven.back().filled) {
                                    m_proven.back().end += in.size;
                                } else {
                                    m_proven.push_back({in.at, in.at + in.size, false});
                                }
                            } else {
                                m_blocks.read(from, target + in.at, size);
                                m_inverse.push_back({static_cast<std::uint64_t>(from), in.at, in.size});
                            }
                        } else {
                            const std::uint64_t from = in.address - segment;
                            fill(start, from, std::min(from + in.size, in.at));
                            copyForward(target, from, in.at, in.size);
                        }
                        break;
                    case Op::Noop:
                        break;
                }
            });
        } catch (const FormatFault& fault) {
            m_reader.fail(window, fault.what);
        }
    }

    // Reads into the window's buffer the proven stretches within [from, to), for a copy within the window.
    void fill(std::int64_t start, std::uint64_t from, std::uint64_t to) {
        auto it = std::upper_bound(m_proven.begin(), m_proven.end(), from,
                                   [](std::uint64_t value, const Proven& p) { return value < p.end; });
        for (; it != m_proven.end() && it->begin < to; ++it) {
            if (!it->filled) {
                m_blocks.read(start + static_cast<std::int64_t>(it->begin), m_patched.data() + it->begin,
                              static_cast<std::size_t>(it->end - it->begin));
                it->filled = true;
            }
        }
    }

    void readOriginal(std::uint64_t from, std::uint64_t to) {
        grow(m_originalBytes, to);
        m_blocks.read(m_windowStart + static_cast<std::int64_t>(from), m_originalBytes.data() + from,
                      static_cast<std::size_t>(to - from));
        m_result.readBytes += static_cast<std::int64_t>(to - from);
    }

    // Splits [from, to) into agreeing and differing stretches, summing the differences for the Adler-32.
    void compare(std::uint64_t from, std::uint64_t to, std::uint64_t n, std::uint64_t& s1, std::uint64_t& s2) {
        const std::uint8_t* const t = m_patched.data();
        const std::uint8_t* const o = m_originalBytes.data();
        std::uint64_t at = from;
        while (at < to) {
            const std::uint64_t same = firstDifference(t + at, o + at, static_cast<std::size_t>(to - at));
            if (same > 0) {
                addStretch(at, same, true, false);
                at += same;
            }
            const std::uint64_t differ = firstAgreement(t + at, o + at, static_cast<std::size_t>(to - at));
            if (differ > 0) {
                m_changes = true;
                // Sum and weighted sum of each side's bytes, from zlib's Adler-32 of them: b counts byte j of L
                // (L - j) times; in the window it counts (n - i) times, i = at + j.
                const auto side = [&](const std::uint8_t* bytes, std::uint64_t& sum, std::uint64_t& weighted) {
                    const std::uint32_t a = adler32Of(bytes + at, static_cast<std::size_t>(differ));
                    sum = ((a & 0xffffU) + kAdlerBase - 1) % kAdlerBase;
                    const std::uint64_t own = ((a >> 16) + kAdlerBase - differ % kAdlerBase) % kAdlerBase;
                    weighted = (own + ((n - at - differ) % kAdlerBase) * sum) % kAdlerBase;
                };
                std::uint64_t sumO = 0;
                std::uint64_t weightedO = 0;
                std::uint64_t sumT = 0;
                std::uint64_t weightedT = 0;
                side(o, sumO, weightedO);
                side(t, sumT, weightedT);
                s1 = (s1 + sumO + kAdlerBase - sumT) % kAdlerBase;
                s2 = (s2 + weightedO + kAdlerBase - weightedT) % kAdlerBase;
                addStretch(at, differ, false, false);
                at += differ;
            }
        }
    }

    // Agreeing stretches that were compared (not proven) and are short become literal.
    void addStretch(std::uint64_t offset, std::uint64_t length, bool agree, bool proven) {
        m_raw.push_back({offset, length, agree, proven});
    }

    void finishStretches() {
        for (std::size_t i = 0; i < m_raw.size(); ++i) {
            const Raw& r = m_raw[i];
            bool copy = r.agree;
            if (copy && !r.proven && r.length < kMinCopy) {
                const bool literalBefore = i > 0 && !m_raw[i - 1].agree;
                const bool literalAfter = i + 1 < m_raw.size() && !m_raw[i + 1].agree;
                copy = !(literalBefore || literalAfter);
            }
            if (!m_stretches.empty() && m_stretches.back().copy == copy &&
                m_stretches.back().offset + m_stretches.back().length == r.offset) {
                m_stretches.back().length += r.length;
            } else {
                m_stretches.push_back({r.offset, r.length, copy, r.offset});
            }
        }
        m_raw.clear();
    }

    // The original's Adler-32 over the window's first m bytes, from the patched window's (all n bytes) and the
    // differences: every byte not summed either agrees or was proven to.
    static std::uint32_t correctedAdler(std::uint32_t patched, std::uint64_t n, std::uint64_t m, std::uint64_t s1,
                                        std::uint64_t s2, const std::uint8_t* tail) {
        const std::uint64_t p = kAdlerBase;
        std::uint64_t sum = ((patched & 0xffffU) + p - 1) % p;
        std::uint64_t weighted = ((patched >> 16) + p - n % p) % p;
        sum = (sum + s1) % p;
        weighted = (weighted + s2) % p;
        if (m < n) {
            std::uint64_t tailSum = 0;
            std::uint64_t tailWeighted = 0;
            for (std::uint64_t i = m; i < n; ++i) {
                tailSum = (tailSum + tail[i]) % p;
                tailWeighted = (tailWeighted + ((n - i) % p) * tail[i]) % p;
            }
            sum = (sum + p - tailSum) % p;
            weighted = (weighted + p - tailWeighted) % p;
            weighted = (weighted + p - ((n - m) % p) * sum % p) % p;
        }
        const std::uint64_t a = (1 + sum) % p;
        const std::uint64_t b = (m % p + weighted) % p;
        return static_cast<std::uint32_t>((b << 16) | a);
    }

    // Literal stretches whose bytes the patch copied from the original to elsewhere in this window: copied back
    // from there, the window's whole output its segment. The patch itself proves those bytes agree.
    void copyMovedBytes(std::uint64_t start, std::uint64_t m) {
        if (m_inverse.empty()) {
            return;
        }
        // Where each moved stretch of the original [start, start + m) went, without overlaps, in order.
        std::vector<Moved>& moved = m_moved;
        moved.clear();
        for (const Inverse& i : m_inverse) {
            const std::uint64_t begin = std::max(i.source, start);
            const std::uint64_t end = std::min(i.source + i.length, start + m);
            if (begin < end) {
                moved.push_back({begin - start, end - begin, i.at + (begin - i.source)});
            }
        }
        std::sort(moved.begin(), moved.end(), [](const Moved& a, const Moved& b) { return a.offset < b.offset; });
        std::uint64_t covered = 0;
        std::vector<Moved> disjoint;
        for (Moved piece : moved) {
            if (piece.offset + piece.length <= covered) {
                continue;
            }
            if (piece.offset < covered) {
                const std::uint64_t cut = covered - piece.offset;
                piece = {covered, piece.length - cut, piece.address + cut};
            }
            disjoint.push_back(piece);
            covered = piece.offset + piece.length;
        }
        std::vector<UndoStretch> out;
        const auto add = [&](UndoStretch s) {
            if (!out.empty() && !out.back().copy && !s.copy && out.back().offset + out.back().length == s.offset) {
                out.back().length += s.length;
            } else {
                out.push_back(s);
            }
        };
        std::size_t next = 0;
        for (const UndoStretch& s : m_stretches) {
            if (s.copy) {
                add(s);
                continue;
            }
            std::uint64_t at = s.offset;
            const std::uint64_t end = s.offset + s.length;
            while (next < disjoint.size() && disjoint[next].offset + disjoint[next].length <= at) {
                ++next;
            }
            for (std::size_t k = next; k < disjoint.size() && disjoint[k].offset < end && at < end; ++k) {
                const Moved& piece = disjoint[k];
                const std::uint64_t from = std::max(piece.offset, at);
                const std::uint64_t to = std::min(piece.offset + piece.length, end);
                if (from >= to || to - from < kMinCopy) {
                    continue;
                }
                if (from > at) {
                    add({at, from - at, false, 0});
                }
                add({from, to - from, true, piece.address + (from - piece.offset)});
                at = to;
            }
            if (at < end) {
                add({at, end - at, false, 0});
            }
        }
        m_stretches.swap(out);
    }

    // One undo window over [from, to) of this patch window's stretches, at `position` in the original, its segment
    // `segmentLength` bytes of the patched file from there.
    void emit(std::uint64_t position, std::uint64_t length, std::uint64_t from, std::uint64_t to, std::uint32_t adler,
              std::uint64_t segmentLength) {
        std::vector<UndoStretch>& part = m_part;
        part.clear();
        for (const UndoStretch& s : m_stretches) {
            const std::uint64_t begin = std::max(s.offset, from);
            const std::uint64_t end = std::min(s.offset + s.length, to);
            if (begin < end) {
                part.push_back({begin - from, end - begin, s.copy, s.address + (begin - s.offset) - from});
            }
        }
        carve(position, from, part);
        const std::uint64_t patchedSize = static_cast<std::uint64_t>(m_reader.targetSize());
        const std::uint64_t segment = position >= patchedSize ? 0 : std::min(segmentLength, patchedSize - position);
        writeWindow(position, length, position, segment, adler, part, m_originalBytes.data() + from);
    }

    // The pieces of copies in `part` (a window at `position` of the original, `from` in this patch window) that land
    // on or read from a stretch the undo carries become literal, the original's bytes read for them.
    void carve(std::uint64_t position, std::uint64_t from, std::vector<UndoStretch>& part) {
        const std::vector<ByteRange>& carried = m_options.carried;
        if (carried.empty()) {
            return;
        }
        std::vector<UndoStretch> out;
        const auto add = [&](const UndoStretch& s) {
            if (!out.empty() && !out.back().copy && !s.copy && out.back().offset + out.back().length == s.offset) {
                out.back().length += s.length;
            } else {
                out.push_back(s);
            }
        };
        std::vector<std::pair<std::uint64_t, std::uint64_t>> marks;
        for (const UndoStretch& s : part) {
            if (!s.copy) {
                add(s);
                continue;
            }
            marks.clear();
            // The carried bytes within the s.length bytes from `start` on, as offsets in the copy.
            const auto mark = [&](std::uint64_t start) {
                auto it = std::partition_point(carried.begin(), carried.end(), [&](const ByteRange& r) {
                    return static_cast<std::uint64_t>(r.end) <= start;
                });
                for (; it != carried.end() && static_cast<std::uint64_t>(it->begin) < start + s.length; ++it) {
                    marks.emplace_back(std::max(static_cast<std::uint64_t>(it->begin), start) - start,
                                       std::min(static_cast<std::uint64_t>(it->end), start + s.length) - start);
                }
            };
            mark(position + s.offset);
            mark(position + s.address);
            std::sort(marks.begin(), marks.end());
            std::uint64_t at = 0;
            for (auto [begin, end] : marks) {
                if (end <= at) {
                    continue;
                }
                begin = std::max(begin, at);
                if (begin > at) {
                    add({s.offset + at, begin - at, true, s.address + at});
                }
                readOriginal(from + s.offset + begin, from + s.offset + end);
                add({s.offset + begin, end - begin, false, 0});
                at = end;
            }
            if (at < s.length) {
                add({s.offset + at, s.length - at, true, s.address + at});
            }
        }
        part.swap(out);
    }

    void writeWindow(std::uint64_t position, std::uint64_t length, std::uint64_t segmentPosition,
                     std::uint64_t segmentLength, std::uint32_t adler, std::span<const UndoStretch> stretches,
                     const std::uint8_t* bytes) {
        m_encoder.window(length, segmentPosition, segmentLength, adler, stretches, bytes);
        ++m_result.windows;
        for (const UndoStretch& s : stretches) {
            ++m_result.pieces;
            (s.copy ? m_result.copiedBytes : m_result.literalBytes) += static_cast<std::int64_t>(s.length);
            if (m_options.piece) {
                m_options.piece(UndoPiece{static_cast<std::int64_t>(position + s.offset),
                                          static_cast<std::int64_t>(s.length), s.copy, m_result.windows});
            }
        }
    }

    struct Raw {
        std::uint64_t offset;
        std::uint64_t length;
        bool agree;
        bool proven;
    };

    const File& m_patch;
    const ImageReader& m_original;
    PatchReader m_reader;
    SourceBlocks m_blocks;
    UndoEncoder m_encoder;
    const UndoOptions& m_options;
    UndoResult& m_result;
    std::int64_t m_windowStart = 0;
    std::vector<std::uint8_t> m_patched;
    std::vector<std::uint8_t> m_originalBytes;
    std::vector<Proven> m_proven;
    // The window's copies from the original at another offset: the original's bytes at `source` are in the
    // window's output at `at`.
    struct Inverse {
        std::uint64_t source;
        std::uint64_t at;
        std::uint64_t length;
    };
    struct Moved {
        std::uint64_t offset;  // in the undo window
        std::uint64_t length;
        std::uint64_t address;  // in the patch window's output
    };
    std::vector<Inverse> m_inverse;
    std::vector<Moved> m_moved;
    std::vector<Raw> m_raw;
    std::vector<UndoStretch> m_stretches;
    std::vector<UndoStretch> m_part;
    bool m_changes = false;  // some output byte of the patch differs from the image's, or lies past its end
    bool m_writes = false;   // some output byte of the patch is not a copy of the image's byte at the same offset
};

}  // namespace

UndoResult writeUndo(const std::filesystem::path& patchPath, const std::filesystem::path& originalPath,
                     ReplacingFile& undo, const UndoOptions& options, ProgressObserver& progress) {
    const File patch = openOnce(options.patchFile, patchPath);
    const ImageReader original = engine::image::openImage(openOnce(options.originalFile, originalPath));
    refuseToOverwrite(undo.destination(), "undo patch", patch, original);
    UndoResult result;
    UndoRun run(patch, original, undo.file(), options, result);
    progress.started(run.reader().size());
    Window window;
    while (run.reader().next(window)) {
        run.window(window);
        if (!progress.advanced(run.reader().position())) {
            throw EngineError("The reversal was stopped; nothing was written.", EngineError::Kind::Stopped);
        }
    }
    result.patchedSize = run.reader().targetSize();
    run.refuseUnchanged(result.patchedSize);
    run.tail(result.patchedSize);
    result.undoSize = undo.file().size();
    undo.flush();
    return result;
}

UndoResult writeUndo(const std::filesystem::path& patchPath, const std::filesystem::path& originalPath,
                     const std::filesystem::path& undoPath, const UndoOptions& options, ProgressObserver& progress) {
    {
        // Refused before anything is made beside the destination.
        const File patch = File::openForReading(patchPath);
        const File original = File::openForReading(originalPath);
        refuseToOverwrite(undoPath, "undo patch", patch, original);
    }
    ReplacingFile undo(undoPath);
    UndoResult result = writeUndo(patchPath, originalPath, undo, options, progress);
    undo.commit();
    return result;
}

}  // namespace tolvane::engine::vcdiff
