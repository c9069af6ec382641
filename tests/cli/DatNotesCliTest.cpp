// info and check of UPS and BPS patches with DAT files known, run as the real program against DATs that the tests
// write with Python's hashlib and zlib: the dumps a patch was made for and makes, a patch for another revision
// explained, and every line as it is when no DAT is given and none is installed.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "support/ChdDiscs.h"
#include "support/ReferencePatches.h"
#include "support/RunProgram.h"
#include "support/TestFiles.h"

namespace tolvane::cli {
namespace {

using testing::Bytes;

constexpr std::uint32_t kFrames = 60;
constexpr std::size_t kChangedFrom = 20;  // the sectors Rev 1 changed
constexpr std::size_t kChanged = 10;

// A Mode 2 data track of Form 1 and Form 2 sectors with their codes, as a one-file dump holds it.
Bytes track(std::uint32_t seed) {
    return testing::trackBytes({"MODE2/2352", kFrames, testing::Fill::Xa}, 0, seed);
}

class DatNotesCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(m_dir / "empty");
        m_usa = track(3);
        // Rev 1: a run of sectors made anew at the same addresses, so that its codes hold as a real revision's do.
        m_rev1 = m_usa;
        const Bytes other = track(11);
        std::copy_n(other.begin() + kChangedFrom * 2352, kChanged * 2352, m_rev1.begin() + kChangedFrom * 2352);
        testing::writeBytes(m_dir / "usa.bin", m_usa);
        testing::writeBytes(m_dir / "rev1.bin", m_rev1);
        testing::writeBytes(m_dir / "europe.bin", track(5));
        testing::writeBytes(m_dir / "unknown.bin", track(8));

        testing::BpsBuilder bps(m_usa);
        bps.sourceRead(kChangedFrom * 2352)
            .targetRead(Bytes(m_rev1.begin() + kChangedFrom * 2352, m_rev1.begin() + (kChangedFrom + kChanged) * 2352))
            .sourceRead(m_usa.size() - (kChangedFrom + kChanged) * 2352);
        testing::writeBytes(m_dir / "rev1.bps", bps.build());
        testing::writeBytes(m_dir / "rev1.ups", testing::makeUps(m_usa, m_rev1));
    }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    // A DAT of the three dumps, by Python; `withRev1` false: one that does not list Rev 1.
    std::string writeDat(const std::string& form, const std::string& name, bool withRev1 = true) const {
        std::vector<std::string> arguments = {"tests/cli/write_dat.py",
                                              form,
                                              path(name),
                                              "game:Game (USA)",
                                              "--status=verified",
                                              "Game (USA).bin=" + path("usa.bin"),
                                              "game:Game (Europe)",
                                              "Game (Europe).bin=" + path("europe.bin")};
        if (withRev1) {
            arguments.insert(arguments.end(),
                             {"game:Game (USA) (Rev 1)", "Game (USA) (Rev 1).bin=" + path("rev1.bin")});
        }
        const auto python = testing::runProgram(testing::findOnPath("python3"), arguments);
        EXPECT_EQ(python.exitCode, 0) << python.err;
        return path(name);
    }

    // The program with its data folder (and home) at `data`: "empty" is a user who installed no DATs.
    testing::ProgramResult cli(const std::vector<std::string>& arguments, const std::string& data = "empty") const {
        std::vector<std::string> all = {"XDG_DATA_HOME=" + path(data), "HOME=" + path(data),
                                        (testing::binDir() / "tolvane-cli").string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return testing::runProgram("/usr/bin/env", all);
    }

    static std::string withoutLines(const std::string& text, const std::vector<std::string>& starts) {
        std::istringstream in(text);
        std::string out;
        for (std::string one; std::getline(in, one);) {
            bool drop = false;
            for (const std::string& start : starts) {
                drop = drop || one.rfind(start, 0) == 0;
            }
            if (!drop) {
                out += one + "\n";
            }
        }
        return out;
    }

    testing::TempDir m_temp;
    std::filesystem::path m_dir = m_temp.path();
    Bytes m_usa;
    Bytes m_rev1;
};

TEST_F(DatNotesCliTest, InfoNamesTheDumpsAPatchWasMadeForAndMakes) {
    for (const std::string form : {"logiqx", "clrmamepro"}) {
        const std::string dat = writeDat(form, form + ".dat");
        for (const std::string patch : {"rev1.bps", "rev1.ups"}) {
            SCOPED_TRACE(form + " " + patch);
            const auto text = cli({"info", path(patch), "--dat", dat});
            ASSERT_EQ(text.exitCode, 0) << text.err;
            EXPECT_NE(text.out.find("\nMade for:        Game (USA), \"Game (USA).bin\", verified dump\n"
                                    "Makes:           Game (USA) (Rev 1), \"Game (USA) (Rev 1).bin\", listed dump\n"),
                      std::string::npos)
                << text.out;

            const auto json = cli({"info", path(patch), "--dat", dat, "--json"});
            ASSERT_EQ(json.exitCode, 0) << json.err;
            const auto out = nlohmann::json::parse(json.out);
            EXPECT_EQ(out["fields"]["madeFor"]["game"], "Game (USA)");
            EXPECT_EQ(out["fields"]["madeFor"]["file"], "Game (USA).bin");
            EXPECT_EQ(out["fields"]["madeFor"]["status"], "verified");
            EXPECT_EQ(out["fields"]["makes"]["game"], "Game (USA) (Rev 1)");
            EXPECT_EQ(out["fields"]["makes"]["status"], "listed");
        }
    }
}

TEST_F(DatNotesCliTest, InfoSaysWhichEndNoDatLists) {
    const std::string dat = writeDat("logiqx", "norev.dat", false);
    const auto text = cli({"info", path("rev1.bps"), "--dat", dat});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("Made for:        Game (USA), \"Game (USA).bin\", verified dump\n"), std::string::npos);
    EXPECT_NE(text.out.find("Makes:           no dump the DATs list\n"), std::string::npos) << text.out;
    const auto json = nlohmann::json::parse(cli({"info", path("rev1.bps"), "--dat", dat, "--json"}).out);
    EXPECT_EQ(json["fields"]["madeFor"]["game"], "Game (USA)");
    ASSERT_TRUE(json["fields"].contains("makes"));
    EXPECT_TRUE(json["fields"]["makes"].is_null());
}

TEST_F(DatNotesCliTest, TheDatsOfTheDataFolderAreUsedWithoutDat) {
    std::filesystem::create_directories(m_dir / "data/tolvane/dats");
    writeDat("logiqx", "data/tolvane/dats/discs.dat");
    const auto info = cli({"info", path("rev1.ups")}, "data");
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("Made for:        Game (USA)"), std::string::npos) << info.out;
    const auto check = cli({"check", path("rev1.bps"), path("europe.bin")}, "data");
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_NE(check.out.find("The patch is for Game (USA); this image is Game (Europe)"), std::string::npos)
        << check.out;
}

// A DAT in the data folder that cannot be read costs the names, not the command.
TEST_F(DatNotesCliTest, AnUnreadableDatOfTheDataFolderIsOnlyWarnedAbout) {
    std::filesystem::create_directories(m_dir / "data/tolvane/dats");
    testing::writeBytes(m_dir / "data/tolvane/dats/broken.dat", testing::toBytes("<datafile><game name=\"x\">"));
    const auto plain = cli({"info", path("rev1.ups")}, "empty");
    const auto info = cli({"info", path("rev1.ups")}, "data");
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.out, plain.out);
    EXPECT_NE(info.err.find("tolvane-cli: warning: "), std::string::npos) << info.err;
    EXPECT_NE(info.err.find("broken.dat"), std::string::npos) << info.err;
    const auto check = cli({"check", path("rev1.bps"), path("europe.bin")}, "data");
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_EQ(check.out.find("The patch is for"), std::string::npos) << check.out;
}

// A patch for another revision, explained: the image is a dump the DATs list, but not the patch's source.
TEST_F(DatNotesCliTest, CheckNamesTheWrongSource) {
    const std::string dat = writeDat("logiqx", "discs.dat");
    struct Case {
        const char* patch;
        const char* image;
        int exitCode;
        const char* says;  // the dump line, or nothing where there is none
    };
    const Case cases[] = {
        {"rev1.bps", "europe.bin", 1,
         "The patch is for Game (USA); this image is Game (Europe) (\"Game (Europe).bin\", listed dump).\n"},
        {"rev1.ups", "europe.bin", 1,
         "The patch is for Game (USA); this image is Game (Europe) (\"Game (Europe).bin\", listed dump).\n"},
        {"rev1.bps", "usa.bin", 0, nullptr},      // the right source
        {"rev1.bps", "rev1.bin", 1, nullptr},     // already patched: the patch's own target, told as that
        {"rev1.bps", "unknown.bin", 1, nullptr},  // a dump no DAT lists: nothing to name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.patch) + " " + c.image);
        const auto with = cli({"check", path(c.patch), path(c.image), "--dat", dat});
        EXPECT_EQ(with.exitCode, c.exitCode) << with.out << with.err;
        const auto without = cli({"check", path(c.patch), path(c.image)});
        EXPECT_EQ(without.exitCode, c.exitCode);
        if (c.says != nullptr) {
            EXPECT_NE(with.out.find(c.says), std::string::npos) << with.out;
            EXPECT_EQ(with.out, without.out + c.says);
        } else {
            EXPECT_EQ(with.out, without.out);
        }
        EXPECT_EQ(without.out.find("The patch is for"), std::string::npos) << without.out;
    }
}

// No DAT given and none installed (no data folder, or an empty one): what info and check print has no line and no
// key more than the output with DATs, less the lines they add.
TEST_F(DatNotesCliTest, WithoutDatsTheOutputIsAsItIs) {
    const std::string dat = writeDat("logiqx", "discs.dat");
    std::filesystem::create_directories(m_dir / "bare/tolvane/dats");
    for (const std::string data : {"empty", "bare"}) {
        for (const std::string patch : {"rev1.bps", "rev1.ups"}) {
            SCOPED_TRACE(data + " " + patch);
            const auto plain = cli({"info", path(patch)}, data);
            ASSERT_EQ(plain.exitCode, 0) << plain.err;
            const auto named = cli({"info", path(patch), "--dat", dat}, data);
            EXPECT_EQ(plain.out, withoutLines(named.out, {"Made for:", "Makes:"}));
            EXPECT_EQ(plain.out.find("Made for"), std::string::npos);

            const auto json = nlohmann::ordered_json::parse(cli({"info", path(patch), "--json"}, data).out);
            auto namedJson =
                nlohmann::ordered_json::parse(cli({"info", path(patch), "--json", "--dat", dat}, data).out);
            EXPECT_FALSE(json["fields"].contains("madeFor"));
            EXPECT_FALSE(json["fields"].contains("makes"));
            namedJson["fields"].erase("madeFor");
            namedJson["fields"].erase("makes");
            EXPECT_EQ(json.dump(), namedJson.dump());
        }
    }
}

}  // namespace
}  // namespace tolvane::cli
