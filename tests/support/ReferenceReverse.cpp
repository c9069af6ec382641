/*
 * Turns a PPF patch into its undo patch: the same layout, with each record's data replaced by what
 * the image held there before patching. referenceReverseAny picks the routine by signature; both
 * routines find where the records end, mark the description, then walk the records to that exact
 * point. Where the header carries a check block, it is updated to the patched image's content,
 * since the undo patch is applied to that. A malformed patch gives nullopt rather than a partial
 * result.
 */
#include "support/ReferenceReverse.h"

#include <algorithm>
#include <string>

namespace tolvane::testing {

namespace {

// Assembled unsigned and then narrowed, so the top bit becomes the sign: FF FF FF FF gives -1,
// which is refused as the offset of a non-empty record.
std::int64_t int32At(const Bytes& bytes, std::int64_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        v |= static_cast<std::uint32_t>(bytes[static_cast<std::size_t>(at + i)]) << (8 * i);
    }
    return static_cast<std::int32_t>(v);
}

std::uint32_t uint32At(const Bytes& bytes, std::int64_t at) {
    return static_cast<std::uint32_t>(int32At(bytes, at));
}

std::int64_t int64At(const Bytes& bytes, std::int64_t at) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        v |= static_cast<std::uint64_t>(bytes[static_cast<std::size_t>(at + i)]) << (8 * i);
    }
    return static_cast<std::int64_t>(v);
}

std::function<std::uint8_t(std::int64_t)> byteOf(const Bytes& image) {
    // Holds the image by reference, so the image must outlive the function. Reads past the end
    // give 0; negative offsets are ruled out by the callers.
    return [&image](std::int64_t offset) {
        return offset < static_cast<std::int64_t>(image.size()) ? image[static_cast<std::size_t>(offset)]
                                                                : std::uint8_t{0};
    };
}

std::optional<Bytes> reversePpf10Or30(const Bytes& patch, const std::function<std::uint8_t(std::int64_t)>& imageByte,
                                      bool ppf30) {
    const auto fileLength = static_cast<std::int64_t>(patch.size());
    if (fileLength < (ppf30 ? 60 : 56)) {
        return std::nullopt;
    }
    const bool block = ppf30 && patch[57] != 0;
    const bool undo = ppf30 && patch[58] != 0;
    const std::int64_t headerSize = ppf30 ? (block ? 1084 : 60) : 56;
    const std::int64_t width = ppf30 ? 8 : 4;
    const std::int64_t blockImageOffset = ppf30 && patch[56] != 0 ? 0x80A0 : 0x9320;
    if (fileLength < headerSize) {
        return std::nullopt;
    }
    std::int64_t areaEnd = fileLength;
    const std::string endMarker = "@END_FILE_ID.DIZ";
    if (ppf30 && std::equal(endMarker.begin(), endMarker.end(), patch.end() - 18)) {
        // A trailing text takes its own length plus 36 bytes: 18 for the opening marker, 16 for
        // the closing one and 2 for the length. A text of 100 bytes ends the records 136 bytes
        // before the end of the file.
        areaEnd = fileLength - 36 - (patch[fileLength - 2] | (patch[fileLength - 1] << 8));
        if (areaEnd < headerSize) {
            return std::nullopt;
        }
    }
    if (areaEnd == headerSize) {
        return std::nullopt;
    }
    Bytes out = patch;
    for (std::int64_t i = 0; i < 6; ++i) {
        out[49 + i] = static_cast<std::uint8_t>("*UNDO*"[i]);
    }
    // The inequality is enough as the end test: a record that would cross areaEnd is refused, so
    // at cannot step over it.
    for (std::int64_t at = headerSize; at != areaEnd;) {
        if (at + width + 1 > areaEnd) {
            return std::nullopt;
        }
        const std::int64_t target = ppf30 ? int64At(patch, at) : int32At(patch, at);
        const std::int64_t length = patch[at + width];
        const std::int64_t data = at + width + 1;
        const std::int64_t size = width + 1 + (undo ? 2 * length : length);
        if (at + size > areaEnd || (length > 0 && (target < 0 || target > INT64_MAX - length))) {
            return std::nullopt;
        }
        for (std::int64_t i = 0; i < length; ++i) {
            // Reading the old data from patch, not out, matters because out is already being
            // overwritten.
            out[data + i] = imageByte(target + i);
            if (undo) {
                out[data + length + i] = patch[data + i];
            }
            if (block && target + i >= blockImageOffset && target + i < blockImageOffset + 1024) {
                // Offset 0x9400 with the block at 0x9320 lands at 60 + 224 = 284. If records
                // overlap, the later one's byte stays, as it does in the patched image.
                out[60 + target + i - blockImageOffset] = patch[data + i];
            }
        }
        at += size;
    }
    return out;
}

}  // namespace

std::optional<Bytes> referenceReverseAny(const Bytes& patch,
                                         const std::function<std::uint8_t(std::int64_t)>& imageByte) {
    const std::string signature = patch.size() >= 5 ? std::string(patch.begin(), patch.begin() + 5) : "";
    if (signature == "PPF20") {
        return referenceReverse(patch, imageByte);
    }
    if (signature == "PPF10" || signature == "PPF30") {
        return reversePpf10Or30(patch, imageByte, signature == "PPF30");
    }
    return std::nullopt;
}

std::optional<Bytes> referenceReverseAny(const Bytes& patch, const Bytes& image) {
    return referenceReverseAny(patch, byteOf(image));
}

std::optional<Bytes> referenceReverse(const Bytes& patch, const std::function<std::uint8_t(std::int64_t)>& imageByte) {
    const auto fileLength = static_cast<std::int64_t>(patch.size());
    if (fileLength < 20) {
        return std::nullopt;
    }
    std::int64_t areaEnd = fileLength;
    if (patch[fileLength - 20] == 0x40 && patch[fileLength - 19] == 0x45) {
        const std::int64_t textLength = int32At(patch, fileLength - 4);
        if (textLength < 0) {
            return std::nullopt;
        }
        // Here the text's length takes four bytes, so the fixed part is 38.
        areaEnd = fileLength - 38 - textLength;
    }
    if (areaEnd <= 1084) {
        return std::nullopt;
    }

    Bytes out = patch;
    for (std::int64_t i = 0; i < 6; ++i) {
        out[49 + i] = static_cast<std::uint8_t>("*UNDO*"[i]);
    }
    std::int64_t highestEnd = 0;
    for (std::int64_t at = 1084; at != areaEnd;) {
        if (at + 5 > areaEnd) {
            return std::nullopt;
        }
        const std::int64_t target = int32At(patch, at);
        const std::int64_t length = patch[at + 4];
        if (at + 5 + length > areaEnd || (length > 0 && target < 0)) {
            return std::nullopt;
        }
        for (std::int64_t i = 0; i < length; ++i) {
            out[at + 5 + i] = imageByte(target + i);
            // The check block holds image bytes 0x9320..0x971F; the patched image has this record's data there.
            if (target + i >= 0x9320 && target + i < 0x9720) {
                out[60 + target + i - 0x9320] = patch[at + 5 + i];
            }
        }
        if (length > 0) {
            highestEnd = std::max(highestEnd, target + length);
        }
        at += 5 + length;
    }
    // The patched image may be longer than the size stored at 56. With 0x10000 stored and 16 bytes
    // written at 0x10000, the field becomes 0x10010; a smaller end leaves it alone.
    if (highestEnd > uint32At(patch, 56)) {
        for (int i = 0; i < 4; ++i) {
            out[56 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(highestEnd) >> (8 * i));
        }
    }
    return out;
}

std::optional<Bytes> referenceReverse(const Bytes& patch, const Bytes& image) {
    return referenceReverse(patch, byteOf(image));
}

}  // namespace tolvane::testing
