// Images of every kind as IMAGE of every command of every patch format, run as real programs: for every format a
// sheet is the disc its track files make, which gives what the BIN they join into gives, and an apply in place on it
// writes the one track file the patch changes, leaving the other as it was; for every format a CHD is the disc it
// holds.

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>

#include "engine/VcdiffXdelta3.h"
#include "support/ChdDiscs.h"
#include "support/CliContract.h"
#include "support/ReferencePatches.h"
#include "support/RunProgram.h"
#include "support/TestFiles.h"

namespace tolvane::cli {
namespace {

using testing::Bytes;
using testing::CliCase;
using testing::Expected;
using testing::Fill;
namespace fs = std::filesystem;

enum class Tool { None, Chdman, Xdelta3 };

struct KindCase {
    CliCase run;
    std::vector<Tool> needs;
};

void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.run.name;
}

bool toolsRequired() {
    const char* required = std::getenv("TOLVANE_REQUIRE_TOOLS");
    return required != nullptr && std::string(required) == "1";
}

bool installed(Tool tool) {
    switch (tool) {
        case Tool::Chdman:
            return !testing::chdmanPath().empty();
        case Tool::Xdelta3:
            return !testing::xdelta3Path().empty();
        case Tool::None:
            break;
    }
    return true;
}

const char* toolName(Tool tool) {
    return tool == Tool::Chdman ? "chdman (mame-tools)" : "xdelta3";
}

// The folder every case starts from, made once: a two-track disc as a dump keeps it (disc.cue naming track1.bin,
// a Mode 1 track with its codes, and track2.bin, audio), the BIN they join into (disc.bin), the CHD chdman packs
// from the sheet (disc.chd), a BIN that begins with a sheet's text (sheet-like.bin), and a patch of each format made
// for disc.bin (fix.ppf, fix.ips, fix.ups, fix.bps, fix.vcdiff, the last by xdelta3) with the reverse patch
// tolvane-cli writes for it (fix-rev.ppf, ...).
class Fixture {
public:
    Fixture() {
        const auto cue =
            testing::writeDisc(m_dir.path(), {{"MODE1/2352", 120, Fill::Mixed}, {"AUDIO", 40, Fill::Waveform}}, m_bin);
        fs::rename(cue, m_dir / "disc.cue");
        testing::writeBytes(m_dir / "disc.bin", m_bin);
        if (installed(Tool::Chdman)) {
            testing::runChdman({"createcd", "-i", path("disc.cue"), "-o", path("disc.chd")});
        }
        Bytes sheetLike = m_bin;
        const Bytes text = testing::toBytes("FILE \"track1.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n");
        std::copy(text.begin(), text.end(), sheetLike.begin());
        testing::writeBytes(m_dir / "sheet-like.bin", sheetLike);

        Bytes patched = m_bin;
        for (const std::size_t at : {std::size_t{5000}, std::size_t{40000}, std::size_t{90000}}) {
            patched[at] ^= 0x5A;
            patched[at + 1] ^= 0xA5;
        }
        testing::writeBytes(m_dir / "patched.bin", patched);
        // Every change lies in the data track: what its file holds once the sheet is patched in place.
        testing::writeBytes(m_dir / "patched-track1.bin",
                            Bytes(patched.begin(), patched.begin() + static_cast<std::ptrdiff_t>(120 * 2352)));
        const auto size = static_cast<std::uint32_t>(m_bin.size());
        testing::writeBytes(m_dir / "fix.ppf",
                            testing::PatchBuilder()
                                .imageSize(size)
                                .checkBlock(Bytes(m_bin.begin() + 0x9320, m_bin.begin() + 0x9320 + 1024))
                                .record(5000, {patched[5000], patched[5001]})
                                .record(40000, {patched[40000], patched[40001]})
                                .record(90000, {patched[90000], patched[90001]})
                                .build());
        testing::writeBytes(m_dir / "fix.ips", testing::IpsBuilder()
                                                   .record(5000, {patched[5000], patched[5001]})
                                                   .record(40000, {patched[40000], patched[40001]})
                                                   .record(90000, {patched[90000], patched[90001]})
                                                   .build());
        testing::writeBytes(m_dir / "fix.ups", testing::makeUps(m_bin, patched));
        testing::writeBytes(m_dir / "fix.bps", testing::BpsBuilder(m_bin)
                                                   .sourceRead(5000)
                                                   .targetRead({patched[5000], patched[5001]})
                                                   .sourceCopy(2, size - 5002)
                                                   .build());
        // One that changes the first two bytes alone, leaving every other byte in its place.
        testing::writeBytes(m_dir / "fix-track1.bps", testing::BpsBuilder(m_bin)
                                                          .sourceRead(5000)
                                                          .targetRead({patched[5000], patched[5001]})
                                                          .sourceCopy(5002, size - 5002)
                                                          .build());
        std::vector<std::string> formats{"ppf", "ips", "ups"};
        if (installed(Tool::Xdelta3)) {
            const auto made =
                testing::xdelta3Encode({}, m_dir / "disc.bin", m_dir / "patched.bin", m_dir / "fix.vcdiff");
            if (made.exitCode != 0) {
                throw std::runtime_error("xdelta3 failed: " + made.err);
            }
            formats.emplace_back("vcdiff");
        }
        formats.emplace_back("bps");
        for (const std::string& format : formats) {
            const auto made = testing::runProgram(testing::binDir() / "tolvane-cli",
                                                  {"reverse", path("fix." + format), path("disc.bin")});
            if (made.exitCode != 0) {
                throw std::runtime_error("the reverse of fix." + format + " failed: " + made.err);
            }
        }
    }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    void copyTo(const fs::path& to) const {
        for (const auto& entry : fs::directory_iterator(m_dir.path())) {
            fs::copy_file(entry.path(), to / entry.path().filename());
        }
    }

private:
    testing::TempDir m_dir;
    Bytes m_bin;
};

class ImageKindsCli : public ::testing::TestWithParam<KindCase> {
protected:
    void SetUp() override {
        for (const Tool tool : GetParam().needs) {
            if (!installed(tool)) {
                if (toolsRequired()) {
                    FAIL() << toolName(tool) << " is not installed, and TOLVANE_REQUIRE_TOOLS=1 asks for it";
                }
                GTEST_SKIP() << toolName(tool) << " is not installed (scripts/setup.sh installs it)";
            }
        }
        static const Fixture fixture;
        fixture.copyTo(m_dir.path());
    }

    testing::TempDir m_dir;
};

TEST_P(ImageKindsCli, ExitCodeOutputsAndFiles) {
    testing::checkCliCase(GetParam().run, m_dir.path());
}

struct Format {
    const char* name;         // in the cases' names
    const char* messageName;  // as messages name it
    const char* extension;
    Tool needs;
    bool checksums;  // the patch holds checksums of the file it applies to, so it refuses any other
};

constexpr Format kFormats[] = {
    {"Ppf", "PPF", "ppf", Tool::None, false},
    {"Ips", "IPS", "ips", Tool::None, false},
    {"Ups", "UPS", "ups", Tool::None, true},
    {"Bps", "BPS", "bps", Tool::None, true},
    {"Vcdiff", "VCDIFF", "vcdiff", Tool::Xdelta3, true},
};

struct CommandShape {
    const char* name;
    std::vector<std::string> arguments;  // "IMAGE" and "EXT" stand for the image and the patch's extension
    const char* written;                 // what the command writes when it succeeds; "IMAGE": the image itself
};

const std::vector<CommandShape>& commandShapes() {
    static const std::vector<CommandShape> shapes{
        {"Reverse", {"reverse", "@/fix.EXT", "IMAGE", "@/out.EXT"}, "out.EXT"},
        {"Check", {"check", "@/fix.EXT", "IMAGE"}, nullptr},
        {"Verify", {"verify", "@/fix.EXT", "@/fix-rev.EXT", "IMAGE"}, nullptr},
        {"ApplyToACopy", {"apply", "IMAGE", "@/fix.EXT", "-o", "@/out.bin"}, "out.bin"},
        {"ApplyInPlace", {"apply", "IMAGE", "@/fix.EXT"}, "IMAGE"},
        {"ApplyInPlaceForced", {"apply", "IMAGE", "@/fix.EXT", "--force"}, "IMAGE"},
    };
    return shapes;
}

std::string replaced(std::string text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

// Names and texts outlive the cases that point at them.
const char* kept(std::string text) {
    static std::deque<std::string> texts;
    return texts.emplace_back(std::move(text)).c_str();
}

Expected anything() {
    return {Expected::Match::Containing, {}};
}

KindCase makeCase(const std::string& name, const CommandShape& shape, const Format& format, const std::string& image,
                  int exitCode, Expected err, std::vector<Tool> needs) {
    KindCase c{{kept(name), {}, exitCode, exitCode == 0 ? anything() : testing::nothing(), std::move(err)},
               std::move(needs)};
    for (const std::string& a : shape.arguments) {
        c.run.arguments.push_back(replaced(replaced(a, "IMAGE", "@/" + image), "EXT", format.extension));
    }
    if (shape.written != nullptr) {
        const std::string written = shape.written;
        c.run.written = kept(written == "IMAGE" ? image : replaced(written, "EXT", format.extension));
    }
    if (format.needs != Tool::None) {
        c.needs.push_back(format.needs);
    }
    return c;
}

// A sheet read as its disc: every format's commands on it give what they give on the BIN its tracks join into, and
// an apply in place writes the patched disc's bytes into the track file they change, the only file written.
KindCase cueSheetCase(const std::string& row, const CommandShape& shape, const Format& format) {
    const std::string command = shape.name;
    if (command.starts_with("ApplyInPlace")) {
        KindCase c =
            makeCase("CueSheet" + row + "WritesTheChangedTrack", shape, format, "disc.cue", 0, testing::nothing(), {});
        c.run.out = testing::containing({"1 of its 2 track files written anew"});
        c.run.written = "track1.bin";
        if (std::string(format.name) == "Bps") {
            // fix.bps moves the bytes after its first change, and so changes both files; this one changes one.
            std::replace(c.run.arguments.begin(), c.run.arguments.end(), std::string("@/fix.bps"),
                         std::string("@/fix-track1.bps"));
        } else {
            c.run.sameAs = "patched-track1.bin";
        }
        return c;
    }
    KindCase c = makeCase("CueSheet" + row + "ReadsTheDisc", shape, format, "disc.cue", 0, anything(), {});
    // The BPS patch here writes only the first change: its copy is not patched.bin.
    if (command == "Reverse") {
        c.run.sameAs = kept("fix-rev." + std::string(format.extension));
    } else if (command == "ApplyToACopy" && std::string(format.name) != "Bps") {
        c.run.sameAs = "patched.bin";
    }
    return c;
}

std::vector<KindCase> cases() {
    std::vector<KindCase> all;
    for (const CommandShape& shape : commandShapes()) {
        for (const Format& format : kFormats) {
            const std::string row = std::string(shape.name) + format.name;
            all.push_back(cueSheetCase(row, shape, format));
            {
                // Read as the disc it holds, by every format, as ChdCliTest holds PPF to chdman's unpacking: the
                // reverse is the one made on the BIN the CHD was packed from (ImageRoundTripTest holds the rest).
                KindCase c =
                    makeCase("Chd" + row + "ReadsTheDisc", shape, format, "disc.chd", 0, anything(), {Tool::Chdman});
                const std::string command = shape.name;
                // The BPS patch here writes only the first change: its copy is not patched.bin.
                const bool makesPatchedBin = std::string(format.name) != "Bps";
                c.run.sameAs = command == "Reverse" ? kept("fix-rev." + std::string(format.extension))
                               : command == "ApplyToACopy" && makesPatchedBin ? "patched.bin"
                                                                              : nullptr;
                all.push_back(std::move(c));
            }
            // Text at its start does not make a BIN a sheet (whose bytes a format with checksums would refuse).
            const std::string command = shape.name;
            if (!format.checksums && (command == "Reverse" || command == "ApplyToACopy")) {
                all.push_back(
                    makeCase("BinBeginningLikeASheet" + row, shape, format, "sheet-like.bin", 0, anything(), {}));
            }
        }
    }
    // The commands that read an image without a patch of another format.
    const Format& ppf = kFormats[0];
    const std::vector<CommandShape> imageOnly{
        {"AddUndo", {"add-undo", "@/fix.ppf", "IMAGE", "@/out.ppf"}, "out.ppf"},
        {"CheckCodes", {"check", "IMAGE"}, nullptr},
        {"ImageInfo", {"image-info", "IMAGE"}, nullptr},
    };
    for (const CommandShape& shape : imageOnly) {
        all.push_back(
            makeCase(std::string("CueSheet") + shape.name + "ReadsTheDisc", shape, ppf, "disc.cue", 0, anything(), {}));
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(CommandsAndFormats, ImageKindsCli, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.run.name); });

}  // namespace
}  // namespace tolvane::cli
