#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/cd/Sector.h"

namespace tolvane::engine::ecm {

// What an ECM image's reader and writer share: the record types, what each stores and gives back, and how a sector
// is made again from what is stored of it.
enum Type : unsigned { Literal = 0, Mode1 = 1, Form1 = 2, Form2 = 3 };

// The count of the marker that ends the records (a type 0 header).
inline constexpr std::uint64_t kEndCount = 0xFFFFFFFF;
inline constexpr std::size_t kMaxHeaderBytes = 5;

constexpr std::int64_t storedBytes(unsigned type) {
    constexpr std::int64_t sizes[] = {1, 3 + 2048, 4 + 2048, 4 + 2324};
    return sizes[type];
}

constexpr std::int64_t decodedBytes(unsigned type) {
    constexpr std::int64_t sizes[] = {1, 2352, 2336, 2336};
    return sizes[type];
}

// Makes the raw sector from its stored bytes: all 2352 bytes for Mode 1; for Mode 2, bytes 16 on are the ones the
// image holds, the header left as zeros (as the parity of Form 1 is computed).
void rebuild(unsigned type, const std::uint8_t* stored, std::span<std::uint8_t, cd::kSectorSize> sector);

}  // namespace tolvane::engine::ecm
