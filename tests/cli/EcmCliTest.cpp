// The commands on ECM images, run as real programs: every format's commands do on an .ecm what they do on the BIN it
// holds, byte for byte; apply in place, and a copy named as an ECM image or a CHD, refuse it by name and leave it as it
// is.

#include <gtest/gtest.h>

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

TEST_F(EcmCliTest, ApplyInPlaceAndACopyNamedAsAnEcmImageAreRefusedForEveryFormat) {
    testing::writeBytes(m_dir / "fix.ips", kIps);
    for (const char* patch : {"fix.ppf", "fix.ips"}) {
        SCOPED_TRACE(patch);
        for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--force"}}) {
            std::vector<std::string> arguments{"apply", path("disc.bin.ecm"), path(patch)};
            arguments.insert(arguments.end(), extra.begin(), extra.end());
            const auto inPlace = cli(arguments);
            EXPECT_NE(inPlace.exitCode, 0);
            EXPECT_NE(inPlace.err.find("Cannot patch the ECM image"), std::string::npos) << inPlace.err;
            EXPECT_NE(inPlace.err.find("-o OUT.bin"), std::string::npos) << inPlace.err;
        }
        for (const char* copy : {"e/out.ecm", "e/out.chd"}) {
            const auto named = cli({"apply", path("disc.bin.ecm"), path(patch), "-o", path(copy)});
            EXPECT_EQ(named.exitCode, 1);
            EXPECT_EQ(named.err,
                      "tolvane-cli: \"" + path("disc.bin.ecm") +
                          "\" is an ECM image, whose patched disc is written as one BIN (-o OUT.bin), not as "
                          "a new ECM image nor as a CHD. Nothing was written.\n");
        }
    }
    // Named as a BIN, the copy onto the image itself is an apply in place.
    testing::writeBytes(m_dir / "e/ecm.bin", *s_ecm);
    const auto onto = cli({"apply", path("e/ecm.bin"), path("fix.ips"), "-o", path("e/ecm.bin")});
    EXPECT_EQ(onto.exitCode, 1);
    EXPECT_NE(onto.err.find("Cannot patch the ECM image"), std::string::npos) << onto.err;
    EXPECT_EQ(testing::readBytes(m_dir / "e/ecm.bin"), *s_ecm);
    EXPECT_EQ(m_dir.entries(), std::vector<std::string>({"b", "disc.bin", "disc.bin.ecm", "e", "fix.ips", "fix.ppf"}));
    std::filesystem::remove(m_dir / "e/ecm.bin");
    EXPECT_TRUE(std::filesystem::is_empty(m_dir / "e"));
    expectEcmUntouched();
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
