#include "cli/OtherFormats.h"

#include <array>
#include <cstdint>
#include <exception>

#include "cli/BpsCli.h"
#include "cli/IpsCli.h"
#include "cli/UpsCli.h"
#include "cli/VcdiffCli.h"
#include "engine/io/File.h"

namespace tolvane::cli {

namespace {

// PPF is left out: its code tells its versions apart itself, and whatever no row claims goes there.
constexpr std::array kFormats{
    OtherFormat{"IPS", "PATCH", reverseIps, applyIps, infoIps, checkIps, verifyIps},
    OtherFormat{"UPS", "UPS1", reverseUps, applyUps, infoUps, checkUps, verifyUps},
    OtherFormat{"BPS", "BPS1", reverseBps, applyBps, infoBps, checkBps, verifyBps},
    OtherFormat{"VCDIFF", "\xD6\xC3\xC4", reverseVcdiff, applyVcdiff, infoVcdiff, checkVcdiff, verifyVcdiff},
};

}  // namespace

std::span<const OtherFormat> otherFormats() {
    return kFormats;
}

const OtherFormat* otherFormatOf(const std::string& patch) {
    std::array<std::uint8_t, 8> head{};
    std::size_t got = 0;
    try {
        got = engine::File::openForReading(patch).readAt(0, head);
    } catch (const std::exception&) {
        return nullptr;
    }
    const std::string_view start(reinterpret_cast<const char*>(head.data()), got);
    for (const OtherFormat& format : kFormats) {
        if (start.starts_with(format.magic)) {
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
    if (const OtherFormat* format = otherFormatOf(request.patch)) {
        return format->reverse(request);
    }
    return std::nullopt;
}

std::optional<int> routeApply(const ApplyRequest& request) {
    if (const OtherFormat* format = otherFormatOf(request.patch)) {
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
    if (const OtherFormat* format = otherFormatOf(request.patch)) {
        return format->check(request);
    }
    return std::nullopt;
}

std::optional<int> routeVerify(const VerifyRequest& request) {
    if (const OtherFormat* format = otherFormatOf(request.source)) {
        return format->verify(request);
    }
    return std::nullopt;
}

}  // namespace tolvane::cli
