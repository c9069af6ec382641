#include "engine/chd/ChdHeader.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "engine/chd/Codecs.h"
#include "engine/io/Error.h"

namespace tolvane::engine::chd {

bool ChdHeader::hasParent() const {
    return std::any_of(parentSha1.begin(), parentSha1.end(), [](std::uint8_t byte) { return byte != 0; });
}

// The size test comes first, since std::equal reads eight bytes from `start` without knowing its
// length.
bool hasChdMagic(std::span<const std::uint8_t> start) {
    return start.size() >= ChdHeader::kMagic.size() &&
           std::equal(ChdHeader::kMagic.begin(), ChdHeader::kMagic.end(), start.begin());
}

bool isChdImage(const File& file) {
    // Eight bytes that only choose the reader, read past the system-call table: a failure here means "not a CHD",
    // and the reader chosen then meets it again where its reads report it. The reads that count, and the
    // faults tests inject into them, all come after.
    std::array<std::uint8_t, ChdHeader::kMagic.size()> start{};
    const ssize_t got = ::pread(file.descriptor(), start.data(), start.size(), 0);
    return got == static_cast<ssize_t>(start.size()) && hasChdMagic(start);
}

// Goes from the top byte down, so 0x63646c7a gives "cdlz". One unprintable byte discards the
// letters so far and the whole tag is shown as a number: 5 becomes 0x00000005.
std::string tagName(std::uint32_t tag) {
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<char>((tag >> shift) & 0xff);
        if (c < 0x20 || c > 0x7e) {
            char number[16];
            std::snprintf(number, sizeof number, "0x%08x", tag);
            return number;
        }
        name += c;
    }
    return name;
}

ChdHeader ChdHeader::parse(std::span<const std::uint8_t> bytes, std::uint64_t fileSize, const std::string& name) {
    // Always throws, so past each check below the refused condition is known not to hold.
    const auto refuse = [&](const std::string& why) { throw EngineError("The CHD image " + name + " " + why + "."); };
    if (!hasChdMagic(bytes)) {
        refuse("does not start like a CHD image");
    }
    // The magic proves only 8 bytes. The version ends at byte 16, and readBig does not check its
    // range.
    if (bytes.size() < Offsets::version + 4) {
        refuse("ends inside its header");
    }
    const auto version = static_cast<std::uint32_t>(readBig(bytes, Offsets::version, 4));
    if (version != kVersion) {
        refuse("is of version " + std::to_string(version) + "; only version 5 images can be read");
    }
    const auto length = readBig(bytes, Offsets::length, 4);
    if (length != kLength) {
        refuse("gives its header a length of " + std::to_string(length) + " bytes instead of 124");
    }
    if (bytes.size() < kLength) {
        refuse("ends inside its header");
    }

    ChdHeader header;
    for (std::size_t i = 0; i < 4; ++i) {
        header.codecs[i] = static_cast<std::uint32_t>(readBig(bytes, Offsets::codecs + 4 * i, 4));
    }
    header.logicalBytes = readBig(bytes, Offsets::logicalBytes, 8);
    header.mapOffset = readBig(bytes, Offsets::mapOffset, 8);
    header.metadataOffset = readBig(bytes, Offsets::metadataOffset, 8);
    header.hunkBytes = static_cast<std::uint32_t>(readBig(bytes, Offsets::hunkBytes, 4));
    header.unitBytes = static_cast<std::uint32_t>(readBig(bytes, Offsets::unitBytes, 4));
    std::copy_n(bytes.begin() + Offsets::rawSha1, 20, header.rawSha1.begin());
    std::copy_n(bytes.begin() + Offsets::sha1, 20, header.sha1.begin());
    std::copy_n(bytes.begin() + Offsets::parentSha1, 20, header.parentSha1.begin());

    if (header.hasParent()) {
        refuse("needs a parent CHD image, which is not supported; make a stand-alone copy of it first");
    }
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint32_t tag = header.codecs[i];
        if (tag != 0 && !isKnownCodec(tag)) {
            refuse("is compressed with the codec \"" + tagName(tag) + "\", which cannot be read");
        }
    }
    // The hunk sizes bound every buffer; an image's hunks are a few KiB to a few MiB.
    constexpr std::uint32_t kMostHunkBytes = 16U << 20;
    // Zero must be refused here, because the hunk size is a divisor further down.
    if (header.hunkBytes == 0 || header.hunkBytes > kMostHunkBytes) {
        refuse("gives a hunk size of " + std::to_string(header.hunkBytes) + " bytes");
    }
    // A hunk holds whole units: 19584 bytes with units of 2448 make 8, while units of 2000 are
    // refused.
    if (header.unitBytes == 0 || header.hunkBytes % header.unitBytes != 0) {
        refuse("gives a unit size of " + std::to_string(header.unitBytes) + " bytes, which does not divide its hunk");
    }
    // The map of every hunk is held in memory; this many hunks are hundreds of GiB of disc, more than any image.
    constexpr std::uint64_t kMostHunks = std::uint64_t{1} << 24;
    // Counted without overflow: a size near 2^64 must not wrap round to a few hunks.
    const std::uint64_t hunks =
        header.logicalBytes / header.hunkBytes + (header.logicalBytes % header.hunkBytes != 0 ? 1 : 0);
    if (hunks > kMostHunks) {
        refuse("claims " + std::to_string(header.logicalBytes) + " bytes of data in " + std::to_string(hunks) +
               " hunks, more than this reader takes");
    }
    // The cast loses nothing, as the count is at most 2^24 by now.
    header.hunkCount = static_cast<std::uint32_t>(hunks);
    // An offset below 124 would overlap the header. One below the file size lets ChdImage subtract
    // it from that size without wrapping.
    if (header.mapOffset < kLength || header.mapOffset >= fileSize) {
        refuse("places its map at " + std::to_string(header.mapOffset) + ", outside the file");
    }
    if (header.metadataOffset != 0 && (header.metadataOffset < kLength || header.metadataOffset >= fileSize)) {
        refuse("places its metadata at " + std::to_string(header.metadataOffset) + ", outside the file");
    }
    return header;
}

}  // namespace tolvane::engine::chd
