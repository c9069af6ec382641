#include "support/ReferenceReverse.h"

#include <algorithm>

namespace tolvane::testing {

namespace {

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

}  // namespace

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
    if (highestEnd > uint32At(patch, 56)) {
        for (int i = 0; i < 4; ++i) {
            out[56 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(highestEnd) >> (8 * i));
        }
    }
    return out;
}

std::optional<Bytes> referenceReverse(const Bytes& patch, const Bytes& image) {
    return referenceReverse(patch, [&image](std::int64_t offset) {
        return offset < static_cast<std::int64_t>(image.size()) ? image[static_cast<std::size_t>(offset)]
                                                                : std::uint8_t{0};
    });
}

}  // namespace tolvane::testing
