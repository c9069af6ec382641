// Magics matched against a patch's first bytes: the longest magic winning where one is the start of another,
// whatever the order the formats are listed in.

#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "engine/patch/FormatDescriptor.h"
#include "support/TestFiles.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Two formats whose magics start alike, listed either way round: the bytes go to the longest magic they hold.
TEST(Magics, ThatStartAnotherAreToldApartByTheLongestMatch) {
    constexpr std::string_view kShortMagics[] = {"APS1"};
    constexpr std::string_view kLongMagics[] = {"APS10"};
    const FormatDescriptor shortFormat{"SHORT", {}, "", kShortMagics, {}, {}};
    const FormatDescriptor longFormat{"LONG", {}, "", kLongMagics, {}, {}};
    const std::array<const FormatDescriptor*, 2> orders[] = {{&shortFormat, &longFormat}, {&longFormat, &shortFormat}};
    for (const auto& formats : orders) {
        EXPECT_EQ(matchMagic(formats, bytesOf("APS10\x01"))->format, &longFormat);
        EXPECT_EQ(matchMagic(formats, bytesOf("APS10"))->magic, "APS10");
        EXPECT_EQ(matchMagic(formats, bytesOf("APS11"))->format, &shortFormat);
        EXPECT_EQ(matchMagic(formats, bytesOf("APS1"))->format, &shortFormat);
        EXPECT_FALSE(matchMagic(formats, bytesOf("APS")));
        EXPECT_EQ(longestMagic(formats), 5U);
    }
}

}  // namespace
}  // namespace tolvane::engine
