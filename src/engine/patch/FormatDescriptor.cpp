/*
 * Tells a patch's format from its first bytes. readPatchStart reads as many bytes as the longest
 * magic needs, so that matchMagic can test every candidate against one buffer.
 */
#include "engine/patch/FormatDescriptor.h"

#include <algorithm>
#include <cstring>

#include "engine/io/File.h"

namespace tolvane::engine {

std::optional<MagicMatch> matchMagic(std::span<const FormatDescriptor* const> formats,
                                     std::span<const std::uint8_t> firstBytes) {
    std::optional<MagicMatch> best;
    for (const FormatDescriptor* format : formats) {
        for (const std::string_view magic : format->magics) {
            // The size test comes first so that a short file is not compared past its end. Two
            // formats with the same magic would leave the earlier one chosen, since only a longer
            // magic replaces a match.
            if (firstBytes.size() >= magic.size() && std::memcmp(firstBytes.data(), magic.data(), magic.size()) == 0 &&
                (!best || magic.size() > best->magic.size())) {
                best = MagicMatch{format, magic};
            }
        }
    }
    return best;
}

std::size_t longestMagic(std::span<const FormatDescriptor* const> formats) {
    std::size_t longest = 0;
    for (const FormatDescriptor* format : formats) {
        for (const std::string_view magic : format->magics) {
            longest = std::max(longest, magic.size());
        }
    }
    return longest;
}

PatchStart readPatchStart(const File& patch, std::span<const FormatDescriptor* const> formats) {
    PatchStart start;
    start.bytes.resize(longestMagic(formats));
    // Cut to the count actually read, so zero filler is not matched as file content.
    start.bytes.resize(patch.readAt(0, start.bytes));
    start.match = matchMagic(formats, start.bytes);
    return start;
}

}  // namespace tolvane::engine
