#include "engine/ppf/PatchFormat.h"

#include <cstring>

#include "engine/ppf/PatchLayout.h"

namespace tolvane::engine {

std::string PatchFormat::name() const {
    switch (version) {
        case PpfVersion::Ppf10:
            return "PPF 1.0";
        case PpfVersion::Ppf20:
            return "PPF 2.0";
        case PpfVersion::Ppf30:
            return "PPF 3.0";
    }
    return "PPF";
}

std::string_view PatchFormat::signature() const {
    switch (version) {
        case PpfVersion::Ppf10:
            return ppf10::kSignature;
        case PpfVersion::Ppf20:
            return ppf::kSignature;
        case PpfVersion::Ppf30:
            return ppf30::kSignature;
    }
    return {};
}

PatchFormat formatOf(PpfVersion version, std::span<const std::uint8_t> header) {
    PatchFormat format;
    format.version = version;
    switch (version) {
        case PpfVersion::Ppf10:
            format.headerSize = ppf10::kHeaderSize;
            format.trailer = TrailerForm::None;
            format.namesImageSize = false;
            format.hasCheckBlock = false;
            break;
        case PpfVersion::Ppf20:
            break;
        case PpfVersion::Ppf30: {
            const auto flag = [&](std::int64_t at) {
                return header.size() > static_cast<std::size_t>(at) ? header[static_cast<std::size_t>(at)] : 0;
            };
            // Any value but 0 counts as set, as most appliers read these bytes.
            format.hasCheckBlock = flag(ppf30::kBlockCheckOffset) != 0;
            format.undoData = flag(ppf30::kUndoFlagOffset) != 0;
            format.headerSize = format.hasCheckBlock ? ppf30::kHeaderSizeWithBlock : ppf30::kHeaderSize;
            format.offsetWidth = 8;
            format.trailer = TrailerForm::Length16;
            format.namesImageSize = false;
            format.checkBlockImageOffset =
                flag(ppf30::kImageTypeOffset) == 0 ? ppf30::kBinBlockImageOffset : ppf30::kGiBlockImageOffset;
            break;
        }
    }
    return format;
}

std::optional<PpfVersion> versionFromSignature(std::span<const std::uint8_t> firstBytes) {
    const auto is = [&](std::string_view signature) {
        return firstBytes.size() >= signature.size() &&
               std::memcmp(firstBytes.data(), signature.data(), signature.size()) == 0;
    };
    if (is(ppf::kSignature)) {
        return PpfVersion::Ppf20;
    }
    if (is(ppf30::kSignature)) {
        return PpfVersion::Ppf30;
    }
    if (is(ppf10::kSignature)) {
        return PpfVersion::Ppf10;
    }
    return std::nullopt;
}

}  // namespace tolvane::engine
