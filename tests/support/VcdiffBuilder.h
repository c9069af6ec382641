#pragma once

// VCDIFF patches built byte by byte, so that a test shows the field it spoils.

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "support/TestFiles.h"

namespace tolvane::testing {

inline void putVcdiffNumber(Bytes& out, std::uint64_t value) {
    std::uint8_t groups[10];
    int count = 0;
    do {
        groups[count++] = static_cast<std::uint8_t>(value & 0x7f);
        value >>= 7;
    } while (value != 0);
    while (count > 1) {
        out.push_back(static_cast<std::uint8_t>(groups[--count] | 0x80));
    }
    out.push_back(groups[0]);
}

struct VcdiffWindow {
    std::uint8_t indicator = 0x05;  // source segment, checksum
    std::uint64_t segmentLength = 0;
    std::uint64_t segmentPosition = 0;
    std::uint64_t targetLength = 0;
    std::uint8_t delta = 0;
    Bytes data;
    Bytes inst;
    Bytes addr;
    std::uint32_t adler = 0;
    std::optional<std::uint64_t> encodedLength;  // what it says; unset, the true one
    std::optional<Bytes> rawLengths;             // the delta encoding's length field as raw bytes, if given

    // The Adler-32 of `output`, as the window's checksum.
    VcdiffWindow& checksumOf(const Bytes& output) {
        adler =
            static_cast<std::uint32_t>(adler32(adler32(0, Z_NULL, 0), output.data(), static_cast<uInt>(output.size())));
        return *this;
    }
};

struct VcdiffPatch {
    Bytes header = {0xD6, 0xC3, 0xC4, 0x00, 0x00};
    std::vector<VcdiffWindow> windows;

    Bytes build() const {
        Bytes out = header;
        for (const VcdiffWindow& w : windows) {
            out.push_back(w.indicator);
            if ((w.indicator & 0x03) != 0) {
                putVcdiffNumber(out, w.segmentLength);
                putVcdiffNumber(out, w.segmentPosition);
            }
            Bytes encoding;
            putVcdiffNumber(encoding, w.targetLength);
            encoding.push_back(w.delta);
            putVcdiffNumber(encoding, w.data.size());
            putVcdiffNumber(encoding, w.inst.size());
            putVcdiffNumber(encoding, w.addr.size());
            if ((w.indicator & 0x04) != 0) {
                for (int shift = 24; shift >= 0; shift -= 8) {
                    encoding.push_back(static_cast<std::uint8_t>(w.adler >> shift));
                }
            }
            encoding.insert(encoding.end(), w.data.begin(), w.data.end());
            encoding.insert(encoding.end(), w.inst.begin(), w.inst.end());
            encoding.insert(encoding.end(), w.addr.begin(), w.addr.end());
            if (w.rawLengths) {
                out.insert(out.end(), w.rawLengths->begin(), w.rawLengths->end());
            } else {
                putVcdiffNumber(out, w.encodedLength.value_or(encoding.size()));
            }
            out.insert(out.end(), encoding.begin(), encoding.end());
        }
        return out;
    }
};

// Where a window's fields lie in a patch (xdelta3's or built), so that a test can spoil one of them.
struct VcdiffWindowBytes {
    std::size_t start = 0;            // the window indicator
    std::size_t segmentPosition = 0;  // 0 when the window has no segment
    std::size_t targetLength = 0;
    std::size_t checksum = 0;  // 0 when it has none
    std::size_t data = 0;      // the three sections, each as long as the next one's start says
    std::size_t inst = 0;
    std::size_t addr = 0;
    std::size_t end = 0;
};

inline std::vector<VcdiffWindowBytes> vcdiffWindowBytes(const Bytes& patch) {
    std::size_t at = 4;
    const auto number = [&] {
        std::uint64_t value = 0;
        while ((patch.at(at) & 0x80) != 0) {
            value = (value << 7) | (patch.at(at++) & 0x7f);
        }
        return (value << 7) | patch.at(at++);
    };
    const std::uint8_t header = patch.at(at++);
    if ((header & 0x01) != 0) {
        ++at;
    }
    if ((header & 0x04) != 0) {
        at += number();
    }
    std::vector<VcdiffWindowBytes> windows;
    while (at < patch.size()) {
        VcdiffWindowBytes w;
        w.start = at;
        const std::uint8_t indicator = patch.at(at++);
        if ((indicator & 0x03) != 0) {
            number();
            w.segmentPosition = at;
            number();
        }
        number();
        w.targetLength = at;
        number();
        ++at;
        const std::uint64_t data = number();
        const std::uint64_t inst = number();
        const std::uint64_t addr = number();
        if ((indicator & 0x04) != 0) {
            w.checksum = at;
            at += 4;
        }
        w.data = at;
        w.inst = w.data + data;
        w.addr = w.inst + inst;
        w.end = w.addr + addr;
        at = w.end;
        windows.push_back(w);
    }
    return windows;
}

// Codes of the default table the hand-built windows use.
inline constexpr std::uint8_t kRunCode = 0;
inline constexpr std::uint8_t kAddSized = 1;   // ADD, size follows
inline constexpr std::uint8_t kCopySelf = 19;  // COPY, VCD_SELF address, size follows
inline constexpr std::uint8_t kCopyHere = 35;  // COPY, VCD_HERE address, size follows

}  // namespace tolvane::testing
