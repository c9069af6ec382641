#include "cli/OtherFormats.h"

#include <array>
#include <exception>

#include "cli/BpsCli.h"
#include "cli/IpsCli.h"
#include "cli/UpsCli.h"
#include "cli/VcdiffCli.h"
#include "engine/chd/OpenImage.h"
#include "engine/formats/Formats.h"
#include "engine/io/File.h"

namespace tolvane::cli {

namespace {

// PPF is left out: its code tells its versions apart itself, and whatever no row claims goes there.
constexpr std::array kFormats{
    OtherFormat{"IPS", reverseIps, applyIps, infoIps, checkIps, verifyIps},
    OtherFormat{"UPS", reverseUps, applyUps, infoUps, checkUps, verifyUps},
    OtherFormat{"BPS", reverseBps, applyBps, infoBps, checkBps, verifyBps},
    OtherFormat{"VCDIFF", reverseVcdiff, applyVcdiff, infoVcdiff, checkVcdiff, verifyVcdiff},
};

void refuseMisreadImage(const std::string& image, const OtherFormat* format) {
    engine::chd::refuseMisreadImage(
        image, format != nullptr ? engine::chd::ImageUse{format->name, false} : engine::chd::ImageUse{"PPF", true});
}

}  // namespace

std::span<const OtherFormat> otherFormats() {
    return kFormats;
}

const OtherFormat* otherFormatOf(const std::string& patch) {
    std::optional<engine::MagicMatch> match;
    try {
        match = engine::readPatchStart(engine::File::openForReading(patch)).match;
    } catch (const std::exception&) {
        return nullptr;
    }
    for (const OtherFormat& format : kFormats) {
        if (match && match->format->name == format.name) {
            return &format;
        }
    }
    return nullptr;
}

bool isVcdiff(const std::string& patch) {
    const OtherFormat* format = otherFormatOf(patch);
    return format != nullptr && format->name == "VCDIFF";
}

std::optional<int> routeReverse(const ReverseRequest& request) {
    const OtherFormat* format = otherFormatOf(request.patch);
    refuseMisreadImage(request.image, format);
    if (format != nullptr) {
        return format->reverse(request);
    }
    return std::nullopt;
}

std::optional<int> routeApply(const ApplyRequest& request) {
    const OtherFormat* format = otherFormatOf(request.patch);
    refuseMisreadImage(request.image, format);
    if (format != nullptr) {
        return format->apply(request);
    }
    return std::nullopt;
}

std::optional<int> routeInfo(const InfoRequest& request) {
    if (const OtherFormat* format = otherFormatOf(request.patch)) {
        return format->info(request);
    }
    return std::nullopt;
}

std::optional<int> routeCheck(const CheckRequest& request) {
    const OtherFormat* format = otherFormatOf(request.patch);
    refuseMisreadImage(request.image, format);
    if (format != nullptr) {
        return format->check(request);
    }
    return std::nullopt;
}

std::optional<int> routeVerify(const VerifyRequest& request) {
    const OtherFormat* format = otherFormatOf(request.source);
    refuseMisreadImage(request.image, format);
    if (format != nullptr) {
        return format->verify(request);
    }
    return std::nullopt;
}

}  // namespace tolvane::cli
