/*
 * Builds the 256-entry instruction code table on the first call and hands out the same table from
 * then on. Entries are appended one after another, so the order of the loops and their bounds
 * decide which code each entry gets.
 */
#include "engine/vcdiff/CodeTable.h"

namespace tolvane::engine::vcdiff {

namespace {

std::array<Code, 256> buildDefault() {
    std::array<Code, 256> table{};
    std::size_t at = 0;
    table[at++] = Code{{Op::Run, 0, 0}, {}};
    for (int size = 0; size <= 17; ++size) {
        table[at++] = Code{{Op::Add, static_cast<std::uint8_t>(size), 0}, {}};
    }
    // A mode takes 16 codes from 19 + 16 * mode, size 0 first: mode 2 with size 4 is code 52.
    for (int mode = 0; mode <= 8; ++mode) {
        table[at++] = Code{{Op::Copy, 0, static_cast<std::uint8_t>(mode)}, {}};
        for (int size = 4; size <= 18; ++size) {
            table[at++] = Code{{Op::Copy, static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(mode)}, {}};
        }
    }
    for (int mode = 0; mode <= 5; ++mode) {
        for (int add = 1; add <= 4; ++add) {
            for (int copy = 4; copy <= 6; ++copy) {
                table[at++] = Code{{Op::Add, static_cast<std::uint8_t>(add), 0},
                                   {Op::Copy, static_cast<std::uint8_t>(copy), static_cast<std::uint8_t>(mode)}};
            }
        }
    }
    for (int mode = 6; mode <= 8; ++mode) {
        for (int add = 1; add <= 4; ++add) {
            table[at++] =
                Code{{Op::Add, static_cast<std::uint8_t>(add), 0}, {Op::Copy, 4, static_cast<std::uint8_t>(mode)}};
        }
    }
    // These nine land on codes 247 to 255 and fill the table exactly.
    for (int mode = 0; mode <= 8; ++mode) {
        table[at++] = Code{{Op::Copy, 4, static_cast<std::uint8_t>(mode)}, {Op::Add, 1, 0}};
    }
    return table;
}

}  // namespace

const std::array<Code, 256>& defaultCodeTable() {
    static const std::array<Code, 256> table = buildDefault();
    return table;
}

}  // namespace tolvane::engine::vcdiff
