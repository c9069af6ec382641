/*
 * Turns a PPF version and its header bytes into the layout by which the records are read. The
 * version is first told from the magic by ppfVersionOf; formatOf then copies that version's entry
 * from kVersions and, where the entry has flags, lets the header bytes override it. The trailer
 * layouts are kept apart, looked up by form.
 */
#include "engine/ppf/PatchFormat.h"

#include <algorithm>
#include <stdexcept>

namespace tolvane::engine {

namespace {

// 20 is the 16-byte end marker plus the 4 length bytes, so "@E" is matched where that marker
// starts.
constexpr TrailerLayout kLength32{"@E", 20, 4, true, true};
constexpr TrailerLayout kLength16{kTrailerEnd, 18, 2, false, false};

}  // namespace

// 18 + 16 + 4 = 38 bytes for Length32, 18 + 16 + 2 = 36 for Length16.
std::int64_t TrailerLayout::fixedSize() const {
    return static_cast<std::int64_t>(kTrailerBegin.size() + kTrailerEnd.size()) + lengthSize;
}

const TrailerLayout* trailerLayout(TrailerForm form) {
    switch (form) {
        case TrailerForm::None:
            return nullptr;
        case TrailerForm::Length32:
            return &kLength32;
        case TrailerForm::Length16:
            return &kLength16;
    }
    return nullptr;
}

const VersionConstants& constantsOf(PpfVersion version) {
    const auto* entry = std::find_if(std::begin(kVersions), std::end(kVersions),
                                     [version](const VersionConstants& c) { return c.version == version; });
    if (entry == std::end(kVersions)) {
        // No version is assumed: a format that names none was never read from a patch.
        throw std::invalid_argument("no PPF version " + std::to_string(static_cast<int>(version)));
    }
    return *entry;
}

std::string versionName(PpfVersion version) {
    return std::string(constantsOf(version).name);
}

std::optional<PpfVersion> ppfVersionOf(std::span<const std::uint8_t> firstBytes) {
    for (const VersionConstants& c : kVersions) {
        // The size test comes first because std::equal reads as many bytes as the magic has; input
        // that is too short matches no version.
        if (firstBytes.size() >= c.magic.size() &&
            std::equal(c.magic.begin(), c.magic.end(), firstBytes.begin(),
                       [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
            return c.version;
        }
    }
    return std::nullopt;
}

PpfPatchFormat formatOf(PpfVersion version, std::span<const std::uint8_t> header) {
    const VersionConstants& c = constantsOf(version);
    PpfPatchFormat format;
    format.version = version;
    format.headerSize = c.headerSize;
    format.offsetWidth = c.offsetWidth;
    format.trailer = c.trailer;
    format.namesImageSize = c.namesImageSize;
    format.hasCheckBlock = c.checkBlock;
    format.checkBlockImageOffset = c.checkBlockImageOffset;
    if (c.flags) {
        const auto flag = [&](std::int64_t at) {
            return header.size() > static_cast<std::size_t>(at) ? header[static_cast<std::size_t>(at)] : 0;
        };
        // Any value but 0 counts as set, as most appliers read these bytes.
        format.hasCheckBlock = flag(ppf30::kBlockCheckOffset) != 0;
        format.undoData = flag(ppf30::kUndoFlagOffset) != 0;
        // The records then start at 60 + 1024 = 1084 instead of 60.
        if (format.hasCheckBlock) {
            format.headerSize = ppf::kCheckBlockOffset + ppf::kCheckBlockSize;
        }
        // The offset is set whether or not there is a check block, so it means something only
        // together with hasCheckBlock.
        if (flag(ppf30::kImageTypeOffset) != 0) {
            format.checkBlockImageOffset = ppf30::kGiBlockImageOffset;
        }
    }
    return format;
}

}  // namespace tolvane::engine
