/*
 * Tells a patch's kind from its first bytes: readPatchStart reads them from the file and
 * patchKindOf compares them with the kSignatures table, which magicOf searches the other way, by
 * kind.
 */
#include "engine/patch/Signatures.h"

#include <algorithm>
#include <cstring>

#include "engine/io/File.h"

namespace tolvane::engine {

std::optional<PatchKind> patchKindOf(std::span<const std::uint8_t> firstBytes) {
    for (const Signature& signature : kSignatures) {
        // The size test keeps memcmp within the bytes given; a shorter input just fails to match.
        if (firstBytes.size() >= signature.magic.size() &&
            std::memcmp(firstBytes.data(), signature.magic.data(), signature.magic.size()) == 0) {
            return signature.kind;
        }
    }
    return std::nullopt;
}

std::string_view magicOf(PatchKind kind) {
    const auto* entry = std::find_if(kSignatures.begin(), kSignatures.end(),
                                     [kind](const Signature& signature) { return signature.kind == kind; });
    return entry != kSignatures.end() ? entry->magic : std::string_view();
}

PatchStart readPatchStart(const File& patch) {
    PatchStart start;
    start.bytes.resize(kLongestSignature);
    // Cuts the buffer to the count read, so a 3-byte file leaves 3 bytes and no kind.
    start.bytes.resize(patch.readAt(0, start.bytes));
    start.kind = patchKindOf(start.bytes);
    return start;
}

}  // namespace tolvane::engine
