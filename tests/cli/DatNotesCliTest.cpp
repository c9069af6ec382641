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

    // A DAT by Python of the games given as write_dat.py takes them ("game:NAME", "FILE=PATH", ...).
    std::string writeDatOf(const std::string& form, const std::string& name,
                           const std::vector<std::string>& games) const {
        std::vector<std::string> arguments = {"tests/cli/write_dat.py", form, path(name)};
        arguments.insert(arguments.end(), games.begin(), games.end());
        const auto python = testing::runProgram(testing::findOnPath("python3"), arguments);
        EXPECT_EQ(python.exitCode, 0) << python.err;
        return path(name);
    }

    // The records that turn `from` into `to` where they differ, at most 252 bytes each, the undo bytes `from`'s where
    // the patch carries undo data.
    static testing::PatchBuilder& changes(testing::PatchBuilder& patch, const Bytes& from, const Bytes& to) {
        const auto size = static_cast<std::ptrdiff_t>(from.size());
        for (std::ptrdiff_t at = 0; at < size; at += 252) {
            const std::ptrdiff_t end = std::min<std::ptrdiff_t>(at + 252, size);
            const Bytes data(to.begin() + at, to.begin() + end);
            const Bytes undo(from.begin() + at, from.begin() + end);
            if (data != undo) {
                patch.record(at, data, undo);
            }
        }
        return patch;
    }

    // The 1024 bytes a patch maker copies into the check block: the image's at 0x9320.
    static Bytes checkBlockOf(const Bytes& image) { return {image.begin() + 0x9320, image.begin() + 0x9320 + 1024}; }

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

// A PPF 2.0 patch names the size of the image it was made for, which is all it tells of its source: info lists the
// dumps of that size the DATs list, one file of a game or a game's track files merged; PPF 1.0 and 3.0 name none.
TEST_F(DatNotesCliTest, InfoOfAPpfPatchListsTheDumpsOfTheSizeItNames) {
    const Bytes japan = testing::trackBytes({"MODE2/2352", kFrames + 10, testing::Fill::Xa}, 0, 6);
    testing::writeBytes(m_dir / "japan.bin", japan);
    const Bytes audio = testing::trackBytes({"AUDIO", 10, testing::Fill::Waveform}, kFrames, 4);
    testing::writeBytes(m_dir / "audio.bin", audio);
    Bytes changed = m_usa;
    changed[0x9320 + 5000] ^= 0x40;
    testing::PatchBuilder usa;
    usa.imageSize(static_cast<std::uint32_t>(m_usa.size())).checkBlock(checkBlockOf(m_usa));
    testing::writeBytes(m_dir / "usa.ppf", changes(usa, m_usa, changed).build());
    testing::PatchBuilder other;
    other.imageSize(static_cast<std::uint32_t>(japan.size())).checkBlock(checkBlockOf(japan));
    testing::writeBytes(m_dir / "japan.ppf", other.record(0x9320 + 5000, Bytes(4, 0x11)).build());
    testing::PatchBuilder none;
    none.imageSize(12345 * 2352).record(0x9320 + 5000, Bytes(4, 0x11));
    testing::writeBytes(m_dir / "none.ppf", none.build());
    testing::PatchBuilder ppf30 = testing::PatchBuilder::ppf30(0, 1, 0);
    ppf30.checkBlock(checkBlockOf(m_usa));
    testing::writeBytes(m_dir / "usa30.ppf", changes(ppf30, m_usa, changed).build());

    struct Case {
        const char* patch;
        const char* says;  // the line added, or nothing
    };
    const Case cases[] = {
        {"usa.ppf",
         "Made for:        a dump of 141120 bytes: of the dumps the DATs list, Game (USA), Game (Europe), Game "
         "(USA) (Rev 1) or Game (Japan)'s file \"Game (Japan) (Track 1).bin\"\n"},
        {"japan.ppf",
         "Made for:        a dump of 164640 bytes: of the dumps the DATs list, Game (Japan) (Rev A)'s file \"Game "
         "(Japan) (Rev A) (Track 1).bin\" or Game (Japan) merged from its 2 track files\n"},
        {"none.ppf", "Made for:        a dump of 29035440 bytes, a size no dump the DATs list has\n"},
        {"usa30.ppf", nullptr},
    };
    // Game (Japan) is a data track of 60 frames and an audio track of 10, its merged BIN the size of Game (Japan)
    // (Rev A)'s data track.
    testing::writeBytes(m_dir / "japan-short.bin",
                        Bytes(japan.begin(), japan.begin() + std::ptrdiff_t{kFrames} * 2352));
    for (const std::string form : {"logiqx", "clrmamepro"}) {
        const std::string dat = writeDatOf(
            form, form + ".dat",
            {"game:Game (USA)", "--status=verified", "Game (USA).bin=" + path("usa.bin"), "game:Game (Europe)",
             "Game (Europe).bin=" + path("europe.bin"), "game:Game (USA) (Rev 1)",
             "Game (USA) (Rev 1).bin=" + path("rev1.bin"), "game:Game (Japan)",
             "Game (Japan) (Track 1).bin=" + path("japan-short.bin"), "Game (Japan) (Track 2).bin=" + path("audio.bin"),
             "game:Game (Japan) (Rev A)", "Game (Japan) (Rev A) (Track 1).bin=" + path("japan.bin"),
             "Game (Japan) (Rev A) (Track 2).bin=" + path("audio.bin")});
        for (const Case& c : cases) {
            SCOPED_TRACE(form + " " + c.patch);
            const auto plain = cli({"info", path(c.patch)});
            ASSERT_EQ(plain.exitCode, 0) << plain.err;
            const auto named = cli({"info", path(c.patch), "--dat", dat});
            ASSERT_EQ(named.exitCode, 0) << named.err;
            EXPECT_EQ(plain.out.find("Made for"), std::string::npos);
            if (c.says == nullptr) {
                EXPECT_EQ(named.out, plain.out);
                continue;
            }
            // Right after the size it comes from.
            const std::size_t size = named.out.find("Image size:");
            ASSERT_NE(size, std::string::npos) << named.out;
            EXPECT_EQ(named.out.find(c.says), named.out.find('\n', size) + 1) << named.out;
            EXPECT_EQ(withoutLines(named.out, {"Made for:"}), plain.out);
        }
        const auto json = nlohmann::json::parse(cli({"info", path("japan.ppf"), "--dat", dat, "--json"}).out);
        const auto& madeFor = json["fields"]["madeFor"];
        EXPECT_EQ(madeFor["size"], 164640);
        ASSERT_EQ(madeFor["dumps"].size(), 2U) << madeFor;
        EXPECT_EQ(madeFor["dumps"][0]["file"], "Game (Japan) (Rev A) (Track 1).bin");
        EXPECT_EQ(madeFor["dumps"][0]["merged"], false);
        EXPECT_EQ(madeFor["dumps"][0]["status"], "listed");
        EXPECT_EQ(madeFor["dumps"][1]["game"], "Game (Japan)");
        EXPECT_TRUE(madeFor["dumps"][1]["file"].is_null());
        EXPECT_EQ(madeFor["dumps"][1]["merged"], true);
        // Past six dumps, the rest counted.
        std::vector<std::string> many;
        for (int i = 1; i <= 8; ++i) {
            many.insert(many.end(), {"game:Game " + std::to_string(i), "Game.bin=" + path("usa.bin")});
        }
        const auto counted = cli({"info", path("usa.ppf"), "--dat", writeDatOf(form, "many.dat", many)});
        EXPECT_NE(counted.out.find("Made for:        a dump of 141120 bytes: of the dumps the DATs list, Game 1, Game "
                                   "2, Game 3, Game 4, Game 5, Game 6 or 2 more\n"),
                  std::string::npos)
            << counted.out;
        const auto plainJson = nlohmann::json::parse(cli({"info", path("japan.ppf"), "--json"}).out);
        EXPECT_FALSE(plainJson["fields"].contains("madeFor"));
        auto namedJson = json;
        namedJson["fields"].erase("madeFor");
        EXPECT_EQ(namedJson, plainJson);
    }
}

// check of a PPF patch that the image does not fit: the patch's size narrows its source down to the dumps of that
// size, its check block rules out the image's own dump where it is one of them, and the image is named; only what
// the patch carries is said. Where the image fits, or the patch tells nothing the DATs can use, no line is added.
TEST_F(DatNotesCliTest, CheckOfAPpfPatchNarrowsItsSourceDown) {
    const Bytes japan = testing::trackBytes({"MODE2/2352", kFrames + 10, testing::Fill::Xa}, 0, 6);
    testing::writeBytes(m_dir / "japan.bin", japan);
    // The USA dump's sector 16 is Rev 1's too: a revision that kept its volume descriptor, as they often do.
    ASSERT_EQ(checkBlockOf(m_usa), checkBlockOf(m_rev1));
    testing::PatchBuilder ppf20;
    ppf20.imageSize(static_cast<std::uint32_t>(m_usa.size())).checkBlock(checkBlockOf(m_usa));
    testing::writeBytes(m_dir / "rev1-20.ppf", changes(ppf20, m_usa, m_rev1).build());
    testing::PatchBuilder ppf30 = testing::PatchBuilder::ppf30(0, 1, 0);
    ppf30.checkBlock(checkBlockOf(m_usa));
    testing::writeBytes(m_dir / "rev1-30.ppf", changes(ppf30, m_usa, m_rev1).build());
    testing::PatchBuilder bare = testing::PatchBuilder::ppf30();
    testing::writeBytes(m_dir / "rev1-bare.ppf", changes(bare, m_usa, m_rev1).build());
    testing::PatchBuilder forJapan;
    forJapan.imageSize(static_cast<std::uint32_t>(japan.size())).checkBlock(checkBlockOf(japan));
    testing::writeBytes(m_dir / "japan.ppf", forJapan.record(0x9320 + 5000, Bytes(4, 0x11)).build());

    const std::string all = " of the dumps the DATs list, Game (USA), Game (Europe) or Game (USA) (Rev 1)";
    struct Case {
        const char* patch;
        const char* image;
        int exitCode;
        std::string says;  // the line added, or nothing
    };
    const Case cases[] = {
        {"rev1-20.ppf", "usa.bin", 0, ""},
        {"rev1-20.ppf", "rev1.bin", 1, ""},  // already patched
        {"rev1-20.ppf", "europe.bin", 1,
         "The patch is for a dump of 141120 bytes: of the dumps the DATs list, Game (USA) or Game (USA) (Rev 1); this "
         "image is Game (Europe) (\"Game (Europe).bin\", listed dump), whose bytes at 0x9320 are not the patch's "
         "check block.\n"},
        {"rev1-20.ppf", "japan.bin", 1,
         "The patch is for a dump of 141120 bytes:" + all +
             "; this image is Game (Japan) (\"Game (Japan).bin\", listed dump).\n"},
        // An image no DAT lists rules nothing out.
        {"rev1-20.ppf", "unknown.bin", 1, "The patch is for a dump of 141120 bytes:" + all + ".\n"},
        {"japan.ppf", "usa.bin", 1,
         "The patch is for a dump of 164640 bytes: of the dumps the DATs list, only Game (Japan) (\"Game "
         "(Japan).bin\", listed dump); this image is Game (USA) (\"Game (USA).bin\", verified dump).\n"},
        {"rev1-30.ppf", "usa.bin", 0, ""},
        {"rev1-30.ppf", "europe.bin", 1,
         "The patch is for another dump: its check block is not this image's bytes at 0x9320; this image is Game "
         "(Europe) (\"Game (Europe).bin\", listed dump).\n"},
        {"rev1-30.ppf", "unknown.bin", 1, ""},   // nothing to name
        {"rev1-bare.ppf", "europe.bin", 0, ""},  // no size, no block: nothing tells it apart
    };
    for (const std::string form : {"logiqx", "clrmamepro"}) {
        const std::string dat = writeDatOf(form, form + ".dat",
                                           {"game:Game (USA)", "--status=verified", "Game (USA).bin=" + path("usa.bin"),
                                            "game:Game (Europe)", "Game (Europe).bin=" + path("europe.bin"),
                                            "game:Game (USA) (Rev 1)", "Game (USA) (Rev 1).bin=" + path("rev1.bin"),
                                            "game:Game (Japan)", "Game (Japan).bin=" + path("japan.bin")});
        for (const Case& c : cases) {
            SCOPED_TRACE(form + " " + c.patch + " " + c.image);
            const auto with = cli({"check", path(c.patch), path(c.image), "--dat", dat});
            EXPECT_EQ(with.exitCode, c.exitCode) << with.out << with.err;
            const auto without = cli({"check", path(c.patch), path(c.image)});
            EXPECT_EQ(without.exitCode, c.exitCode) << without.out << without.err;
            EXPECT_EQ(with.out, without.out + c.says);
            EXPECT_EQ(without.out.find("The patch is for"), std::string::npos) << without.out;
        }
    }
}

// A merged BIN (a whole disc in one file) is named by the game whose track files it holds, split by their sizes as
// the DAT lists them: as a patch's source, where the CRC-32 of those files one after another is the patch's; as the
// image check holds against a patch for another revision; and after an apply or an undo, with the track that differs.
TEST_F(DatNotesCliTest, AMergedBinIsNamedByTheTrackFilesOfItsGame) {
    const Bytes audio = testing::trackBytes({"AUDIO", kFrames, testing::Fill::Waveform}, kFrames, 4);
    const Bytes audio1 = testing::trackBytes({"AUDIO", kFrames, testing::Fill::Waveform}, kFrames, 9);
    testing::writeBytes(m_dir / "usa-2.bin", audio);
    testing::writeBytes(m_dir / "rev1-2.bin", audio1);
    Bytes usa = m_usa;
    usa.insert(usa.end(), audio.begin(), audio.end());
    Bytes rev1 = m_rev1;
    rev1.insert(rev1.end(), audio1.begin(), audio1.end());
    testing::writeBytes(m_dir / "usa-merged.bin", usa);
    testing::writeBytes(m_dir / "rev1-merged.bin", rev1);
    const std::string dat =
        writeDatOf("logiqx", "merged.dat",
                   {"game:Game (USA)", "--status=verified", "Game (USA) (Track 1).bin=" + path("usa.bin"),
                    "Game (USA) (Track 2).bin=" + path("usa-2.bin"), "game:Game (USA) (Rev 1)",
                    "Game (USA) (Rev 1) (Track 1).bin=" + path("rev1.bin"),
                    "Game (USA) (Rev 1) (Track 2).bin=" + path("rev1-2.bin"), "game:Game (Europe)",
                    "Game (Europe).bin=" + path("europe.bin")});

    // check: a patch made for the merged Rev 1, held against the merged USA disc and against one with a changed byte.
    Bytes rev1Changed = rev1;
    rev1Changed[m_rev1.size() + 100] ^= 0x08;
    testing::writeBytes(m_dir / "rev1-merged.ups", testing::makeUps(rev1, rev1Changed));
    Bytes usaOff = usa;
    usaOff[5 * 2352 + 100] ^= 0x01;
    testing::writeBytes(m_dir / "usa-off.bin", usaOff);
    testing::PatchBuilder ppf20;
    ppf20.imageSize(static_cast<std::uint32_t>(usa.size())).checkBlock(checkBlockOf(usa));
    testing::writeBytes(m_dir / "usa-merged.ppf", ppf20.record(0x9320 + 5000, Bytes(4, 0x11)).build());
    // A patch made on the Europe dump, its check block that dump's, and the USA disc as its CUE set.
    testing::PatchBuilder europe = testing::PatchBuilder::ppf30(0, 1, 0);
    europe.checkBlock(checkBlockOf(testing::readBytes(m_dir / "europe.bin")));
    testing::writeBytes(m_dir / "europe.ppf", europe.record(0x9320 + 5000, Bytes(4, 0x11)).build());
    testing::writeBytes(m_dir / "usa.cue",
                        testing::toBytes("FILE \"usa.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                         "FILE \"usa-2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"));
    struct CheckCase {
        const char* patch;
        const char* image;
        std::string says;
    };
    const CheckCase checks[] = {
        {"rev1-merged.ups", "usa-merged.bin",
         "The patch is for Game (USA) (Rev 1), merged from its 2 track files; this image is Game (USA), merged from "
         "its 2 track files, each as the DAT lists it.\n"},
        {"rev1-merged.ups", "usa-off.bin",
         "The patch is for Game (USA) (Rev 1), merged from its 2 track files; this image is closest to Game (USA), "
         "merged from its 2 track files: track 1 differs, track 2 matches.\n"},
        {"rev1-merged.ups", "europe.bin",
         "The patch is for Game (USA) (Rev 1), merged from its 2 track files; this image is Game (Europe) (\"Game "
         "(Europe).bin\", listed dump).\n"},
        {"usa-merged.ppf", "europe.bin",
         "The patch is for a dump of 282240 bytes: of the dumps the DATs list, Game (USA) merged from its 2 track "
         "files or Game (USA) (Rev 1) merged from its 2 track files; this image is Game (Europe) (\"Game "
         "(Europe).bin\", listed dump).\n"},
        {"europe.ppf", "usa.cue",
         "The patch is for another dump: its check block is not this image's bytes at 0x9320; this image is Game "
         "(USA), its 2 files as the DAT lists them.\n"},
    };
    for (const CheckCase& c : checks) {
        SCOPED_TRACE(std::string(c.patch) + " " + c.image);
        const auto with = cli({"check", path(c.patch), path(c.image), "--dat", dat});
        EXPECT_EQ(with.exitCode, 1) << with.out << with.err;
        const auto without = cli({"check", path(c.patch), path(c.image)});
        EXPECT_EQ(with.out, without.out + c.says);
    }

    // info: a patch's source or target that is a merge of a game's track files, by its CRC-32.
    const auto info = cli({"info", path("rev1-merged.ups"), "--dat", dat});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("Made for:        Game (USA) (Rev 1), merged from its 2 track files, listed dump\n"
                            "Makes:           no dump the DATs list\n"),
              std::string::npos)
        << info.out;
    EXPECT_EQ(withoutLines(info.out, {"Made for:", "Makes:"}), cli({"info", path("rev1-merged.ups")}).out);
    const auto json = nlohmann::json::parse(cli({"info", path("rev1-merged.ups"), "--dat", dat, "--json"}).out);
    EXPECT_EQ(json["fields"]["madeFor"]["game"], "Game (USA) (Rev 1)");
    EXPECT_TRUE(json["fields"]["madeFor"]["file"].is_null());
    EXPECT_TRUE(json["fields"]["makes"].is_null());

    // apply: samples of track 2 changed by a PPF patch with undo data, and a UPS patch back.
    Bytes changed = usa;
    std::fill_n(changed.begin() + static_cast<std::ptrdiff_t>(m_usa.size() + 1000), 64, 0x5A);
    testing::PatchBuilder ppf = testing::PatchBuilder::ppf30(0, 0, 1);
    testing::writeBytes(m_dir / "audio.ppf", changes(ppf, usa, changed).build());
    testing::writeBytes(m_dir / "back.ups", testing::makeUps(changed, usa));
    const auto back = cli({"info", path("back.ups"), "--dat", dat});
    EXPECT_NE(back.out.find("Makes:           Game (USA), merged from its 2 track files, verified dump\n"),
              std::string::npos)
        << back.out;
    const std::string again =
        "The image is again Game (USA), merged from its 2 track files, each as the DAT lists it.\n";
    struct ApplyCase {
        Bytes image;
        const char* patch;
        bool undo;
        std::string says;
    };
    Bytes changedOff = changed;
    changedOff[5 * 2352 + 100] ^= 0x01;
    const ApplyCase applies[] = {
        {usa, "audio.ppf", false, ""},  // a disc no DAT lists
        {changed, "audio.ppf", true, again},
        {changed, "back.ups", false, again},
        {changedOff, "audio.ppf", true,
         "The image is not Game (USA) as the DAT lists it: track 1 differs, track 2 matches.\n"},
    };
    for (const ApplyCase& c : applies) {
        SCOPED_TRACE(std::string(c.patch) + (c.undo ? " --undo" : "") + " " + c.says);
        std::string written[2];
        std::string lines[2];
        for (const bool named : {false, true}) {
            const std::string work = path("work.bin");
            testing::writeBytes(work, c.image);
            std::vector<std::string> arguments = {"apply", work, path(c.patch)};
            if (c.undo) {
                arguments.push_back("--undo");
            }
            if (named) {
                arguments.insert(arguments.end(), {"--dat", dat});
            }
            const auto run = cli(arguments);
            ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
            lines[named] = run.out;
            const Bytes bytes = testing::readBytes(work);
            written[named] = std::string(bytes.begin(), bytes.end());
        }
        EXPECT_EQ(written[0], written[1]);
        EXPECT_EQ(lines[1], lines[0] + c.says);
    }
}

// reverse names the image it reversed against where the DATs list it: a UPS or BPS patch's source by the CRC-32 the
// reverse checked, any other image by a read of it; a disc's track files and a merged BIN as their game. The undo
// patch, the other lines and the exit status are those of a run with no DAT given and none installed.
TEST_F(DatNotesCliTest, ReverseNamesTheImageItReversedAgainst) {
    const Bytes audio = testing::trackBytes({"AUDIO", kFrames, testing::Fill::Waveform}, kFrames, 4);
    const Bytes japan = track(6);
    testing::writeBytes(m_dir / "Game (Japan) (Track 1).bin", japan);
    testing::writeBytes(m_dir / "Game (Japan) (Track 2).bin", audio);
    testing::writeBytes(m_dir / "Game (Japan).cue",
                        testing::toBytes("FILE \"Game (Japan) (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                         "    INDEX 01 00:00:00\nFILE \"Game (Japan) (Track 2).bin\" BINARY\n"
                                         "  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"));
    Bytes merged = japan;
    merged.insert(merged.end(), audio.begin(), audio.end());
    testing::writeBytes(m_dir / "japan-merged.bin", merged);
    Bytes samples = merged;
    std::fill_n(samples.begin() + static_cast<std::ptrdiff_t>(japan.size() + 1000), 64, 0x5A);
    testing::writeBytes(m_dir / "japan-merged.ups", testing::makeUps(merged, samples));
    testing::PatchBuilder audioPpf = testing::PatchBuilder::ppf30(0, 0, 1);
    testing::writeBytes(m_dir / "audio.ppf", changes(audioPpf, merged, samples).build());
    testing::PatchBuilder ppf20;
    ppf20.imageSize(static_cast<std::uint32_t>(m_usa.size())).checkBlock(checkBlockOf(m_usa));
    testing::writeBytes(m_dir / "rev1-20.ppf", changes(ppf20, m_usa, m_rev1).build());
    testing::PatchBuilder ppf30 = testing::PatchBuilder::ppf30(0, 1, 1);
    ppf30.checkBlock(checkBlockOf(m_usa));
    testing::writeBytes(m_dir / "rev1-30.ppf", changes(ppf30, m_usa, m_rev1).build());
    const std::vector<std::string> games = {"game:Game (USA)",
                                            "--status=verified",
                                            "Game (USA).bin=" + path("usa.bin"),
                                            "game:Game (Europe)",
                                            "Game (Europe).bin=" + path("europe.bin"),
                                            "game:Game (USA) (Rev 1)",
                                            "Game (USA) (Rev 1).bin=" + path("rev1.bin"),
                                            "game:Game (Japan)",
                                            "Game (Japan) (Track 1).bin=" + path("Game (Japan) (Track 1).bin"),
                                            "Game (Japan) (Track 2).bin=" + path("Game (Japan) (Track 2).bin")};
    const std::string dat = writeDatOf("logiqx", "discs.dat", games);
    std::filesystem::create_directories(m_dir / "bare/tolvane/dats");

    const std::string usa = "The image is Game (USA), \"Game (USA).bin\", verified dump.\n";
    struct Case {
        const char* patch;
        const char* image;
        std::vector<std::string> options;
        std::string says;  // the line added, or nothing
    };
    const Case cases[] = {
        {"rev1.bps", "usa.bin", {}, usa},
        {"rev1.ups", "usa.bin", {}, usa},
        {"rev1-20.ppf", "usa.bin", {}, usa},
        {"rev1-30.ppf", "usa.bin", {"--strict"}, usa},
        {"japan-merged.ups",
         "japan-merged.bin",
         {},
         "The image is Game (Japan), merged from its 2 track files, each as the DAT lists it.\n"},
        {"audio.ppf", "Game (Japan).cue", {}, "The image is Game (Japan), its 2 files as the DAT lists them.\n"},
        // The CRC-32 the reverse checked is the disc's: the sheet's track files are read for their names.
        {"japan-merged.ups", "Game (Japan).cue", {}, "The image is Game (Japan), its 2 files as the DAT lists them.\n"},
        {"rev1-20.ppf", "unknown.bin", {}, ""},  // a misfit, warned about and reversed: no dump to name
    };
    const std::string undo = path("undo.out");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.patch) + " " + c.image);
        // No DAT and no folder, no DAT in the folder, the DAT given.
        testing::ProgramResult runs[3];
        std::string written[3];
        for (int i = 0; i < 3; ++i) {
            std::filesystem::remove(undo);
            std::vector<std::string> arguments = {"reverse", path(c.patch), path(c.image), undo};
            arguments.insert(arguments.end(), c.options.begin(), c.options.end());
            if (i == 2) {
                arguments.insert(arguments.end(), {"--dat", dat});
            }
            runs[i] = cli(arguments, i == 1 ? "bare" : "empty");
            ASSERT_EQ(runs[i].exitCode, 0) << runs[i].out << runs[i].err;
            const Bytes bytes = testing::readBytes(undo);
            written[i] = std::string(bytes.begin(), bytes.end());
        }
        EXPECT_EQ(runs[0].out.find("The image is"), std::string::npos) << runs[0].out;
        EXPECT_EQ(runs[1].out, runs[0].out);
        EXPECT_EQ(runs[2].out, runs[0].out + c.says);
        EXPECT_EQ(runs[1].err, runs[0].err);
        EXPECT_EQ(runs[2].err, runs[0].err);
        EXPECT_EQ(written[1], written[0]);
        EXPECT_EQ(written[2], written[0]);
    }

    // The DATs of the data folder, without --dat.
    std::filesystem::create_directories(m_dir / "data/tolvane/dats");
    writeDatOf("clrmamepro", "data/tolvane/dats/discs.dat", games);
    const auto data = cli({"reverse", path("rev1.ups"), path("usa.bin"), undo}, "data");
    ASSERT_EQ(data.exitCode, 0) << data.err;
    EXPECT_NE(data.out.find(usa), std::string::npos) << data.out;
}

// A reverse or an apply that refuses an image that is not the patch's source says in words which dump the patch is
// for and which this image is, after the refusal, as check says it: a UPS or BPS patch from the CRC-32 the run
// read, a PPF patch from its size and check block. An image no DAT lists, or the patch's own target, is refused as
// it is. Nothing is written, and the exit status and every other line are those of a run without DATs.
TEST_F(DatNotesCliTest, ReverseAndApplyNameTheWrongSource) {
    testing::PatchBuilder ppf20;
    ppf20.imageSize(static_cast<std::uint32_t>(m_usa.size())).checkBlock(checkBlockOf(m_usa));
    testing::writeBytes(m_dir / "rev1-20.ppf", changes(ppf20, m_usa, m_rev1).build());
    const std::string dat = writeDat("logiqx", "discs.dat");
    const std::string crcs =
        "tolvane-cli: The patch is for Game (USA); this image is Game (Europe) (\"Game (Europe).bin\", listed dump).\n";
    const std::string ppf =
        "tolvane-cli: The patch is for a dump of 141120 bytes: of the dumps the DATs list, Game (USA) or Game (USA) "
        "(Rev 1); this image is Game (Europe) (\"Game (Europe).bin\", listed dump), whose bytes at 0x9320 are not the "
        "patch's check block.\n";
    struct Case {
        const char* command;
        const char* patch;
        const char* image;
        std::vector<std::string> options;
        std::string says;  // the line added to standard error, or nothing
    };
    const Case cases[] = {
        {"reverse", "rev1.bps", "europe.bin", {}, crcs},
        {"reverse", "rev1.ups", "europe.bin", {}, crcs},
        {"reverse", "rev1.ups", "europe.bin", {"--with-edc"}, crcs},
        {"reverse", "rev1-20.ppf", "europe.bin", {"--strict"}, ppf},
        {"reverse", "rev1.bps", "unknown.bin", {}, ""},
        {"reverse", "rev1.bps", "rev1.bin", {}, ""},  // the patch's target
        {"reverse", "rev1-20.ppf", "rev1.bin", {"--strict"}, ""},
        {"apply", "rev1.bps", "europe.bin", {}, crcs},
        {"apply", "rev1.ups", "europe.bin", {"-o"}, crcs},
        {"apply", "rev1-20.ppf", "europe.bin", {}, ppf},
        {"apply", "rev1.ups", "unknown.bin", {}, ""},
        {"apply", "rev1.bps", "rev1.bin", {}, ""},
    };
    const std::string work = path("work.bin");
    const std::string out = path("out.bin");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.patch + " " + c.image);
        testing::ProgramResult runs[2];
        for (const bool named : {false, true}) {
            std::filesystem::copy_file(path(c.image), work, std::filesystem::copy_options::overwrite_existing);
            std::filesystem::remove(out);
            std::vector<std::string> arguments = {c.command};
            if (std::string(c.command) == "reverse") {
                arguments.insert(arguments.end(), {path(c.patch), work, out});
            } else {
                arguments.insert(arguments.end(), {work, path(c.patch)});
            }
            for (const std::string& o : c.options) {
                arguments.push_back(o);
                if (o == "-o") {
                    arguments.push_back(out);
                }
            }
            if (named) {
                arguments.insert(arguments.end(), {"--dat", dat});
            }
            runs[named] = cli(arguments);
            EXPECT_EQ(runs[named].exitCode, 1) << runs[named].out << runs[named].err;
            EXPECT_EQ(testing::readBytes(work), testing::readBytes(path(c.image)));
            EXPECT_FALSE(std::filesystem::exists(out));
        }
        EXPECT_EQ(runs[0].err.find("The patch is for"), std::string::npos) << runs[0].err;
        EXPECT_EQ(runs[1].out, runs[0].out);
        EXPECT_EQ(runs[1].err, runs[0].err + c.says);
    }
}

}  // namespace
}  // namespace tolvane::cli
