// info --json gives every format of the registry the same first members: the format's name as the registry has
// it, then the patch file's length.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/formats/Formats.h"
#include "support/ReferencePatches.h"
#include "support/RunProgram.h"
#include "support/TestFiles.h"

namespace tolvane::cli {
namespace {

using testing::Bytes;

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// A small valid patch of each format.
std::map<std::string, Bytes> patchOfEachFormat() {
    const Bytes source(64, 0x11);
    Bytes target = source;
    target[3] = 0x22;
    Bytes ppf = bytesOf(std::string("PPF10\x00", 6) + std::string(50, 'd'));
    ppf.insert(ppf.end(), {0x03, 0x00, 0x00, 0x00, 0x01, 0x22});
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
    for (const engine::FormatDescriptor* format : engine::patchFormats()) {
        const std::string name(format->name);
        const auto patch = patches.find(name);
        ASSERT_NE(patch, patches.end()) << "no patch of " << name << " to describe";
        testing::writeBytes(dir / "p", patch->second);
        const auto result =
            testing::runProgram(testing::binDir() / "tolvane-cli", {"info", "--json", (dir / "p").string()});
        EXPECT_EQ(result.exitCode, 0) << name << ": " << result.err;
        EXPECT_EQ(result.out.rfind("{\n  \"format\": \"" + name + "\",\n", 0), 0U) << result.out;
        EXPECT_NE(result.out.find("\n  \"fileLength\": " + std::to_string(patch->second.size()) + ",\n"),
                  std::string::npos)
            << result.out;
    }
}

}  // namespace
}  // namespace tolvane::cli
