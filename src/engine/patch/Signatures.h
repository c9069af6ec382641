#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tolvane::engine {

class File;

// Every kind of patch Tolvane tells by its first bytes.
enum class PatchKind { Ppf10, Ppf20, Ppf30, Ips, Ups, Bps, Vcdiff };

struct Signature {
    std::string_view magic;  // the bytes a patch of this kind begins with
    PatchKind kind;
};

// One entry per kind. No magic is the start of another, so the order does not matter.
inline constexpr std::array kSignatures = {
    Signature{"PPF10", PatchKind::Ppf10},
    Signature{"PPF20", PatchKind::Ppf20},
    Signature{"PPF30", PatchKind::Ppf30},
    Signature{"PATCH", PatchKind::Ips},
    Signature{"UPS1", PatchKind::Ups},
    Signature{"BPS1", PatchKind::Bps},
    Signature{std::string_view("\xD6\xC3\xC4\x00", 4), PatchKind::Vcdiff},
};

inline constexpr std::size_t kLongestSignature = [] {
    std::size_t longest = 0;
    for (const Signature& signature : kSignatures) {
        longest = std::max(longest, signature.magic.size());
    }
    return longest;
}();

// The kind whose magic `firstBytes` begin with, if any.
std::optional<PatchKind> patchKindOf(std::span<const std::uint8_t> firstBytes);

// The magic of a kind, as its entry in kSignatures has it.
std::string_view magicOf(PatchKind kind);

// A patch's first bytes, as many as the longest magic (fewer when the file is shorter), and the kind they name.
struct PatchStart {
    std::vector<std::uint8_t> bytes;
    std::optional<PatchKind> kind;
};

// Reads the first bytes of an open patch and tells its kind.
PatchStart readPatchStart(const File& patch);

}  // namespace tolvane::engine
