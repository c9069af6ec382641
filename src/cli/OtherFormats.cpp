/*
 * Sends each command to the functions of the patch's format, chosen by the patch's first bytes
 * from one constant table. The route functions look up the row, have the image checked where the
 * command takes one, and return the exit status of the row's function. An empty result tells the
 * caller to run the PPF code.
 */
#include "cli/OtherFormats.h"

#include <array>
#include <exception>

#include "cli/BpsCli.h"
#include "cli/IpsCli.h"
#include "cli/UpsCli.h"
#include "cli/VcdiffCli.h"
#include "engine/image/Images.h"
#include "engine/io/File.h"
#include "engine/patch/Signatures.h"

namespace tolvane::cli {

namespace {

// PPF is left out: its code tells its versions apart itself, and whatever no row claims goes there.
constexpr std::array kFormats{
    OtherFormat{"IPS", engine::PatchKind::Ips, reverseIps, applyIps, infoIps, checkIps, verifyIps},
    OtherFormat{"UPS", engine::PatchKind::Ups, reverseUps, applyUps, infoUps, checkUps, verifyUps},
    OtherFormat{"BPS", engine::PatchKind::Bps, reverseBps, applyBps, infoBps, checkBps, verifyBps},
    OtherFormat{"VCDIFF", engine::PatchKind::Vcdiff, reverseVcdiff, applyVcdiff, infoVcdiff, checkVcdiff, verifyVcdiff},
};

// No row stands for PPF here. It alone passes true, as it alone reads the disc a CUE sheet's files
// make.
void refuseMisreadImage(const std::string& image, const OtherFormat* format) {
    engine::image::refuseMisreadImage(
        image, format != nullptr ? engine::image::ImageUse{format->name, false} : engine::image::ImageUse{"PPF", true});
}

}  // namespace

std::span<const OtherFormat> otherFormats() {
    return kFormats;
}

const OtherFormat* otherFormatOf(const std::string& patch) {
    std::optional<engine::PatchKind> kind;
    try {
        kind = engine::readPatchStart(engine::File::openForReading(patch)).kind;
    } catch (const std::exception&) {
        return nullptr;
    }
    for (const OtherFormat& format : kFormats) {
        // An empty kind equals no row's, so an unknown patch, like one whose kind has no row,
        // falls through to nullptr.
        if (kind == format.kind) {
            return &format;
        }
    }
    return nullptr;
}

bool isVcdiff(const std::string& patch) {
    // Goes by the row's name, so the text here and in the table must stay the same.
    const OtherFormat* format = otherFormatOf(patch);
    return format != nullptr && format->name == "VCDIFF";
}

std::optional<int> routeReverse(const ReverseRequest& request) {
    const OtherFormat* format = otherFormatOf(request.patch);
    // The check runs before the row's function can write anything, and also without a row, so that
    // PPF's images are checked before the PPF code starts.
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
    // The request has no image, so there is nothing to refuse.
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
    // The source patch alone decides the format; the reverse patch is not looked at here but goes
    // along in the request.
    const OtherFormat* format = otherFormatOf(request.source);
    refuseMisreadImage(request.image, format);
    if (format != nullptr) {
        return format->verify(request);
    }
    return std::nullopt;
}

}  // namespace tolvane::cli
