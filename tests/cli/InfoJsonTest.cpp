// info --json gives every format of the registry the same top level: the format's name as the registry has it,
// the patch file's length, the format's own members under "fields" and the warnings as an array.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "engine/formats/Formats.h"
#include "support/ReferencePatches.h"
#include "support/RunProgram.h"
#include "support/TestFiles.h"

namespace tolvane::cli {
namespace {

using testing::Bytes;

// Copies by the string's own length, so zero bytes inside it are kept.
Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// A small valid patch of each format.
std::map<std::string, Bytes> patchOfEachFormat() {
    // The one changed byte, at offset 3 from 0x11 to 0x22, is what the PPF, IPS and UPS patches
    // describe.
    const Bytes source(64, 0x11);
    Bytes target = source;
    target[3] = 0x22;
    // The length 6 is spelled out because a plain literal would end at its zero byte. With the 50
    // description bytes the header is 56 bytes long.
    Bytes ppf = bytesOf(std::string("PPF10\x00", 6) + std::string(50, 'd'));
    // One record: the offset 3 in four little-endian bytes, the count 1, then the data byte, which
    // brings the patch to 62 bytes.
    ppf.insert(ppf.end(), {0x03, 0x00, 0x00, 0x00, 0x01, 0x22});
    // The keys must match the registry's names exactly, as both tests look patches up by them. The
    // BPS patch copies its source unchanged, and the VCDIFF one is a bare header with no windows.
    return {
        {"PPF", ppf},
        {"IPS", testing::IpsBuilder().record(3, {0x22}).build()},
        {"UPS", testing::makeUps(source, target)},
        {"BPS", testing::BpsBuilder(source).sourceRead(64).build()},
        {"VCDIFF", bytesOf(std::string("\xD6\xC3\xC4\x00\x00", 5))},
    };
}

TEST(InfoJson, BeginsWithTheFormatAndTheFileLengthForEveryFormat) {
    const std::map<std::string, Bytes> patches = patchOfEachFormat();
    testing::TempDir dir;
    // Walks the registry, not the map, so a format added there without a patch here fails the
    // test.
    for (const engine::FormatDescriptor* format : engine::patchFormats()) {
        const std::string name(format->name);
        const auto patch = patches.find(name);
        ASSERT_NE(patch, patches.end()) << "no patch of " << name << " to describe";
        testing::writeBytes(dir / "p", patch->second);
        const auto result =
            testing::runProgram(testing::binDir() / "tolvane-cli", {"info", "--json", (dir / "p").string()});
        EXPECT_EQ(result.exitCode, 0) << name << ": " << result.err;
        // Searching backwards from position 0 can match only at the very start, so this also pins
        // the member's place and indentation.
        EXPECT_EQ(result.out.rfind("{\n  \"format\": \"" + name + "\",\n", 0), 0U) << result.out;
        // The newline and two spaces admit only a top-level member, and the comma keeps 62 from
        // matching 620.
        EXPECT_NE(result.out.find("\n  \"fileLength\": " + std::to_string(patch->second.size()) + ",\n"),
                  std::string::npos)
            << result.out;
    }
}

// A format whose fields leave out a common member, or add one of their own at the top, fails here.
TEST(InfoJson, EveryFormatHasTheSameTopLevelKeys) {
    const std::map<std::string, Bytes> patches = patchOfEachFormat();
    const std::set<std::string> expected{"format", "fileLength", "fields", "warnings"};
    testing::TempDir dir;
    for (const engine::FormatDescriptor* format : engine::patchFormats()) {
        const std::string name(format->name);
        SCOPED_TRACE(name);
        const auto patch = patches.find(name);
        ASSERT_NE(patch, patches.end()) << "no patch of " << name << " to describe";
        testing::writeBytes(dir / "p", patch->second);
        const auto result =
            testing::runProgram(testing::binDir() / "tolvane-cli", {"info", "--json", (dir / "p").string()});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // With exceptions off, malformed output gives a discarded value, which the next check
        // reports along with the text.
        const nlohmann::json out = nlohmann::json::parse(result.out, nullptr, false);
        ASSERT_TRUE(out.is_object()) << result.out;
        std::set<std::string> keys;
        for (const auto& [key, value] : out.items()) {
            keys.insert(key);
        }
        // Sets compare names only, so a missing or an extra key fails here but the order does not
        // matter.
        EXPECT_EQ(keys, expected) << result.out;
        EXPECT_EQ(out.value("format", ""), name);
        // The fallback -1 can equal no size, so a missing member fails the comparison.
        EXPECT_EQ(out.value("fileLength", std::int64_t{-1}), static_cast<std::int64_t>(patch->second.size()));
        // Indexing a missing key adds a null, which fails this check.
        ASSERT_TRUE(out["fields"].is_object()) << result.out;
        EXPECT_FALSE(out["fields"].empty()) << result.out;
        EXPECT_TRUE(out["warnings"].is_array()) << result.out;
    }
}

}  // namespace
}  // namespace tolvane::cli
