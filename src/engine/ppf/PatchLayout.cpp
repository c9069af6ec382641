#include "engine/ppf/PatchLayout.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/patch/Results.h"

namespace tolvane::engine {

namespace {

std::string shorterThanTheHeader(const PpfPatchFormat& format, std::int64_t fileLength) {
    // PPF 2.0, the version the window takes, says it as it always has.
    const std::string header = format.version == PpfVersion::Ppf20
                                   ? std::to_string(format.headerSize) + "-byte header."
                                   : format.name() + " header of " + std::to_string(format.headerSize) + " bytes.";
    return "it is only " + std::to_string(fileLength) + " bytes long, shorter than the " + header;
}

PatchDamaged shorterThanTheHeaderError(const std::string& prefix, const PpfPatchFormat& format,
                                       std::int64_t fileLength) {
    return {prefix + shorterThanTheHeader(format, fileLength),
            {.kind = PatchFinding::Kind::ShorterThanHeader,
             .size = fileLength,
             .needed = format.headerSize,
             .version = format.name()}};
}

// L as the trailer's last bytes hold it.
std::int64_t trailerLength(const TrailerLayout& trailer, const std::uint8_t* end) {
    if (trailer.lengthSize == 4) {
        if (trailer.lengthSigned) {
            return readInt32Le(end - 4);
        }
        return readUint32Le(end - 4);
    }
    // The two-byte form, low byte first: 2C 01 gives 44 + 256 = 300.
    return end[-2] | (end[-1] << 8);
}

}  // namespace

PatchShape shapeOf(const PpfPatchFormat& format, std::int64_t fileLength, std::span<const std::uint8_t> tail,
                   const std::string& name) {
    const std::string prefix = "The patch " + name + " is damaged: ";
    const TrailerLayout* trailer = trailerLayout(format.trailer);
    const bool tailFirst = trailer != nullptr && trailer->beforeHeaderLength;
    if (tailFirst &&
        (fileLength < trailer->markerFromEnd || tail.size() < static_cast<std::size_t>(trailer->markerFromEnd))) {
        throw PatchDamaged(prefix + "it is only " + std::to_string(fileLength) + " bytes long; a " + format.name() +
                               " patch has a " + std::to_string(format.headerSize) +
                               "-byte header followed by records.",
                           {.kind = PatchFinding::Kind::NoRoomForRecords,
                            .size = fileLength,
                            .needed = format.headerSize,
                            .version = format.name()});
    }
    if (!tailFirst && fileLength < format.headerSize) {
        throw shorterThanTheHeaderError(prefix, format, fileLength);
    }
    PatchShape shape;
    shape.format = format;
    shape.fileLength = fileLength;
    shape.recordAreaEnd = fileLength;
    const std::uint8_t* end = tail.data() + tail.size();
    if (trailer != nullptr && tail.size() >= static_cast<std::size_t>(trailer->markerFromEnd) &&
        std::memcmp(end - trailer->markerFromEnd, trailer->marker.data(), trailer->marker.size()) == 0) {
        const std::int64_t length = trailerLength(*trailer, end);
        if (length < 0) {
            throw PatchDamaged(
                prefix + "its trailing description block gives a negative length (" + std::to_string(length) + ").",
                {.kind = PatchFinding::Kind::NegativeTextLength, .value = length});
        }
        shape.hasTrailer = true;
        shape.trailerTextLength = length;
        shape.recordAreaEnd = fileLength - trailer->fixedSize() - length;
        if (shape.recordAreaEnd < format.headerSize) {
            // Even L = 0 does not fit when the file has no room for the block's own bytes.
            throw PatchDamaged(prefix + "its trailing description block (" + std::to_string(trailer->fixedSize()) +
                                   " bytes with " + std::to_string(length) +
                                   " bytes of text) is more than the file holds after its header.",
                               {.kind = PatchFinding::Kind::TextPastHeader,
                                .needed = trailer->fixedSize(),
                                .value = length,
                                .version = format.name()});
        }
    } else if (fileLength < format.headerSize) {
        throw shorterThanTheHeaderError(prefix, format, fileLength);
    }
    if (shape.recordAreaEnd == format.headerSize) {
        throw PatchDamaged(prefix + "it holds no records.", {.kind = PatchFinding::Kind::NoRecords});
    }
    return shape;
}

std::string notAPatchMessage(const File& patch, std::span<const std::uint8_t> firstBytes) {
    // first() must not ask for more than the span holds, so a file under five bytes is quoted
    // whole.
    return quoted(patch.path()) + " is not a PPF patch: it begins with \"" +
           latin1Text(firstBytes.first(std::min<std::size_t>(firstBytes.size(), 5))) +
           "\", not \"PPF10\", \"PPF20\" or \"PPF30\".";
}

namespace {

// Up to the longest header, exactly what the file's length promises: a file cut short since must not pass for a
// short patch.
std::vector<std::uint8_t> readHeaderBytes(const File& patch, std::int64_t length) {
    std::vector<std::uint8_t> header(static_cast<std::size_t>(std::min<std::int64_t>(length, ppf::kHeaderSize)));
    patch.readExactlyAt(0, header);
    return header;
}

}  // namespace

PpfHeader readHeaderAs(const File& patch, PpfVersion version) {
    const std::int64_t length = patch.size();
    std::vector<std::uint8_t> header = readHeaderBytes(patch, length);
    const PpfPatchFormat format = formatOf(version, header);
    if (length < format.headerSize) {
        throw shorterThanTheHeaderError("The patch " + quoted(patch.path()) + " is damaged: ", format, length);
    }
    header.resize(static_cast<std::size_t>(format.headerSize));
    return PpfHeader(format, std::move(header));
}

PpfPatch readPatch(const File& patch, std::optional<PpfVersion> readAs) {
    const std::int64_t length = patch.size();
    std::vector<std::uint8_t> header = readHeaderBytes(patch, length);
    if (!readAs) {
        readAs = ppfVersionOf(header);
        if (!readAs) {
            throw EngineError(notAPatchMessage(patch, header));
        }
    }
    const PpfPatchFormat format = formatOf(*readAs, header);
    std::array<std::uint8_t, kTailSize> tail{};
    const auto take = static_cast<std::size_t>(std::min<std::int64_t>(length, kTailSize));
    patch.readExactlyAt(length - static_cast<std::int64_t>(take), std::span(tail.data(), take));
    PatchShape shape = shapeOf(format, length, std::span<const std::uint8_t>(tail.data(), take), quoted(patch.path()));
    // The shape leaves room for the whole header.
    header.resize(static_cast<std::size_t>(format.headerSize));
    return PpfPatch{PpfHeader(format, std::move(header)), shape};
}

}  // namespace tolvane::engine
