#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tolvane::engine {

class File;

// What a format's patches can do besides being reversed, applied, described, checked and verified.
struct FormatAbilities {
    bool undoData = false;   // a patch can carry the bytes it overwrites, which apply --undo writes back
    bool addUndo = false;    // add-undo writes patches of this format, with undo data
    bool sectorFix = false;  // records that write back a sector's EDC/ECC can follow a patch's own (--with-edc)
};

// A patch format as its room describes it. Each room owns its magics: nothing else spells them.
struct FormatDescriptor {
    std::string_view name;                       // as messages name it: "BPS"
    std::span<const std::string_view> versions;  // what help texts list after the name: "1.0", ...; or none
    std::string_view knownAs;                    // what help texts add in brackets: "xdelta3"; or nothing
    std::span<const std::string_view> magics;    // each of its patches begins with one of these
    std::span<const std::string_view> endings;   // the file name endings its patches go by, lower case, no dot
    FormatAbilities can;
};

// A magic and the format that owns it.
struct MagicMatch {
    const FormatDescriptor* format = nullptr;
    std::string_view magic;
};

// The format among `formats` whose magic `firstBytes` begin with. Where one magic is the start of another, the
// longest that the bytes hold wins, so the order of `formats` never matters.
std::optional<MagicMatch> matchMagic(std::span<const FormatDescriptor* const> formats,
                                     std::span<const std::uint8_t> firstBytes);

// The length of the longest magic among `formats`.
std::size_t longestMagic(std::span<const FormatDescriptor* const> formats);

// A patch's first bytes, as many as the longest magic (fewer when the file is shorter), and the format they name.
struct PatchStart {
    std::vector<std::uint8_t> bytes;
    std::optional<MagicMatch> match;
};

// Reads the first bytes of an open patch and tells its format among `formats`.
PatchStart readPatchStart(const File& patch, std::span<const FormatDescriptor* const> formats);

}  // namespace tolvane::engine
