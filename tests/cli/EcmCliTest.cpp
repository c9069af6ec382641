// The commands on ECM images, run as real programs: every format's commands do on an .ecm what they do on the BIN it
// holds, byte for byte; apply in place, and a copy named as an ECM image, write the ECM image of the patched disc.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "support/EcmReference.h"
#include "support/ReferencePatches.h"
#include "support/RunProgram.h"
#include "support/SameBytes.h"
#include "support/TestFiles.h"

namespace tolvane::cli {
namespace {

using testing::Bytes;
using testing::PatchBuilder;

testing::ProgramResult cli(const std::vector<std::string>& arguments) {
    return testing::runProgram(testing::binDir() / "tolvane-cli", arguments);
}

class EcmCliTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        s_bin = new Bytes(testing::ecm::realLookingDisc());
        s_ecm = new Bytes(testing::ecm::encode(*s_bin));
    }
    static void TearDownTestSuite() {
        delete s_bin;
        delete s_ecm;
    }

    void SetUp() override {
        testing::writeBytes(m_dir / "disc.bin", *s_bin);
        testing::writeBytes(m_dir / "disc.bin.ecm", *s_ecm);
        // Records all over the disc, some across sector and record edges, one at the very end.
        std::mt19937 rng(5);
        PatchBuilder builder;
        builder.imageSize(static_cast<std::uint32_t>(s_bin->size()));
        for (int i = 0; i < 40; ++i) {
            const std::size_t length = 1 + rng() % 255;
            const std::size_t at = rng() % (s_bin->size() - length);
            builder.record(static_cast<std::int64_t>(at), testing::randomBytes(length, static_cast<std::uint32_t>(i)));
        }
        builder.record(static_cast<std::int64_t>(2352 * 12 - 3), Bytes(7, 0x33));
        builder.record(static_cast<std::int64_t>(s_bin->size() - 5), Bytes(5, 0x44));
        m_patch = builder.build();
        testing::writeBytes(m_dir / "fix.ppf", m_patch);
        std::filesystem::create_directory(m_dir / "e");
        std::filesystem::create_directory(m_dir / "b");
    }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    // The same command on the ECM image and on the BIN: equal exit codes and output, the image's name aside.
    void expectSameRun(const std::vector<std::string>& onEcm, const std::vector<std::string>& onBin) {
        const auto ecm = cli(onEcm);
        const auto bin = cli(onBin);
        EXPECT_EQ(ecm.exitCode, bin.exitCode) << ecm.err << bin.err;
        const auto plain = [&](std::string text, const std::string& name) {
            for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name)) {
                text.replace(at, name.size(), "IMAGE");
            }
            return text;
        };
        const auto plainEcm = [&](const std::string& t) { return plain(plain(t, path("disc.bin.ecm")), path("e/")); };
        const auto plainBin = [&](const std::string& t) { return plain(plain(t, path("disc.bin")), path("b/")); };
        EXPECT_EQ(plainEcm(ecm.out), plainBin(bin.out));
        EXPECT_EQ(plainEcm(ecm.err), plainBin(bin.err));
    }

    void expectEcmUntouched() { EXPECT_EQ(testing::readBytes(m_dir / "disc.bin.ecm"), *s_ecm); }

    static Bytes* s_bin;
    static Bytes* s_ecm;
    testing::TempDir m_dir;
    Bytes m_patch;
};

Bytes* EcmCliTest::s_bin = nullptr;
Bytes* EcmCliTest::s_ecm = nullptr;

TEST_F(EcmCliTest, ReverseOnTheEcmIsReverseOnTheBin) {
    expectSameRun({"reverse", path("fix.ppf"), path("disc.bin.ecm"), path("e/rev.ppf")},
                  {"reverse", path("fix.ppf"), path("disc.bin"), path("b/rev.ppf")});
    const Bytes reverse = testing::readBytes(m_dir / "e/rev.ppf");
    EXPECT_TRUE(testing::sameBytes(reverse, testing::readBytes(m_dir / "b/rev.ppf")));
    EXPECT_TRUE(testing::sameBytes(testing::applyPatch(testing::applyPatch(*s_bin, m_patch), reverse), *s_bin));
    expectEcmUntouched();
}

// add-undo takes the undo data from the disc the ECM image holds, its sectors' codes too: the patch it writes is the
// one written from the BIN.
TEST_F(EcmCliTest, AddUndoOnTheEcmIsAddUndoOnTheBin) {
    for (const bool withEdc : {false, true}) {
        SCOPED_TRACE(withEdc ? "--with-edc" : "without --with-edc");
        std::vector<std::string> onEcm{"add-undo", path("fix.ppf"), path("disc.bin.ecm"), path("e/undo.ppf")};
        std::vector<std::string> onBin{"add-undo", path("fix.ppf"), path("disc.bin"), path("b/undo.ppf")};
        if (withEdc) {
            onEcm.emplace_back("--with-edc");
            onBin.emplace_back("--with-edc");
        }
        expectSameRun(onEcm, onBin);
        const Bytes undo = testing::readBytes(m_dir / "e/undo.ppf");
        EXPECT_TRUE(testing::sameBytes(undo, testing::readBytes(m_dir / "b/undo.ppf")));
        const Bytes patched = testing::applyPatch(*s_bin, undo);
        EXPECT_TRUE(testing::sameBytes(testing::applyPatch(patched, undo, true), *s_bin));
        expectEcmUntouched();
    }
}

TEST_F(EcmCliTest, CheckAndVerifyOnTheEcmAreThoseOnTheBin) {
    expectSameRun({"check", path("fix.ppf"), path("disc.bin.ecm")}, {"check", path("fix.ppf"), path("disc.bin")});
    ASSERT_EQ(cli({"reverse", path("fix.ppf"), path("disc.bin"), path("rev.ppf")}).exitCode, 0);
    expectSameRun({"verify", path("fix.ppf"), path("rev.ppf"), path("disc.bin.ecm")},
                  {"verify", path("fix.ppf"), path("rev.ppf"), path("disc.bin")});
    expectSameRun({"check", path("rev.ppf"), path("disc.bin.ecm")}, {"check", path("rev.ppf"), path("disc.bin")});
    expectEcmUntouched();
}

TEST_F(EcmCliTest, ApplyToACopyWritesThePatchedBin) {
    expectSameRun({"apply", path("disc.bin.ecm"), path("fix.ppf"), "-o", path("e/out.bin")},
                  {"apply", path("disc.bin"), path("fix.ppf"), "-o", path("b/out.bin")});
    const Bytes patched = testing::readBytes(m_dir / "e/out.bin");
    EXPECT_TRUE(testing::sameBytes(patched, testing::readBytes(m_dir / "b/out.bin")));
    EXPECT_TRUE(testing::sameBytes(patched, testing::applyPatch(*s_bin, m_patch)));
    expectEcmUntouched();
}

// A copy reads every byte of the image, so the EDC at its end is checked: a mismatch writes nothing, and the check of
// the sectors' codes reports it.
TEST_F(EcmCliTest, ACopyOfAnImageWhoseEdcDoesNotHoldIsRefusedAndWritesNothing) {
    Bytes bad = *s_ecm;
    bad[bad.size() - 1] ^= 0x01;
    testing::writeBytes(m_dir / "bad.ecm", bad);
    const auto run = cli({"apply", path("bad.ecm"), path("fix.ppf"), "-o", path("e/out.bin")});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find(path("bad.ecm")), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("EDC"), std::string::npos) << run.err;
    EXPECT_TRUE(m_dir.entries() ==
                std::vector<std::string>({"b", "bad.ecm", "disc.bin", "disc.bin.ecm", "e", "fix.ppf"}));
    EXPECT_TRUE(std::filesystem::is_empty(m_dir / "e"));
    // The check of every sector's codes reads the whole image too, on many threads in no fixed order (it needs whole
    // sectors: the disc without its tail).
    const Bytes sectors(s_bin->begin(), s_bin->begin() + static_cast<std::ptrdiff_t>(s_bin->size() / 2352 * 2352));
    Bytes badSectors = testing::ecm::encode(sectors);
    badSectors[badSectors.size() - 4] ^= 0x01;
    testing::writeBytes(m_dir / "bad-sectors.ecm", badSectors);
    const auto check = cli({"check", path("bad-sectors.ecm")});
    EXPECT_NE(check.exitCode, 0);
    EXPECT_NE(check.err.find(path("bad-sectors.ecm")), std::string::npos) << check.err;
    EXPECT_NE(check.err.find("EDC of the " + std::to_string(sectors.size()) + " bytes"), std::string::npos)
        << check.err;
}

// An IPS patch of one record, in the third sector's data.
const Bytes kIps{'P', 'A', 'T', 'C', 'H', 0, 0x12, 0x34, 0, 2, 9, 9, 'E', 'O', 'F'};

// In place, a copy named as an ECM image, and a copy onto the image itself whatever its name: a new ECM image of the
// patched disc, every sector the patch broke the codes of kept as it is, for every format; the image it came from is
// left alone where the output is another file. A copy named as a CHD needs whole sectors, which this disc (with its
// tail) does not have: refused, nothing written.
TEST_F(EcmCliTest, ApplyInPlaceAndACopyNamedAsAnEcmImageWriteTheEcmImageOfThePatchedDiscForEveryFormat) {
    testing::writeBytes(m_dir / "fix.ips", kIps);
    const std::vector<std::pair<const char*, Bytes>> patches{{"fix.ppf", testing::applyPatch(*s_bin, m_patch)},
                                                             {"fix.ips", testing::applyIpsReference(kIps, *s_bin)}};
    for (const auto& [patch, patched] : patches) {
        SCOPED_TRACE(patch);
        for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--force"}}) {
            testing::writeBytes(m_dir / "e/disc.bin.ecm", *s_ecm);
            std::vector<std::string> arguments{"apply", path("e/disc.bin.ecm"), path(patch)};
            arguments.insert(arguments.end(), extra.begin(), extra.end());
            const auto inPlace = cli(arguments);
            ASSERT_EQ(inPlace.exitCode, 0) << inPlace.err;
            EXPECT_TRUE(testing::ecm::decode(testing::readBytes(m_dir / "e/disc.bin.ecm")) == patched);
        }
        const auto copy = cli({"apply", path("disc.bin.ecm"), path(patch), "-o", path("e/out.ecm")});
        ASSERT_EQ(copy.exitCode, 0) << copy.err;
        EXPECT_TRUE(testing::ecm::decode(testing::readBytes(m_dir / "e/out.ecm")) == patched);
        // Named as a BIN, the copy onto the image itself is an apply in place.
        testing::writeBytes(m_dir / "e/ecm.bin", *s_ecm);
        const auto onto = cli({"apply", path("e/ecm.bin"), path(patch), "-o", path("e/ecm.bin")});
        ASSERT_EQ(onto.exitCode, 0) << onto.err;
        EXPECT_TRUE(testing::ecm::decode(testing::readBytes(m_dir / "e/ecm.bin")) == patched);
        const auto chd = cli({"apply", path("disc.bin.ecm"), path(patch), "-o", path("e/out.chd")});
        EXPECT_EQ(chd.exitCode, 1);
        EXPECT_NE(chd.err.find("no whole number of 2352-byte sectors"), std::string::npos) << chd.err;
        std::vector<std::string> written;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir / "e")) {
            written.push_back(entry.path().filename().string());
        }
        std::sort(written.begin(), written.end());
        EXPECT_EQ(written, std::vector<std::string>({"disc.bin.ecm", "ecm.bin", "out.ecm"}));
    }
    EXPECT_EQ(m_dir.entries(), std::vector<std::string>({"b", "disc.bin", "disc.bin.ecm", "e", "fix.ips", "fix.ppf"}));
    expectEcmUntouched();
}

// --fix-edc in place makes the broken sectors' codes again before they are stored: the image holds what the same
// apply writes as a BIN.
TEST_F(EcmCliTest, FixEdcInPlaceStoresTheSectorsWithTheirCodesMadeAgain) {
    // A raw CD image is whole sectors: the disc without its tail, patched in the data of Mode 1, Form 1 and Form 2
    // sectors.
    const Bytes sectors(s_bin->begin(), s_bin->begin() + static_cast<std::ptrdiff_t>(s_bin->size() / 2352 * 2352));
    testing::writeBytes(m_dir / "b/sectors.bin", sectors);
    testing::writeBytes(m_dir / "e/sectors.ecm", testing::ecm::encode(sectors));
    PatchBuilder builder;
    builder.imageSize(static_cast<std::uint32_t>(sectors.size()));
    for (const std::int64_t sector : {2, 20, 45, 70, 120}) {
        builder.record(sector * 2352 + 300, Bytes(9, 0x5A));
    }
    testing::writeBytes(m_dir / "codes.ppf", builder.build());
    const auto bin = cli({"apply", path("b/sectors.bin"), path("codes.ppf"), "-o", path("b/fixed.bin"), "--fix-edc"});
    ASSERT_EQ(bin.exitCode, 0) << bin.err;
    const Bytes fixed = testing::readBytes(m_dir / "b/fixed.bin");
    ASSERT_FALSE(fixed == testing::applyPatch(sectors, builder.build())) << bin.out;
    const auto run = cli({"apply", path("e/sectors.ecm"), path("codes.ppf"), "--fix-edc"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string codes = bin.out.substr(bin.out.find("EDC/ECC: recomputed for "));
    EXPECT_NE(run.out.find(codes), std::string::npos) << run.out << codes;
    EXPECT_EQ(run.out.find("grew"), std::string::npos) << run.out;
    const Bytes image = testing::readBytes(m_dir / "e/sectors.ecm");
    EXPECT_TRUE(testing::ecm::decode(image) == fixed);
    EXPECT_EQ(image, testing::ecm::encode(fixed));
}

// A PPF 3.0 patch with undo data, applied in place and then undone in place with --undo: the ECM image holds the
// patched disc, then the original one again.
TEST_F(EcmCliTest, UndoInPlaceGivesTheOriginalDiscBack) {
    PatchBuilder builder = PatchBuilder::ppf30(0, 0, 1);
    for (const std::int64_t at : {std::int64_t{2352 * 2 + 100}, std::int64_t{2352 * 40 + 30}}) {
        const Bytes was(s_bin->begin() + at, s_bin->begin() + at + 6);
        builder.record(at, Bytes(6, 0x77), was);
    }
    testing::writeBytes(m_dir / "undo.ppf", builder.build());
    testing::writeBytes(m_dir / "e/disc.bin.ecm", *s_ecm);
    const auto applied = cli({"apply", path("e/disc.bin.ecm"), path("undo.ppf")});
    ASSERT_EQ(applied.exitCode, 0) << applied.err;
    EXPECT_TRUE(testing::ecm::decode(testing::readBytes(m_dir / "e/disc.bin.ecm")) ==
                testing::applyPatch(*s_bin, builder.build()));
    const auto undone = cli({"apply", path("e/disc.bin.ecm"), path("undo.ppf"), "--undo"});
    ASSERT_EQ(undone.exitCode, 0) << undone.err;
    EXPECT_NE(undone.out.find("Undid the patch on"), std::string::npos) << undone.out;
    EXPECT_EQ(testing::readBytes(m_dir / "e/disc.bin.ecm"), *s_ecm);
}

TEST_F(EcmCliTest, TheOtherFormatsReadTheBinItHolds) {
    testing::writeBytes(m_dir / "fix.ips", kIps);
    expectSameRun({"reverse", path("fix.ips"), path("disc.bin.ecm"), path("e/rev.ips")},
                  {"reverse", path("fix.ips"), path("disc.bin"), path("b/rev.ips")});
    EXPECT_EQ(testing::readBytes(m_dir / "e/rev.ips"), testing::readBytes(m_dir / "b/rev.ips"));
    expectSameRun({"check", path("fix.ips"), path("disc.bin.ecm")}, {"check", path("fix.ips"), path("disc.bin")});
    expectSameRun({"apply", path("disc.bin.ecm"), path("fix.ips"), "-o", path("e/out.bin")},
                  {"apply", path("disc.bin"), path("fix.ips"), "-o", path("b/out.bin")});
    EXPECT_EQ(testing::readBytes(m_dir / "e/out.bin"), testing::applyIpsReference(kIps, *s_bin));
    expectEcmUntouched();
}

TEST_F(EcmCliTest, ImageInfoDescribesTheRecordsAndTheBinTheyHold) {
    const auto run = cli({"image-info", path("disc.bin.ecm")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Kind: ECM\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Size: " + std::to_string(s_bin->size()) + " bytes (the BIN it decodes to)"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Mode 1 52 sectors, Mode 2 Form 1 40 sectors, Mode 2 Form 2 30 sectors"), std::string::npos)
        << run.out;
    char edc[9];
    std::snprintf(edc, sizeof edc, "%08x", testing::ecm::wholeEdc(*s_bin));
    EXPECT_NE(run.out.find(std::string("as recorded: ") + edc), std::string::npos) << run.out;
}

}  // namespace
}  // namespace tolvane::cli
