// The contract of `add-undo`, run as the real program on real files.

#include <gtest/gtest.h>

#include "support/RunProgram.h"
#include "support/SameBytes.h"

namespace tolvane::cli {
namespace {

using testing::expand;

using testing::Bytes;
using testing::PatchBuilder;

struct AddUndoCliCase {
    const char* name;
    std::vector<std::string> arguments;  // "@" stands for the test's folder
    int exitCode;
    const char* out;      // contained
    const char* err;      // contained; nullptr: stderr stays empty
    const char* written;  // the new patch; nullptr: the run leaves the folder as it was
};

void PrintTo(const AddUndoCliCase& c, std::ostream* os) {
    *os << c.name;
}

const AddUndoCliCase kCases[] = {
    {"DefaultName",
     {"add-undo", "@/fix.ppf", "@/game.bin"},
     0,
     "Wrote \"@/fix-undo.ppf\", a PPF 3.0 patch with undo data: 2 records, 258 bytes changed, 1664 bytes in all.\n",
     nullptr,
     "fix-undo.ppf"},
    // Four characters, not four bytes, come off the source's name.
    {"DefaultNameDropsCharacters",
     {"add-undo", "@/fix.пфф", "@/game.bin"},
     0,
     "Wrote \"@/fix-undo.ppf\"",
     nullptr,
     "fix-undo.ppf"},
    {"NamedOutput", {"add-undo", "@/fix.ppf", "@/game.bin", "@/out.ppf"}, 0, "Wrote \"@/out.ppf\"", nullptr, "out.ppf"},
    {"TrailerCutWithAWarning",
     {"add-undo", "@/long.ppf", "@/game.bin", "@/out.ppf"},
     0,
     "Wrote",
     "tolvane-cli: warning: the trailing text of \"@/long.ppf\" is 5000 bytes long",
     "out.ppf"},
    {"OnThePatchedImage",
     {"add-undo", "@/fix.ppf", "@/patched.bin"},
     1,
     "",
     "tolvane-cli: The patch \"@/fix.ppf\" changes nothing on the image \"@/patched.bin\"",
     nullptr},
    {"OntoTheImage",
     {"add-undo", "@/fix.ppf", "@/game.bin", "@/game.bin"},
     1,
     "",
     "that is the disc image. Choose another name.",
     nullptr},
    {"ImageAsSource", {"add-undo", "@/game.bin", "@/game.bin", "@/out.ppf"}, 1, "", "is not a PPF patch", nullptr},
    {"NoImage", {"add-undo", "@/fix.ppf", "@/none.bin"}, 1, "", "Cannot open \"@/none.bin\"", nullptr},
    {"Help", {"add-undo", "--help"}, 0, "OUTPUT", nullptr, nullptr},
    {"NoImageGiven",
     {"add-undo", "@/fix.ppf"},
     2,
     "",
     "usage: tolvane-cli add-undo SOURCE IMAGE [OUTPUT]\n(see tolvane-cli --help)",
     nullptr},
};

class AddUndoCli : public ::testing::TestWithParam<AddUndoCliCase> {};

TEST_P(AddUndoCli, ExitCodeOutputsAndFiles) {
    const AddUndoCliCase& c = GetParam();
    testing::TempDir dir;
    const Bytes image = testing::randomBytes(1 << 16, 7);
    // Every byte differs from the image's, so that the new patch's records are the source's.
    const auto flipped = [&](std::size_t from, std::size_t length) {
        Bytes data(image.begin() + static_cast<std::ptrdiff_t>(from),
                   image.begin() + static_cast<std::ptrdiff_t>(from + length));
        for (auto& b : data) {
            b ^= 0x5A;
        }
        return data;
    };
    const Bytes patch = PatchBuilder()
                            .imageSize(1 << 16)
                            .record(0x100, flipped(0x100, 3))
                            .record(0x200, {})
                            .record(0x4000, flipped(0x4000, 255))
                            .trailer("test patch")
                            .build();
    const Bytes longTrailer = PatchBuilder().record(0x100, flipped(0x100, 3)).trailer(std::string(5000, 'x')).build();
    testing::writeBytes(dir / "game.bin", image);
    testing::writeBytes(dir / "fix.ppf", patch);
    testing::writeBytes(dir / "fix.пфф", patch);
    testing::writeBytes(dir / "long.ppf", longTrailer);
    testing::writeBytes(dir / "patched.bin", testing::applyPatch(image, patch));
    const std::vector<std::string> before = dir.entries();

    std::vector<std::string> arguments;
    for (const auto& a : c.arguments) {
        arguments.push_back(expand(a, dir.path().string()));
    }
    const auto result = testing::runProgram(testing::binDir() / "tolvane-cli", arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    EXPECT_NE(result.out.find(expand(c.out, dir.path().string())), std::string::npos) << result.out;
    if (c.err == nullptr) {
        EXPECT_EQ(result.err, "");
    } else {
        EXPECT_NE(result.err.find(expand(c.err, dir.path().string())), std::string::npos) << result.err;
    }
    std::vector<std::string> expected = before;
    if (c.written != nullptr) {
        expected.push_back(c.written);
        std::sort(expected.begin(), expected.end());
        const Bytes source = testing::readBytes(dir / c.arguments[1].substr(2));
        const Bytes out = testing::readBytes(dir / c.written);
        EXPECT_TRUE(testing::sameBytes(testing::applyPatch(image, out), testing::applyPatch(image, source)));
        EXPECT_TRUE(testing::sameBytes(testing::applyPatch(testing::applyPatch(image, out), out, true), image));
    }
    EXPECT_EQ(dir.entries(), expected);
    EXPECT_TRUE(testing::sameBytes(testing::readBytes(dir / "game.bin"), image));
}

INSTANTIATE_TEST_SUITE_P(Cases, AddUndoCli, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::cli
