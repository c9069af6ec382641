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

// An apply whose result is a dump the DATs list says so, from the CRC-32 the patch checked (BPS, UPS) or from a hash
// of what it wrote (PPF); a forced apply that missed the dump its patch makes says which file differs. Without DATs,
// the same bytes and the same lines, less that one.
TEST_F(DatNotesCliTest, ApplyNamesTheDumpItGaveBack) {
    const std::string dat = writeDat("logiqx", "discs.dat");
    for (const std::string format : {"bps", "ups"}) {
        const auto reverse = cli({"reverse", path("rev1." + format), path("usa.bin"), path("undo." + format)});
        ASSERT_EQ(reverse.exitCode, 0) << reverse.out << reverse.err;
    }
    const std::size_t from = kChangedFrom * 2352;
    const std::size_t to = (kChangedFrom + kChanged) * 2352;
    // Rev 1's sectors in records of 252 bytes (a PPF record holds at most 255), the undo bytes the USA dump's.
    testing::PatchBuilder ppf = testing::PatchBuilder::ppf30(0, 0, 1);
    for (std::size_t at = from; at < to; at += 252) {
        const std::size_t end = std::min(at + 252, to);
        const Bytes data(m_rev1.begin() + at, m_rev1.begin() + end);
        const Bytes undo(m_usa.begin() + at, m_usa.begin() + end);
        if (data != undo) {  // the empty frames both revisions share are no change
            ppf.record(static_cast<std::int64_t>(at), data, undo);
        }
    }
    testing::writeBytes(m_dir / "rev1.ppf", ppf.build());
    const std::string again = "The image is again Game (USA), \"Game (USA).bin\", as the DAT lists it.\n";
    struct Case {
        const char* image;
        const char* patch;
        std::vector<std::string> options;
        const char* says;  // the line added, or nothing where there is none
    };
    const Case cases[] = {
        {"rev1.bin", "undo.bps", {}, again.c_str()},
        {"rev1.bin", "undo.ups", {}, again.c_str()},
        {"rev1.bin", "undo.bps", {"-o"}, again.c_str()},
        {"rev1.bin", "rev1.ppf", {"--undo"}, again.c_str()},
        {"rev1.bin", "rev1.ppf", {"--undo", "-o"}, again.c_str()},
        {"usa.bin",
         "rev1.ppf",
         {},
         "The image is again Game (USA) (Rev 1), \"Game (USA) (Rev 1).bin\", as the DAT lists it.\n"},
        {"europe.bin",
         "rev1.bps",
         {"--force"},
         "The image is not Game (USA) (Rev 1) as the DAT lists it: \"Game (USA) (Rev 1).bin\" differs.\n"},
        {"europe.bin", "rev1.ppf", {"--force"}, nullptr},  // a result no DAT lists
    };
    for (const Case& c : cases) {
        std::string options;
        for (const std::string& o : c.options) {
            options += " " + o;
        }
        SCOPED_TRACE(std::string(c.image) + " " + c.patch + options);
        std::string written[2];
        std::string lines[2];
        for (const bool named : {false, true}) {
            const std::string work = path("work.bin");
            std::filesystem::copy_file(path(c.image), work, std::filesystem::copy_options::overwrite_existing);
            std::vector<std::string> arguments = {"apply", work, path(c.patch)};
            std::string output = work;
            for (const std::string& o : c.options) {
                arguments.push_back(o);
                if (o == "-o") {
                    output = work + ".out";
                    std::filesystem::remove(output);
                    arguments.push_back(output);
                }
            }
            if (named) {
                arguments.insert(arguments.end(), {"--dat", dat});
            }
            const auto run = cli(arguments);
            ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
            lines[named] = run.out;
            const Bytes bytes = testing::readBytes(output);
            written[named] = std::string(bytes.begin(), bytes.end());
        }
        EXPECT_EQ(written[0], written[1]);
        EXPECT_EQ(lines[0].find("The image is"), std::string::npos) << lines[0];
        EXPECT_EQ(lines[1], lines[0] + (c.says != nullptr ? c.says : "")) << lines[1];
    }

    // The DATs of the data folder, without --dat.
    std::filesystem::create_directories(m_dir / "data/tolvane/dats");
    writeDat("clrmamepro", "data/tolvane/dats/discs.dat");
    std::filesystem::copy_file(path("rev1.bin"), path("again.bin"));
    const auto data = cli({"apply", path("again.bin"), path("undo.ups")}, "data");
    ASSERT_EQ(data.exitCode, 0) << data.err;
    EXPECT_NE(data.out.find(again), std::string::npos) << data.out;
}

// A CUE set patched in place and undone: the game named when every track file is the DAT's again, or the files that
// differ where one is not.
TEST_F(DatNotesCliTest, UndoOnACueSetNamesTheGameOrTheTrackThatDiffers) {
    const Bytes audio = testing::trackBytes({"AUDIO", kFrames, testing::Fill::Waveform}, kFrames, 4);
    testing::writeBytes(m_dir / "Game (USA) (Track 1).bin", m_usa);
    testing::writeBytes(m_dir / "Game (USA) (Track 2).bin", audio);
    const std::string sheet =
        "FILE \"Game (USA) (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
        "FILE \"Game (USA) (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
    testing::writeBytes(m_dir / "Game (USA).cue", testing::toBytes(sheet));
    const auto python = testing::runProgram(
        testing::findOnPath("python3"),
        {"tests/cli/write_dat.py", "logiqx", path("cue.dat"), "game:Game (USA)", "--status=verified",
         "Game (USA).cue=" + path("Game (USA).cue"), "Game (USA) (Track 1).bin=" + path("Game (USA) (Track 1).bin"),
         "Game (USA) (Track 2).bin=" + path("Game (USA) (Track 2).bin")});
    ASSERT_EQ(python.exitCode, 0) << python.err;
    // Samples changed in the audio track, its undo bytes the track's own.
    const std::size_t at = m_usa.size() + 1000;
    testing::writeBytes(m_dir / "track2.ppf", testing::PatchBuilder::ppf30(0, 0, 1)
                                                  .record(static_cast<std::int64_t>(at), Bytes(64, 0x5A),
                                                          Bytes(audio.begin() + 1000, audio.begin() + 1064))
                                                  .build());
    const std::string cue = path("Game (USA).cue");
    const auto patched = cli({"apply", cue, path("track2.ppf"), "--dat", path("cue.dat")});
    ASSERT_EQ(patched.exitCode, 0) << patched.err;
    EXPECT_EQ(patched.out.find("The image is"), std::string::npos) << patched.out;

    const auto undone = cli({"apply", cue, path("track2.ppf"), "--undo", "--dat", path("cue.dat")});
    ASSERT_EQ(undone.exitCode, 0) << undone.err;
    EXPECT_NE(undone.out.find("The image is again Game (USA), its 2 files as the DAT lists them.\n"), std::string::npos)
        << undone.out;

    // A UPS patch of the whole disc and its undo: the track files are named, not the disc's CRC-32 the apply checked.
    Bytes disc = m_usa;
    disc.insert(disc.end(), audio.begin(), audio.end());
    Bytes changed = disc;
    changed[at] ^= 0xFF;
    testing::writeBytes(m_dir / "disc.ups", testing::makeUps(disc, changed));
    testing::writeBytes(m_dir / "undo-disc.ups", testing::makeUps(changed, disc));
    ASSERT_EQ(cli({"apply", cue, path("disc.ups")}).exitCode, 0);
    const auto ups = cli({"apply", cue, path("undo-disc.ups"), "--dat", path("cue.dat")});
    ASSERT_EQ(ups.exitCode, 0) << ups.err;
    EXPECT_NE(ups.out.find("The image is again Game (USA), its 2 files as the DAT lists them.\n"), std::string::npos)
        << ups.out;

    // A byte of track 1 changed while the patch was on: the undo gives back track 2 alone.
    ASSERT_EQ(cli({"apply", cue, path("track2.ppf")}).exitCode, 0);
    Bytes first = m_usa;
    first[5 * 2352 + 100] ^= 0x01;
    testing::writeBytes(m_dir / "Game (USA) (Track 1).bin", first);
    const auto half = cli({"apply", cue, path("track2.ppf"), "--undo", "--dat", path("cue.dat")});
    ASSERT_EQ(half.exitCode, 0) << half.err;
    EXPECT_NE(half.out.find("The image is not Game (USA) as the DAT lists it: track 1 differs"), std::string::npos)
        << half.out;
    const auto plain = cli({"apply", cue, path("track2.ppf")});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.out.find("The image is"), std::string::npos) << plain.out;
}

}  // namespace
}  // namespace tolvane::cli
