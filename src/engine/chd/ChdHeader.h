#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "engine/io/File.h"

namespace tolvane::engine::chd {

// The version 5 header: 124 bytes, big-endian, at the start of the file.
struct ChdHeader {
    static constexpr std::size_t kLength = 124;
    static constexpr std::uint32_t kVersion = 5;
    static constexpr std::array<std::uint8_t, 8> kMagic = {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'};

    struct Offsets {
        static constexpr std::size_t magic = 0;
        static constexpr std::size_t length = 8;
        static constexpr std::size_t version = 12;
        static constexpr std::size_t codecs = 16;
        static constexpr std::size_t logicalBytes = 32;
        static constexpr std::size_t mapOffset = 40;
        static constexpr std::size_t metadataOffset = 48;
        static constexpr std::size_t hunkBytes = 56;
        static constexpr std::size_t unitBytes = 60;
        static constexpr std::size_t rawSha1 = 64;
        static constexpr std::size_t sha1 = 84;
        static constexpr std::size_t parentSha1 = 104;
    };

    std::array<std::uint32_t, 4> codecs{};  // tags, 0 where unused; codecs[0] == 0: an uncompressed file
    std::uint64_t logicalBytes = 0;
    std::uint64_t mapOffset = 0;
    std::uint64_t metadataOffset = 0;
    std::uint32_t hunkBytes = 0;
    std::uint32_t unitBytes = 0;
    std::uint32_t hunkCount = 0;
    std::array<std::uint8_t, 20> rawSha1{};  // of the logical bytes
    std::array<std::uint8_t, 20> sha1{};     // of those and the hashed metadata
    std::array<std::uint8_t, 20> parentSha1{};

    bool compressed() const { return codecs[0] != 0; }
    bool hasParent() const;

    // Parses and checks the header; an EngineError saying what is wrong (`name` is the file as messages show it).
    static ChdHeader parse(std::span<const std::uint8_t> bytes, std::uint64_t fileSize, const std::string& name);
};

// Whether `start` (the first bytes of a file) begins like a CHD, whatever the file is called.
bool hasChdMagic(std::span<const std::uint8_t> start);

// Whether the file is a CHD image, by its first bytes and whatever its name.
bool isChdImage(const File& file);

// "cdlz" for a tag, or its number where it is not printable.
std::string tagName(std::uint32_t tag);

constexpr std::uint32_t makeTag(char a, char b, char c, char d) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d));
}

inline std::uint64_t readBig(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value = (value << 8) | bytes[offset + i];
    }
    return value;
}

}  // namespace tolvane::engine::chd
