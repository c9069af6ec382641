// The command-line tool's contract for `reverse`, run as a real program on real files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/CommandContract.h"
#include "engine/ppf/UndoDataNote.h"
#include "support/ChdDiscs.h"
#include "support/RunProgram.h"
#include "support/SameBytes.h"

namespace tolvane::cli {
namespace {

using testing::Bytes;
using testing::containing;
using testing::exactly;
using testing::nothing;
using testing::PatchBuilder;

// Runs the built tolvane-cli with the given arguments and hands back its exit code, output and
// error text. The fixture's tests call it; the short-name test goes through a shell instead,
// because it needs another working folder.
testing::ProgramResult cli(const std::vector<std::string>& arguments) {
    return testing::runProgram(testing::binDir() / "tolvane-cli", arguments);
}

// Gives each test a fresh folder holding game.bin and fix.ppf, and keeps the image and the builder
// in memory, so that a test can work out the expected bytes with the model applier instead of
// trusting the program's own output.
class ReverseCliTest : public ::testing::Test {
public:
    void SetUp() override {
        m_image = testing::randomBytes(1 << 16, 4);
        // The records cover the edges of a length: 255 bytes is the most that a PPF record's
        // one-byte length can hold, and the record at 0x3000 is empty, so it changes nothing but
        // must still be walked.
        m_builder.imageSize(1 << 16).record(0x100, {1, 2, 3}).record(0x2000, testing::randomBytes(255, 1));
        m_builder.record(0x3000, {}).record(0x4000, {9, 9}).trailer("a description");
        std::filesystem::create_directory(m_dir / "my patches");
        testing::writeBytes(m_dir / "game.bin", m_image);
        testing::writeBytes(m_dir / "fix.ppf", m_builder.build());
    }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    testing::TempDir m_dir;
    Bytes m_image;
    PatchBuilder m_builder;
};

// With no third argument the reverse patch is named after the source, fix.ppf giving fix-rev.ppf.
// The model applier first makes the patched image and then applies the reverse patch to it, which
// must bring back game.bin byte for byte.
TEST_F(ReverseCliTest, ReverseRestoresTheOriginalImage) {
    const auto result = cli({"reverse", path("fix.ppf"), path("game.bin")});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "Reversed Ok\n");
    EXPECT_EQ(result.err, "");
    const Bytes reverse = testing::readBytes(m_dir / "fix-rev.ppf");
    const Bytes patched = testing::applyPatch(m_image, m_builder.build());
    // If the patch changed nothing, a reverse patch that does nothing would pass the last check
    // too.
    ASSERT_NE(patched, m_image);
    EXPECT_TRUE(testing::sameBytes(testing::applyPatch(patched, reverse), m_image));
}

TEST_F(ReverseCliTest, PathsWithBlanksAndNonAsciiCharacters) {
    // The patch moves away from the image's folder, so the checks below also show that the reverse
    // patch and its log land beside the patch, not beside the image.
    const std::string source = path("my patches/игра fix.ppf");
    std::filesystem::rename(m_dir / "fix.ppf", source);
    // The image is made read-only because reverse has to work by only reading it; the last check
    // compares its bytes as well.
    ASSERT_EQ(::chmod(path("game.bin").c_str(), 0444), 0);
    const auto result = cli({"reverse", source, path("game.bin"), "--debug"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(std::filesystem::exists(m_dir / "my patches" / "игра fix-rev.ppf"));
    // The 36 characters are exactly the length of the heading, so the rows under it are left out
    // of the comparison.
    EXPECT_EQ(testing::readText(m_dir / "my patches" / "игра fix-rev-debug.txt").substr(0, 36),
              "Patch Loc    Bin Loc     Data Length");
    EXPECT_EQ(testing::readBytes(m_dir / "game.bin"), m_image);
}

// Every version goes through the same command: the reverse patch undoes the source with the model applier and
// `verify` agrees.
TEST_F(ReverseCliTest, EveryVersionRoundTripsAndVerifies) {
    const Bytes data = testing::randomBytes(40, 8);
    // The v3.ppf record at 0x20000 lies past the 65536-byte image, so that patch makes the file
    // grow. The undo bytes of v3u.ppf are all 1 and not what the random image holds, so its
    // reverse patch restores the image only if its data comes from game.bin.
    const std::pair<const char*, PatchBuilder> sources[] = {
        {"v1.ppf", PatchBuilder::ppf10().record(0x100, data).record(0x300, {})},
        {"v2.ppf", m_builder},
        {"v3.ppf", PatchBuilder::ppf30(0, 1).record(0x9320, data).record(0x20000, {7}).trailer("three")},
        {"v3u.ppf", PatchBuilder::ppf30(0, 0, 1).record(0x10, data, Bytes(data.size(), 1))},
    };
    for (const auto& [name, builder] : sources) {
        SCOPED_TRACE(name);
        testing::writeBytes(m_dir / name, builder.build());
        // Each round writes the same out.ppf over the last one. The assertion after it ends the
        // test on a failure, since the file left by the round before would otherwise be checked
        // against the wrong source.
        const auto result = cli({"reverse", path(name), path("game.bin"), path("out.ppf")});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // The reverse patch of a source with undo data keeps it, and says what that means.
        const bool undo = std::string(name) == "v3u.ppf";
        EXPECT_EQ(result.out, undo ? "Reversed Ok\nNote: " + std::string(engine::kUndoDataKeptNote) + "\n"
                                   : std::string("Reversed Ok\n"));
        const Bytes patched = testing::applyPatch(m_image, builder.build());
        // Undoing a patch does not shorten the file, so the expected image is padded with zeros to
        // the patched size. For v3.ppf that is 0x20000 + 1 = 131073 bytes, of which the last 65537
        // are zero.
        Bytes original = m_image;
        original.resize(patched.size(), 0);
        EXPECT_TRUE(testing::sameBytes(testing::applyPatch(patched, testing::readBytes(m_dir / "out.ppf")), original));
        const auto verified = cli({"verify", path(name), path("out.ppf"), path("game.bin")});
        EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
    }
}

// The table runs in the folder that the other commands' tables use.
const testing::CliCase kReverseCases[] = {
    {"ReverseHelp", {"reverse", "--help"}, 0, containing({"--debug", "--strict", "--lzma"}), nothing()},
    {"GivenReverseName",
     {"reverse", "@/fix.ppf", "@/game.bin", "@/out.ppf"},
     0,
     exactly("Reversed Ok\n"),
     nothing(),
     "out.ppf"},
    {"MissingSource",
     {"reverse", "@/none.ppf", "@/game.bin"},
     1,
     nothing(),
     containing({"File  @/none.ppf  NOT Found"})},
    {"MissingImage", {"reverse", "@/fix.ppf", "@/none.bin"}, 1, nothing(), containing({"File  @/none.bin  NOT Found"})},
    {"NotAPatch",
     {"reverse", "@/game.bin", "@/game.bin", "@/out.ppf"},
     1,
     nothing(),
     containing({"is not a PPF patch: it begins with "})},
    {"WouldOverwriteTheImage",
     {"reverse", "@/fix.ppf", "@/game.bin", "@/game.bin"},
     1,
     nothing(),
     containing({"that is the disc image"})},
    {"OneArgument", {"reverse", "@/fix.ppf"}, 2, nothing(), containing({"usage:"})},
    {"UnknownOption", {"reverse", "@/fix.ppf", "@/game.bin", "--fast"}, 2, nothing(), containing({"usage:"})},
    {"ReverseWarnsOnAPatchedImage",
     {"reverse", "@/fix.ppf", "@/patched.bin", "@/x-rev.ppf"},
     0,
     containing({"Reversed Ok\n"}),
     containing({"tolvane-cli: warning: Patch data: the image already holds the patch's data"}),
     "x-rev.ppf"},
    {"ReverseStrictRefusesAPatchedImage",
     {"reverse", "@/fix.ppf", "@/patched.bin", "@/x-rev.ppf", "--strict"},
     1,
     nothing(),
     containing({"so no reverse patch was written"})},
    // The check before writing answers before a name that cannot be derived does.
    {"ReverseStrictRefusesAMisfitWhateverItsNames",
     {"reverse", "@/fix.ppf", "@/patched.bin", "x", "--strict"},
     1,
     nothing(),
     containing({"tolvane-cli: warning: Patch data:", "so no reverse patch was written"})},
    {"ReverseStrictOnTheRightImageStillNeedsANameForTheLog",
     {"reverse", "@/fix.ppf", "@/game.bin", "x", "--strict", "--debug"},
     1,
     nothing(),
     containing({"\"x\" is too short to name the debug log after it"})},
    {"ReverseStrictOnTheRightImage",
     {"reverse", "@/fix.ppf", "@/game.bin", "@/x-rev.ppf", "--strict"},
     0,
     containing({"Reversed Ok\n"}),
     nothing(),
     "x-rev.ppf",
     "fix-rev.ppf"},
};

// The case names become part of the test names, so each has to be unique in the table and made of
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(Reverse, CommandContract, ::testing::ValuesIn(kReverseCases), testing::cliCaseName);

// A reverse patch named in four characters or fewer gives no debug log name; that matters only with --debug.
TEST(ReverseShortName, NeedsALogNameOnlyForADebugLog) {
    testing::TempDir dir;
    testing::writeBytes(dir / "fix.ppf", testing::PatchBuilder().imageSize(4096).record(8, {1, 2}).build());
    testing::writeBytes(dir / "game.bin", testing::randomBytes(4096, 1));
    // Run in the folder, so that the whole name is those characters.
    const auto run = [&](const std::string& arguments) {
        // The program's path is made absolute before the cd, as a relative one would no longer
        // lead to it afterwards. With exec the program takes the shell's place, so the exit code
        // is its own. The arguments stay unquoted for the shell to split at the blanks.
        return testing::runProgram(
            "/bin/sh",
            {"-c", "cd '" + dir.path().string() + "' && exec '" +
                       std::filesystem::absolute(testing::binDir() / "tolvane-cli").string() + "' " + arguments});
    };
    const auto plain = run("reverse fix.ppf game.bin abc");
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_TRUE(std::filesystem::exists(dir / "abc"));
    // A second name is used because abc already exists from the first run; the absence of xyz then
    // shows that the missing log name stops the command before it leaves a reverse patch behind.
    const auto debug = run("reverse fix.ppf game.bin xyz --debug");
    EXPECT_EQ(debug.exitCode, 1);
    EXPECT_NE(debug.err.find("too short to name the debug log"), std::string::npos) << debug.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "xyz"));
}

// A PPF 3.0 source with undo data whose records overlap, each one's undo bytes the image's before the whole patch:
// its reverse patch, made on the original, is what the patched image needs, so apply takes it in place there (its
// undo bytes, the source's patch bytes, are what the image holds where the last of them wins) and gives back the
// original. On a BIN and on a CHD of the same Mode 1 disc.
class OverlappingUndoData : public ::testing::TestWithParam<bool> {};

TEST_P(OverlappingUndoData, TheReversePatchAppliesInPlaceOnThePatchedImage) {
    const bool chd = GetParam();
    if (chd) {
        TOLVANE_NEEDS_CHDMAN();
    }
    testing::TempDir dir;
    Bytes original;
    const auto cue = testing::writeDisc(dir.path(), {{"MODE1/2352", 200, testing::Fill::Mixed}}, original);
    const std::string image = (dir / (chd ? "disc.chd" : "disc.bin")).string();
    if (chd) {
        testing::runChdman({"createcd", "-i", cue.string(), "-o", image});
    } else {
        testing::writeBytes(image, original);
    }
    // 48 records in clusters of three, each overlapping the one before it.
    PatchBuilder builder = PatchBuilder::ppf30(0, 0, 1);
    for (std::int64_t cluster = 0; cluster < 16; ++cluster) {
        for (std::int64_t i = 0; i < 3; ++i) {
            const std::int64_t target = cluster * 8000 + 100 + i * 40;
            const auto begin = original.begin() + target;
            builder.record(target, testing::randomBytes(100, static_cast<std::uint32_t>(cluster * 3 + i)),
                           Bytes(begin, begin + 100));
        }
    }
    const Bytes source = builder.build();
    testing::writeBytes(dir / "fix.ppf", source);

    const auto reversed = cli({"reverse", (dir / "fix.ppf").string(), image, (dir / "fix-rev.ppf").string()});
    ASSERT_EQ(reversed.exitCode, 0) << reversed.err;
    const auto applied = cli({"apply", image, (dir / "fix.ppf").string()});
    ASSERT_EQ(applied.exitCode, 0) << applied.err;
    const auto undone = cli({"apply", image, (dir / "fix-rev.ppf").string()});
    ASSERT_EQ(undone.exitCode, 0) << undone.err;
    if (chd) {
        testing::runChdman(
            {"extractcd", "-i", image, "-o", (dir / "out.cue").string(), "-ob", (dir / "out.bin").string()});
    }
    EXPECT_TRUE(testing::sameBytes(testing::readBytes(chd ? dir / "out.bin" : std::filesystem::path(image)), original));
}

INSTANTIATE_TEST_SUITE_P(Images, OverlappingUndoData, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Chd" : "Bin"); });

}  // namespace
}  // namespace tolvane::cli
