#pragma once

#include <cstdint>

#include "engine/vcdiff/CodeTable.h"
#include "engine/vcdiff/Format.h"
#include "engine/vcdiff/Numbers.h"

namespace tolvane::engine::vcdiff {

// One instruction of a window, its size and address checked: it writes `size` bytes at `at` (0-based in the
// window's output). A copy's `address` is in the window's combined space: below the segment's length it is in the
// segment, above it in the window's own output (at address - segment length), always before `at`.
struct Instruction {
    Op op = Op::Noop;
    std::uint64_t at = 0;
    std::uint64_t size = 0;
    std::uint64_t address = 0;
    const std::uint8_t* data = nullptr;  // ADD: `size` bytes; RUN: the one byte
};

// Calls visit(const Instruction&) for every instruction of the window, in order. Throws a FormatFault for anything
// that would read outside a section, write outside the window or copy from where nothing is yet.
template <typename Visit>
void forEachInstruction(const Window& window, Visit&& visit) {
    SectionCursor inst(window.inst, "instruction");
    SectionCursor data(window.data, "data");
    SectionCursor addr(window.addr, "address");
    AddressCache cache;
    cache.reset();
    const auto& table = defaultCodeTable();
    const std::uint64_t segment = window.segmentLength;
    const std::uint64_t length = window.targetLength;
    std::uint64_t at = 0;
    const auto half = [&](const HalfCode& code) {
        if (code.op == Op::Noop) {
            return;
        }
        Instruction out;
        out.op = code.op;
        out.at = at;
        out.size = code.size != 0 ? code.size : inst.number();
        if (out.size > length - at) {
            throw FormatFault{"an instruction at output byte " + std::to_string(at) + " writes " +
                              std::to_string(out.size) + " bytes, past the window's " + std::to_string(length)};
        }
        switch (code.op) {
            case Op::Add:
                out.data = data.take(out.size);
                break;
            case Op::Run:
                out.data = data.take(1);
                break;
            case Op::Copy: {
                const std::uint64_t here = segment + at;
                std::uint64_t address = 0;
                const int mode = code.mode;
                if (mode == 0) {
                    address = addr.number();
                } else if (mode == 1) {
                    const std::uint64_t back = addr.number();
                    if (back > here) {
                        throw FormatFault{"a copy at output byte " + std::to_string(at) +
                                          " reaches back before the segment"};
                    }
                    address = here - back;
                } else if (mode < 2 + kNearSlots) {
                    address = cache.near(mode - 2) + addr.number();
                } else {
                    address = cache.same((mode - 2 - kNearSlots) * 256 + addr.byte());
                }
                if (address >= here) {
                    throw FormatFault{"a copy at output byte " + std::to_string(at) + " reads from address " +
                                      std::to_string(address) + ", not yet written"};
                }
                if (address < segment && out.size > segment - address) {
                    throw FormatFault{"a copy at output byte " + std::to_string(at) +
                                      " runs past the end of its segment"};
                }
                cache.update(address);
                out.address = address;
                break;
            }
            case Op::Noop:
                return;
        }
        visit(static_cast<const Instruction&>(out));
        at += out.size;
    };
    while (!inst.atEnd()) {
        const Code& code = table[inst.byte()];
        half(code.first);
        half(code.second);
    }
    if (at != length) {
        throw FormatFault{"its instructions give " + std::to_string(at) + " bytes, not the " + std::to_string(length) +
                          " it says"};
    }
    if (!data.atEnd()) {
        throw FormatFault{"its data section has " + std::to_string(data.remaining()) + " bytes left over"};
    }
    if (!addr.atEnd()) {
        throw FormatFault{"its address section has " + std::to_string(addr.remaining()) + " bytes left over"};
    }
}

}  // namespace tolvane::engine::vcdiff
