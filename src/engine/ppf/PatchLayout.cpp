#include "engine/ppf/PatchLayout.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/io/Error.h"
#include "engine/io/File.h"

namespace tolvane::engine {

PatchShape shapeFromTail(std::int64_t fileLength, std::span<const std::uint8_t> tail, const std::string& name) {
    const std::string prefix = "The patch " + name + " is damaged: ";
    if (fileLength < ppf::kMinimumTailSize || tail.size() < static_cast<std::size_t>(ppf::kMinimumTailSize)) {
        throw EngineError(prefix + "it is only " + std::to_string(fileLength) + " bytes long; a PPF 2.0 patch has a " +
                          std::to_string(ppf::kHeaderSize) + "-byte header followed by records.");
    }
    PatchShape shape;
    shape.fileLength = fileLength;
    const std::uint8_t* last = tail.data() + tail.size() - ppf::kTrailerMarkerFromEnd;
    const auto marker = static_cast<std::uint16_t>(last[0] | (last[1] << 8));
    if (marker == ppf::kTrailerMarker) {
        const std::int32_t length = readInt32Le(last + ppf::kTrailerMarkerFromEnd - ppf::kTrailerLengthFromEnd);
        if (length < 0) {
            throw EngineError(prefix + "its trailing description block gives a negative length (" +
                              std::to_string(length) + ").");
        }
        shape.hasTrailer = true;
        shape.trailerTextLength = length;
        shape.recordAreaEnd = fileLength - ppf::kTrailerFixedSize - length;
        if (shape.recordAreaEnd < ppf::kRecordAreaOffset) {
            // Even L = 0 does not fit when the file has no room for the block's own 38 bytes.
            throw EngineError(prefix + "its trailing description block (" + std::to_string(ppf::kTrailerFixedSize) +
                              " bytes with " + std::to_string(length) +
                              " bytes of text) is more than the file holds after its header.");
        }
    } else {
        shape.recordAreaEnd = fileLength;
        if (fileLength < ppf::kHeaderSize) {
            throw EngineError(prefix + "it is only " + std::to_string(fileLength) + " bytes long, shorter than the " +
                              std::to_string(ppf::kHeaderSize) + "-byte header.");
        }
    }
    if (shape.recordAreaEnd == ppf::kRecordAreaOffset) {
        throw EngineError(prefix + "it holds no records.");
    }
    return shape;
}

namespace {

PatchShape shapeWithout20Tail(const PatchFormat& format, std::int64_t fileLength, std::span<const std::uint8_t> tail,
                              const std::string& name) {
    const std::string prefix = "The patch " + name + " is damaged: ";
    PatchShape shape;
    shape.format = format;
    shape.fileLength = fileLength;
    shape.recordAreaEnd = fileLength;
    if (fileLength < format.headerSize) {
        throw EngineError(prefix + "it is only " + std::to_string(fileLength) + " bytes long, shorter than the " +
                          format.name() + " header of " + std::to_string(format.headerSize) + " bytes.");
    }
    if (format.trailer == TrailerForm::Length16 &&
        tail.size() >= static_cast<std::size_t>(ppf30::kTrailerEnd.size() + 2)) {
        const std::uint8_t* end = tail.data() + tail.size();
        const std::uint8_t* marker = end - 2 - ppf30::kTrailerEnd.size();
        if (std::memcmp(marker, ppf30::kTrailerEnd.data(), ppf30::kTrailerEnd.size()) == 0) {
            const std::int64_t length = end[-2] | (end[-1] << 8);
            shape.hasTrailer = true;
            shape.trailerTextLength = length;
            shape.recordAreaEnd = fileLength - ppf30::kTrailerFixedSize - length;
            if (shape.recordAreaEnd < format.headerSize) {
                throw EngineError(prefix + "its trailing description block (" +
                                  std::to_string(ppf30::kTrailerFixedSize) + " bytes with " + std::to_string(length) +
                                  " bytes of text) is more than the file holds after its header.");
            }
        }
    }
    if (shape.recordAreaEnd == format.headerSize) {
        throw EngineError(prefix + "it holds no records.");
    }
    return shape;
}

}  // namespace

PatchShape shapeOf(PpfVersion version, std::int64_t fileLength, std::span<const std::uint8_t> header,
                   std::span<const std::uint8_t> tail, const std::string& name) {
    const PatchFormat format = formatOf(version, header);
    if (version == PpfVersion::Ppf20) {
        PatchShape shape = shapeFromTail(fileLength, tail, name);
        shape.format = format;
        return shape;
    }
    return shapeWithout20Tail(format, fileLength, tail, name);
}

std::string notAPatchMessage(const File& patch, std::span<const std::uint8_t> firstBytes) {
    return quoted(patch.path()) + " is not a PPF patch: it begins with \"" +
           latin1Text(firstBytes.first(std::min<std::size_t>(firstBytes.size(), ppf::kSignature.size()))) +
           "\", not \"PPF10\", \"PPF20\" or \"PPF30\".";
}

namespace {

PatchShape readShape(const File& patch, std::optional<PpfVersion> version) {
    const std::int64_t length = patch.size();
    std::array<std::uint8_t, ppf30::kUnusedOffset> header{};
    const auto got = static_cast<std::size_t>(std::min<std::int64_t>(length, static_cast<std::int64_t>(header.size())));
    patch.readExactlyAt(0, std::span<std::uint8_t>(header.data(), got));
    const auto headerBytes = std::span<const std::uint8_t>(header.data(), got);
    if (!version) {
        version = versionFromSignature(headerBytes);
        if (!version) {
            throw EngineError(notAPatchMessage(patch, headerBytes));
        }
    }
    std::array<std::uint8_t, ppf::kTrailerMarkerFromEnd> tail{};
    const std::int64_t take = std::min<std::int64_t>(length, static_cast<std::int64_t>(tail.size()));
    // Exactly: a file cut short since its length was taken must not pass for a patch shorter than 20 bytes.
    patch.readExactlyAt(length - take, std::span<std::uint8_t>(tail.data(), static_cast<std::size_t>(take)));
    return shapeOf(*version, length, headerBytes,
                   std::span<const std::uint8_t>(tail.data(), static_cast<std::size_t>(take)), quoted(patch.path()));
}

}  // namespace

PatchShape readPatchShape(const File& patch) {
    return readShape(patch, std::nullopt);
}

PatchShape readPatchShape(const File& patch, PpfVersion version) {
    return readShape(patch, version);
}

std::string latin1Text(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const std::uint8_t c : bytes) {
        if (c < 0x80) {
            text.push_back(static_cast<char>(c));
        } else {
            text.push_back(static_cast<char>(0xC0 | (c >> 6)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return text;
}

std::string describePatchPosition(std::int64_t offset) {
    return "position " + std::to_string(offset + 1) + " (byte offset " + std::to_string(offset) + ")";
}

}  // namespace tolvane::engine
