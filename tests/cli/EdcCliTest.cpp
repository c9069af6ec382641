// EDC/ECC of raw CD images through the real program: the check, apply --fix-edc, and the reverse and add-undo
// patches --with-edc that give back the original byte for byte; also through chdman's packing of Mode 1 images.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "engine/cd/Sector.h"
#include "support/OutsideTools.h"
#include "support/RunProgram.h"
#include "support/RunningProgram.h"
#include "support/SlowCdCodes.h"
#include "support/TestFiles.h"

namespace tolvane::cli {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::cd::Layout;

// The image: Mode 1, or Mode 2 (Form 1, and every third sector Form 2, every fifth of those without its EDC), a
// sector of silence every 11; sector kWrong's codes are wrong, as a copy protection leaves them. Past the first 40,
// sector i is sector i % 40 at its own address, its codes from the engine (held to the slow ones elsewhere).
constexpr std::int64_t kSectors = 40;
constexpr std::int64_t kWrong = 13;

Bytes cdImage(bool mode2, std::int64_t count = kSectors) {
    std::vector<testing::cd::Sector> sectors;
    for (std::int64_t i = 0; i < count; ++i) {
        if (i >= kSectors) {
            testing::cd::Sector sector = sectors[static_cast<std::size_t>(i % kSectors)];
            if (engine::cd::hasSync(sector)) {
                const engine::cd::Msf msf = engine::cd::msfOfSector(i);
                sector[12] = static_cast<std::uint8_t>((msf.minute / 10) << 4 | (msf.minute % 10));
                sector[13] = static_cast<std::uint8_t>((msf.second / 10) << 4 | (msf.second % 10));
                sector[14] = static_cast<std::uint8_t>((msf.frame / 10) << 4 | (msf.frame % 10));
                engine::cd::recompute(sector);
            }
            sectors.push_back(sector);
            continue;
        }
        Layout layout = Layout::Mode1;
        if (mode2) {
            layout = i % 3 != 2 ? Layout::Form1 : (i % 5 == 0 ? Layout::Form2WithoutEdc : Layout::Form2WithEdc);
        }
        sectors.push_back(i % 11 == 10 ? testing::cd::Sector{}
                                       : testing::cd::buildSector(layout, i, static_cast<std::uint32_t>(i)));
    }
    sectors[kWrong][700] ^= 0x10;
    return testing::cd::joinSectors(sectors);
}

// Records into the data of many sectors (the wrong one too), one across two sectors (the second one's sync, header
// and subheader written as they are), one into a sector's codes, one into silence, two that overlap.
testing::PatchBuilder patchFor(testing::PatchBuilder builder, const Bytes& image) {
    const auto undoOf = [&](std::int64_t target, std::size_t length) {
        return Bytes(image.begin() + target, image.begin() + target + static_cast<std::int64_t>(length));
    };
    Bytes across = testing::randomBytes(100, 3);
    const Bytes head = undoOf(5 * 2352, 24);
    across.insert(across.end(), head.begin(), head.end());
    const Bytes tail = testing::randomBytes(16, 9);
    across.insert(across.end(), tail.begin(), tail.end());
    std::vector<std::pair<std::int64_t, Bytes>> records = {
        {1 * 2352 + 100, testing::randomBytes(200, 1)},
        {kWrong * 2352 + 40, testing::randomBytes(8, 2)},
        {4 * 2352 + 2252, across},
        {8 * 2352 + 2200, testing::randomBytes(20, 4)},
        {10 * 2352 + 50, testing::randomBytes(30, 5)},
        {20 * 2352 + 1000, testing::randomBytes(255, 6)},
        {20 * 2352 + 1100, testing::randomBytes(16, 7)},
        {33 * 2352 + 30, testing::randomBytes(4, 8)},
    };
    for (const auto& [target, data] : records) {
        builder.record(target, data, undoOf(target, data.size()));
    }
    return builder;
}

struct RoundTrip {
    const char* name;
    bool mode2;
    int version;  // 1, 2 or 3; 3 with undo data when `undoData`
    bool undoData;
    bool inPlace;          // apply --fix-edc in place, or to a copy
    bool trailer = false;  // with a trailing description block, which the code records go before
};

fs::path cli() {
    return testing::binDir() / "tolvane-cli";
}

testing::ProgramResult run(const std::vector<std::string>& arguments) {
    return testing::runProgram(cli(), arguments);
}

std::int64_t failingSectors(const fs::path& image) {
    // "N sectors' EDC/ECC do not hold", or none of that when every sector's holds.
    const auto result = run({"check", image.string()});
    const auto at = result.out.find(" EDC/ECC do not hold");
    if (at == std::string::npos) {
        return 0;
    }
    const auto start = result.out.rfind('\n', at);
    return std::atoll(result.out.c_str() + (start == std::string::npos ? 0 : start + 1));
}

class EdcRoundTrip : public ::testing::TestWithParam<RoundTrip> {
protected:
    testing::TempDir m_dir;
};

TEST_P(EdcRoundTrip, FixedThenUndoneGivesBackTheOriginal) {
    const RoundTrip& c = GetParam();
    const Bytes original = cdImage(c.mode2);
    testing::PatchBuilder builder = c.version == 1   ? testing::PatchBuilder::ppf10()
                                    : c.version == 2 ? testing::PatchBuilder()
                                                     : testing::PatchBuilder::ppf30(0, 0, c.undoData ? 1 : 0);
    if (c.trailer) {
        builder.trailer("Fixes the opening text.");
    }
    const Bytes patch = patchFor(builder, original).build();
    const fs::path dir = m_dir.path();
    testing::writeBytes(dir / "original.bin", original);
    testing::writeBytes(dir / "fix.ppf", patch);
    EXPECT_EQ(failingSectors(dir / "original.bin"), 1);

    // Fixed: every sector's codes hold again but the one that was wrong, whose codes stay as they were.
    fs::path fixed = dir / "fixed.bin";
    testing::writeBytes(dir / "work.bin", original);
    const auto applied = c.inPlace
                             ? run({"apply", (dir / "work.bin").string(), (dir / "fix.ppf").string(), "--fix-edc"})
                             : run({"apply", (dir / "work.bin").string(), (dir / "fix.ppf").string(), "-o",
                                    fixed.string(), "--fix-edc"});
    ASSERT_EQ(applied.exitCode, 0) << applied.err;
    if (c.inPlace) {
        fs::rename(dir / "work.bin", fixed);
    } else {
        EXPECT_TRUE(testing::readBytes(dir / "work.bin") == original);
    }
    const Bytes fixedBytes = testing::readBytes(fixed);
    EXPECT_EQ(failingSectors(fixed), 1);
    const Bytes plain = testing::applyPatch(original, patch);
    EXPECT_TRUE(std::equal(fixedBytes.begin() + kWrong * 2352, fixedBytes.begin() + (kWrong + 1) * 2352,
                           plain.begin() + kWrong * 2352));
    EXPECT_NE(applied.out.find("EDC/ECC"), std::string::npos) << applied.out;

    // A reverse patch without the codes leaves the made-again codes; with them it gives back the original.
    const auto reversed = run({"reverse", (dir / "fix.ppf").string(), (dir / "original.bin").string(),
                               (dir / "fix-rev.ppf").string(), "--with-edc"});
    ASSERT_EQ(reversed.exitCode, 0) << reversed.err;
    EXPECT_TRUE(testing::applyPatch(fixedBytes, testing::readBytes(dir / "fix-rev.ppf")) == original);
    if (c.undoData) {
        // Undoing the reverse patch applies the source again, codes made again and all.
        EXPECT_TRUE(testing::applyPatch(original, testing::readBytes(dir / "fix-rev.ppf"), true) == fixedBytes);
    }
    if (c.trailer) {
        const auto info = run({"info", (dir / "fix-rev.ppf").string()});
        EXPECT_NE(info.out.find("Fixes the opening text."), std::string::npos) << info.out;
    }
    const auto undone = run({"apply", fixed.string(), (dir / "fix-rev.ppf").string(), "--force"});
    ASSERT_EQ(undone.exitCode, 0) << undone.err;
    EXPECT_TRUE(testing::readBytes(fixed) == original);
    ASSERT_EQ(
        run({"reverse", (dir / "fix.ppf").string(), (dir / "original.bin").string(), (dir / "plain-rev.ppf").string()})
            .exitCode,
        0);
    EXPECT_FALSE(testing::applyPatch(fixedBytes, testing::readBytes(dir / "plain-rev.ppf")) == original);

    // add-undo --with-edc: applied, what --fix-edc gives; undone, the original.
    const auto added = run({"add-undo", (dir / "fix.ppf").string(), (dir / "original.bin").string(),
                            (dir / "fix-undo.ppf").string(), "--with-edc"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    const Bytes undoPatch = testing::readBytes(dir / "fix-undo.ppf");
    EXPECT_TRUE(testing::applyPatch(original, undoPatch) == fixedBytes);
    EXPECT_TRUE(testing::applyPatch(fixedBytes, undoPatch, true) == original);
    // Both give it back as well from the patched image whose codes another tool made again.
    const Bytes remade = testing::cd::regenerated(plain);
    EXPECT_TRUE(testing::applyPatch(remade, testing::readBytes(dir / "fix-rev.ppf")) == original);
    EXPECT_TRUE(testing::applyPatch(remade, undoPatch, true) == original);
}

INSTANTIATE_TEST_SUITE_P(Cases, EdcRoundTrip,
                         ::testing::Values(RoundTrip{"Mode1Ppf20InPlace", false, 2, false, true},
                                           RoundTrip{"Mode1Ppf20ToACopy", false, 2, false, false},
                                           RoundTrip{"Mode2Ppf20InPlace", true, 2, false, true},
                                           RoundTrip{"Mode2Ppf10ToACopy", true, 1, false, false},
                                           RoundTrip{"Mode2Ppf30InPlace", true, 3, false, true},
                                           RoundTrip{"Mode1Ppf30WithUndoDataToACopy", false, 3, true, false},
                                           RoundTrip{"Mode1Ppf20WithTrailerInPlace", false, 2, false, true, true},
                                           RoundTrip{"Mode2Ppf30WithUndoDataAndTrailer", true, 3, true, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// "It breaks the EDC/ECC of N sectors" of check PATCH IMAGE, 0 when it breaks none.
std::int64_t breakingSectors(const fs::path& patch, const fs::path& image) {
    const auto result = run({"check", patch.string(), image.string()});
    const std::string said = "It breaks the EDC/ECC of ";
    const auto at = result.out.find(said);
    return at == std::string::npos ? 0 : std::atoll(result.out.c_str() + at + said.size());
}

// One kind of sector, and one place in it that a patch writes.
enum class Kind { Mode1, Form1, Form2WithEdc, Form2WithoutEdc, Audio, Empty };
// Where in sector 2 the patch writes: user data; the last byte of the EDC field (at 2348 where the kind has none);
// the whole field as 01 02 03 04, as 00 00 00 5A (one byte differs where the field was 0), as zeros; 6 bytes
// at 2300 (Q parity; user data in Form 2); the submode's form bit in both copies; a byte of the sync.
enum class Touch { UserData, EdcField, EdcFieldWhole, EdcFieldLowZeros, EdcFieldZeros, EccField, Submode, Sync };

struct SectorTouch {
    const char* name;
    Kind kind;
    Touch touch;
};

void PrintTo(const SectorTouch& c, std::ostream* out) {
    *out << c.name;
}

class EdcBySector : public ::testing::TestWithParam<SectorTouch> {
protected:
    testing::TempDir m_dir;
};

// Whatever the sector and whatever the patch writes in it, every command judges its codes alike: check PATCH
// IMAGE names the sectors whose codes plain apply leaves wrong, apply --fix-edc leaves none wrong (and the same
// bytes as a regeneration of its own), and the undo patches made --with-edc give the original back byte for
// byte from the image whose codes were made again, by --fix-edc or by another tool. The source carries undo data, so
// that the reverse patch undone is held to --fix-edc too.
TEST_P(EdcBySector, EveryCommandAgreesAndTheUndoGivesBackTheOriginal) {
    const SectorTouch& c = GetParam();
    // A Mode 1 sector first, then three of the kind; the patch writes into the middle one, 2.
    std::vector<testing::cd::Sector> sectors = {testing::cd::buildSector(Layout::Mode1, 0, 1)};
    for (std::int64_t i = 1; i < 4; ++i) {
        switch (c.kind) {
            case Kind::Mode1:
            case Kind::Form1:
            case Kind::Form2WithEdc:
            case Kind::Form2WithoutEdc: {
                static constexpr std::array<Layout, 4> kLayouts = {Layout::Mode1, Layout::Form1, Layout::Form2WithEdc,
                                                                   Layout::Form2WithoutEdc};
                sectors.push_back(testing::cd::buildSector(kLayouts[static_cast<std::size_t>(c.kind)], i,
                                                           static_cast<std::uint32_t>(10 + i)));
                break;
            }
            case Kind::Audio: {
                testing::cd::Sector audio;
                const Bytes noise = testing::randomBytes(audio.size(), static_cast<std::uint32_t>(20 + i));
                std::memcpy(audio.data(), noise.data(), audio.size());
                sectors.push_back(audio);
                break;
            }
            case Kind::Empty:
                sectors.push_back(testing::cd::Sector{});
                break;
        }
    }
    const Bytes original = testing::cd::joinSectors(sectors);
    const std::size_t edcAt = c.kind == Kind::Mode1 ? 2064 : c.kind == Kind::Form1 ? 2072 : 2348;
    std::int64_t target = 2 * 2352;
    Bytes data;
    switch (c.touch) {
        case Touch::UserData:
            target += 100;
            data = testing::randomBytes(20, 31);
            break;
        case Touch::EdcField:  // its last byte only
            target += static_cast<std::int64_t>(edcAt) + 3;
            data = {0x5A};
            break;
        case Touch::EccField:
            target += 2300;
            data = testing::randomBytes(6, 32);
            break;
        case Touch::EdcFieldWhole:
            target += static_cast<std::int64_t>(edcAt);
            data = {0x01, 0x02, 0x03, 0x04};
            break;
        case Touch::EdcFieldLowZeros:
            target += static_cast<std::int64_t>(edcAt);
            data = {0x00, 0x00, 0x00, 0x5A};
            break;
        case Touch::EdcFieldZeros:
            target += static_cast<std::int64_t>(edcAt);
            data = {0x00, 0x00, 0x00, 0x00};
            break;
        case Touch::Submode:
            target += 18;
            data.assign(original.begin() + target, original.begin() + target + 5);
            data[0] ^= 0x20;
            data[4] ^= 0x20;
            break;
        case Touch::Sync:
            target += 3;
            data = {0x00};
            break;
    }
    const auto undoBytes = original.begin() + target;
    const Bytes patch =
        testing::PatchBuilder::ppf30(0, 0, 1)
            .record(target, data, Bytes(undoBytes, undoBytes + static_cast<std::ptrdiff_t>(data.size())))
            .build();
    const fs::path dir = m_dir.path();
    testing::writeBytes(dir / "original.bin", original);
    testing::writeBytes(dir / "fix.ppf", patch);
    ASSERT_EQ(failingSectors(dir / "original.bin"), 0);

    const Bytes plain = testing::applyPatch(original, patch);
    testing::writeBytes(dir / "plain.bin", plain);
    EXPECT_EQ(breakingSectors(dir / "fix.ppf", dir / "original.bin"), failingSectors(dir / "plain.bin"));

    const auto applied = run({"apply", (dir / "original.bin").string(), (dir / "fix.ppf").string(), "-o",
                              (dir / "fixed.bin").string(), "--fix-edc"});
    ASSERT_EQ(applied.exitCode, 0) << applied.err;
    const Bytes fixed = testing::readBytes(dir / "fixed.bin");
    EXPECT_EQ(failingSectors(dir / "fixed.bin"), 0);
    EXPECT_TRUE(testing::cd::regenerated(fixed) == fixed);

    ASSERT_EQ(run({"reverse", (dir / "fix.ppf").string(), (dir / "original.bin").string(), (dir / "rev.ppf").string(),
                   "--with-edc"})
                  .exitCode,
              0);
    ASSERT_EQ(run({"add-undo", (dir / "fix.ppf").string(), (dir / "original.bin").string(), (dir / "undo.ppf").string(),
                   "--with-edc"})
                  .exitCode,
              0);
    const Bytes reverse = testing::readBytes(dir / "rev.ppf");
    const Bytes undo = testing::readBytes(dir / "undo.ppf");
    // Applied, the add-undo patch gives what --fix-edc gives, and so does the reverse patch undone.
    EXPECT_TRUE(testing::applyPatch(original, undo) == fixed);
    EXPECT_TRUE(testing::applyPatch(original, reverse, true) == fixed);
    for (const auto& [by, regenerated] :
         {std::pair{"--fix-edc", fixed}, std::pair{"another tool", testing::cd::regenerated(plain)}}) {
        EXPECT_TRUE(testing::applyPatch(regenerated, reverse) == original) << "reverse, codes made again by " << by;
        EXPECT_TRUE(testing::applyPatch(regenerated, undo, true) == original) << "add-undo, codes made again by " << by;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EdcBySector,
    ::testing::Values(
        SectorTouch{"Mode1UserData", Kind::Mode1, Touch::UserData},
        SectorTouch{"Mode1Edc", Kind::Mode1, Touch::EdcField}, SectorTouch{"Mode1Ecc", Kind::Mode1, Touch::EccField},
        SectorTouch{"Form1UserData", Kind::Form1, Touch::UserData},
        SectorTouch{"Form1Edc", Kind::Form1, Touch::EdcField}, SectorTouch{"Form1Ecc", Kind::Form1, Touch::EccField},
        SectorTouch{"Form2WithEdcUserData", Kind::Form2WithEdc, Touch::UserData},
        SectorTouch{"Form2WithEdcEdc", Kind::Form2WithEdc, Touch::EdcField},
        SectorTouch{"Form2WithEdcEdcWhole", Kind::Form2WithEdc, Touch::EdcFieldWhole},
        SectorTouch{"Form2WithEdcEccPlace", Kind::Form2WithEdc, Touch::EccField},
        SectorTouch{"Form2ZeroEdcUserData", Kind::Form2WithoutEdc, Touch::UserData},
        SectorTouch{"Form2ZeroEdcEdc", Kind::Form2WithoutEdc, Touch::EdcField},
        SectorTouch{"Form2ZeroEdcEdcWhole", Kind::Form2WithoutEdc, Touch::EdcFieldWhole},
        SectorTouch{"Form2ZeroEdcEdcLowZeros", Kind::Form2WithoutEdc, Touch::EdcFieldLowZeros},
        SectorTouch{"Form2WithEdcEdcZeros", Kind::Form2WithEdc, Touch::EdcFieldZeros},
        SectorTouch{"Mode1EdcZeros", Kind::Mode1, Touch::EdcFieldZeros},
        SectorTouch{"Form2ZeroEdcEccPlace", Kind::Form2WithoutEdc, Touch::EccField},
        SectorTouch{"AudioUserData", Kind::Audio, Touch::UserData},
        SectorTouch{"AudioEdcPlace", Kind::Audio, Touch::EdcField},
        SectorTouch{"AudioEccPlace", Kind::Audio, Touch::EccField},
        SectorTouch{"EmptyEdcPlace", Kind::Empty, Touch::EdcField},
        SectorTouch{"Form1Submode", Kind::Form1, Touch::Submode},
        SectorTouch{"Form2WithEdcSubmode", Kind::Form2WithEdc, Touch::Submode},
        SectorTouch{"Form2ZeroEdcSubmode", Kind::Form2WithoutEdc, Touch::Submode},
        SectorTouch{"Mode1Sync", Kind::Mode1, Touch::Sync}, SectorTouch{"Form1Sync", Kind::Form1, Touch::Sync}),
    [](const auto& info) { return std::string(info.param.name); });

// What check says of the image, and of a patch on it; what --fix-edc says where there is nothing to fix.
TEST(EdcCli, CheckSaysWhichSectorsAndFixEdcSaysWhatItDid) {
    const testing::TempDir dir;
    const Bytes original = cdImage(true);
    testing::writeBytes(dir / "cd.bin", original);
    testing::writeBytes(dir / "fix.ppf", patchFor(testing::PatchBuilder(), original).build());
    const auto alone = run({"check", (dir / "cd.bin").string()});
    EXPECT_EQ(alone.exitCode, 1);
    // 40 sectors but 3 of silence and 3 of Form 2 without EDC.
    EXPECT_EQ(alone.out,
              "The image holds 40 raw sectors, 34 with EDC/ECC.\n"
              "1 sector's EDC/ECC do not hold:\n"
              "  sector 13 (00:02:13, Mode 2 Form 1: EDC and ECC wrong)\n");
    EXPECT_EQ(alone.err, "");

    const auto withPatch = run({"check", (dir / "fix.ppf").string(), (dir / "cd.bin").string()});
    EXPECT_EQ(withPatch.exitCode, 0) << withPatch.err;
    EXPECT_NE(withPatch.out.find("The image fits the patch.\n"), std::string::npos) << withPatch.out;
    // Into sectors 1, 4, 5, 8, 10, 13, 20 and 33: 5, 10 and 20 have no codes, 13's are wrong already.
    EXPECT_NE(withPatch.out.find("The patch writes into 8 sectors, 5 with EDC/ECC; 1 of those do not hold already.\n"
                                 "It breaks the EDC/ECC of 4 sectors whose codes hold now:\n"
                                 "  sector 1 (00:02:01, Mode 2 Form 1: EDC and ECC wrong)\n"),
              std::string::npos)
        << withPatch.out;

    const auto fixedCopy = run({"apply", (dir / "cd.bin").string(), (dir / "fix.ppf").string(), "-o",
                                (dir / "fixed.bin").string(), "--fix-edc"});
    EXPECT_EQ(fixedCopy.exitCode, 0) << fixedCopy.err;
    EXPECT_NE(fixedCopy.out.find("EDC/ECC: recomputed for 4 sectors whose codes the patch broke; 1 sector it writes "
                                 "into had codes that did not hold already, left as found.\n"),
              std::string::npos)
        << fixedCopy.out;

    // An image of no sectors: the same bytes as without the option, and a line that says why.
    const Bytes plain = testing::randomBytes(40 * 2352, 4);
    testing::writeBytes(dir / "plain.bin", plain);
    const auto notCd = run({"apply", (dir / "plain.bin").string(), (dir / "fix.ppf").string(), "-o",
                            (dir / "plain-fixed.bin").string(), "--fix-edc"});
    EXPECT_EQ(notCd.exitCode, 0) << notCd.err;
    EXPECT_NE(notCd.out.find("EDC/ECC: the image is not a raw CD image"), std::string::npos) << notCd.out;
    EXPECT_TRUE(testing::readBytes(dir / "plain-fixed.bin") ==
                testing::applyPatch(plain, testing::readBytes(dir / "fix.ppf")));
    const auto notCdCheck = run({"check", (dir / "plain.bin").string()});
    EXPECT_EQ(notCdCheck.exitCode, 1);
    EXPECT_NE(notCdCheck.err.find("is not a raw CD image"), std::string::npos) << notCdCheck.err;
}

// apply --fix-edc stopped by a signal while it works out or writes the codes: exit 128 plus the signal, and the
// image (in place: rolled back, codes and all) and the copy's destination as they were.
struct FixEdcStop {
    const char* name;
    bool inPlace;
    const char* holdAt;  // TOLVANE_TEST_STALL_PERCENT or, with a colon, TOLVANE_TEST_STALL_CALL
};

class FixEdcStopped : public ::testing::TestWithParam<FixEdcStop> {};

TEST_P(FixEdcStopped, LeavesTheImageAndTheCopyAsTheyWere) {
    using namespace std::chrono_literals;
    const FixEdcStop& c = GetParam();
    const testing::TempDir dir;
    const Bytes original = cdImage(false, 400);
    testing::writeBytes(dir / "cd.bin", original);
    testing::writeBytes(dir / "fix.ppf", patchFor(testing::PatchBuilder(), original).build());
    testing::writeBytes(dir / "out.bin", testing::toBytes("old copy"));
    const auto entries = dir.entries();
    std::vector<std::string> arguments = {"apply", (dir / "cd.bin").string(), (dir / "fix.ppf").string(), "--fix-edc"};
    if (!c.inPlace) {
        arguments.insert(arguments.end(), {"-o", (dir / "out.bin").string()});
    }
    const std::string hold = c.holdAt;
    testing::RunningProgram program(
        testing::binDir() / "tolvane-cli-stalling", arguments,
        {{hold.find(':') == std::string::npos ? "TOLVANE_TEST_STALL_PERCENT" : "TOLVANE_TEST_STALL_CALL", hold}});
    ASSERT_TRUE(program.waitForError("stalled for a test", 60s)) << program.out() << program.err();
    program.signal(SIGINT);
    EXPECT_EQ(program.wait(), 128 + SIGINT) << program.err();
    EXPECT_NE(program.err().find("stopped"), std::string::npos) << program.err();
    EXPECT_EQ(dir.entries(), entries);
    EXPECT_TRUE(testing::readBytes(dir / "cd.bin") == original);
    EXPECT_TRUE(testing::readBytes(dir / "out.bin") == testing::toBytes("old copy"));
}

INSTANTIATE_TEST_SUITE_P(Stops, FixEdcStopped,
                         ::testing::Values(FixEdcStop{"ToACopyWhilePatching", false, "90"},
                                           FixEdcStop{"ToACopySavingIt", false, "fsync:0"},
                                           FixEdcStop{"InPlaceWritingTheUndoData", true, "25"},
                                           FixEdcStop{"InPlaceWhilePatching", true, "75"}),
                         [](const auto& info) { return std::string(info.param.name); });

// chdman packs a Mode 1 image without the codes of sectors whose ECC it finds right and makes them again when
// it unpacks; the wrong sector it keeps as it is. So the fixed image comes back whole, and the reverse patch
// --with-edc still gives back the original from what chdman unpacked.
TEST(EdcThroughChdman, Mode1FixedPackedUnpackedAndUndone) {
    TOLVANE_NEED_TOOL("chdman");
    const fs::path chdman = testing::findOnPath("chdman");
    const testing::TempDir dir;
    // chdman 0.251 cannot read back what it packs of some images of a few dozen sectors; a few hundred it can.
    const Bytes original = cdImage(false, 400);
    testing::writeBytes(dir / "original.bin", original);
    testing::writeBytes(dir / "fix.ppf", patchFor(testing::PatchBuilder(), original).build());
    ASSERT_EQ(run({"apply", (dir / "original.bin").string(), (dir / "fix.ppf").string(), "-o",
                   (dir / "fixed.bin").string(), "--fix-edc"})
                  .exitCode,
              0);
    testing::writeBytes(dir / "fixed.cue",
                        testing::toBytes("FILE \"fixed.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"));
    const auto packed = testing::runProgram(
        chdman, {"createcd", "-i", (dir / "fixed.cue").string(), "-o", (dir / "fixed.chd").string()});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    const auto unpacked = testing::runProgram(chdman, {"extractcd", "-i", (dir / "fixed.chd").string(), "-o",
                                                       (dir / "out.cue").string(), "-ob", (dir / "out.bin").string()});
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
    EXPECT_TRUE(testing::readBytes(dir / "out.bin") == testing::readBytes(dir / "fixed.bin"));
    ASSERT_EQ(run({"reverse", (dir / "fix.ppf").string(), (dir / "original.bin").string(),
                   (dir / "fix-rev.ppf").string(), "--with-edc"})
                  .exitCode,
              0);
    ASSERT_EQ(run({"apply", (dir / "out.bin").string(), (dir / "fix-rev.ppf").string(), "--force"}).exitCode, 0);
    EXPECT_TRUE(testing::readBytes(dir / "out.bin") == original);
}

}  // namespace
}  // namespace tolvane::cli
