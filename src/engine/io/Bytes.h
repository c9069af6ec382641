/*
 * Converts between integers and little-endian byte sequences one byte at a time, so the result
 * depends neither on the machine's byte order nor on the pointer's alignment. Callers must supply
 * four or eight accessible bytes, as no length is checked.
 */
#pragma once

#include <cstdint>

namespace tolvane::engine {

// Little-endian integers in a file's bytes.

inline std::int32_t readInt32Le(const std::uint8_t* p) {
    // Bytes are widened to unsigned before shifting, because shifting a promoted int by 24 could
    // run into its sign bit. FE FF FF FF gives 0xFFFFFFFE, which becomes -2.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                     (static_cast<std::uint32_t>(p[2]) << 16) |
                                     (static_cast<std::uint32_t>(p[3]) << 24));
}

inline std::uint32_t readUint32Le(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(readInt32Le(p));
}

inline void writeUint32Le(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
    p[3] = static_cast<std::uint8_t>(value >> 24);
}

inline std::uint64_t readUint64Le(const std::uint8_t* p) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        // Without the 64-bit cast, shifts of 32 and more would exceed the width of int.
        value |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    }
    return value;
}

inline void writeUint64Le(std::uint8_t* p, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

inline std::int64_t readInt64Le(const std::uint8_t* p) {
    return static_cast<std::int64_t>(readUint64Le(p));
}

inline void writeInt64Le(std::uint8_t* p, std::int64_t value) {
    writeUint64Le(p, static_cast<std::uint64_t>(value));
}

}  // namespace tolvane::engine
