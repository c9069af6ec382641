// Every patch format on every image kind, run as real programs: a patch made for the BIN reverses, checks,
// verifies and applies on the image of that disc as on the BIN itself. Each case holds Tolvane to an outside
// applier (the project's reference appliers, xdelta3 for VCDIFF) and the image kind to its outside tool (chdman
// for CHD, the tests' encoder for ECM, a sheet with a BIN per track as dumps keep it): the undo, applied by the
// reference to the patched disc, gives back the original; the undo's bytes and the commands' verdicts are the BIN's;
// what apply writes, unpacked by the outside tool, is the patched disc (an ECM image's by the tests' decoder, which
// also finds every sector the patch broke the codes of stored literally). A sheet is written as a sheet with its
// track files, in place too (a track file kept as its ECM image as a new ECM image of its patched bytes). A sheet and
// an ECM image give a new CHD of their tracks, which chdman verifies and unpacks to the patched disc, with the SHA-1s
// chdman's own CHD of the patched dump has. A new format or image kind is one row below.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "engine/cd/Sector.h"
#include "engine/formats/Formats.h"
#include "support/ChdDiscs.h"
#include "support/EcmReference.h"
#include "support/OutsideTools.h"
#include "support/ReferencePatches.h"
#include "support/RunProgram.h"
#include "support/SlowCdCodes.h"
#include "support/TestFiles.h"
#include "support/VcdiffXdelta3.h"

namespace tolvane::cli {
namespace {

using testing::Bytes;
using testing::Fill;
namespace fs = std::filesystem;

testing::ProgramResult cli(const std::vector<std::string>& arguments) {
    return testing::runProgram(testing::binDir() / "tolvane-cli", arguments);
}

// What a command said, with the image's path made the same whatever its kind, so that two runs compare.
std::string said(const testing::ProgramResult& run, const fs::path& image) {
    std::string text = "exit " + std::to_string(run.exitCode) + "\n" + run.out + run.err;
    const std::string name = image.string();
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
        text.replace(at, name.size(), "IMAGE");
    }
    return text;
}

// Where the disc's bytes change: in the Mode 2 track the data of two Form 1 sectors and of a Form 2 sector with its
// EDC and one without, in the Mode 1 track a sector's data, in the audio track some samples.
struct Change {
    std::size_t at;
    Bytes bytes;
};

constexpr std::uint32_t kFrame = 2352;
const std::vector<testing::TrackSpec> kTracks{
    {"MODE2/2352", 130, Fill::Xa},
    {"MODE1/2352", 120, Fill::Mixed},
    {"AUDIO", 120, Fill::Waveform},
    {"AUDIO", 125, Fill::Waveform},
};

// The first Form 2 sector of the Mode 2 track with its EDC (or, `withEdc` false, without it).
std::size_t form2Sector(const Bytes& disc, bool withEdc) {
    for (std::size_t sector = 0; sector < kTracks[0].frames; ++sector) {
        const std::uint8_t* bytes = disc.data() + sector * kFrame;
        const bool edc = (bytes[2348] | bytes[2349] | bytes[2350] | bytes[2351]) != 0;
        if (bytes[15] == 2 && (bytes[18] & 0x20) != 0 && edc == withEdc) {
            return sector;
        }
    }
    throw std::runtime_error("the Mode 2 track has no such Form 2 sector");
}

std::vector<Change> changesOf(const Bytes& original) {
    std::vector<Change> changes;
    for (const std::size_t at :
         {std::size_t{3} * kFrame + 40, std::size_t{70} * kFrame + 700, form2Sector(original, true) * kFrame + 500,
          form2Sector(original, false) * kFrame + 500, std::size_t{150} * kFrame + 30,
          std::size_t{300} * kFrame + 1001}) {
        Bytes bytes(original.begin() + static_cast<std::ptrdiff_t>(at),
                    original.begin() + static_cast<std::ptrdiff_t>(at + 9));
        for (std::uint8_t& b : bytes) {
            b ^= 0x5A;
        }
        changes.push_back({at, bytes});
    }
    // In order, as a BPS patch's actions come.
    std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.at < b.at; });
    return changes;
}

Bytes changed(Bytes disc, const std::vector<Change>& changes) {
    for (const Change& change : changes) {
        std::copy(change.bytes.begin(), change.bytes.end(), disc.begin() + static_cast<std::ptrdiff_t>(change.at));
    }
    return disc;
}

// One patch format: how a patch from one disc to another is made, and how the outside applier applies one.
struct Format {
    const char* name;
    const char* extension;
    bool needsXdelta3;
    std::function<Bytes(const Bytes& from, const Bytes& to, const std::vector<Change>& changes, const fs::path& dir)>
        make;
    std::function<Bytes(const Bytes& patch, const Bytes& image, const fs::path& dir)> apply;
};

// What a patch writes: the changes, and where `to` is longer its tail, in pieces a PPF record can hold.
std::vector<Change> withTail(const Bytes& from, const Bytes& to, std::vector<Change> changes) {
    constexpr std::size_t kPiece = 255;
    for (std::size_t at = from.size(); at < to.size(); at += kPiece) {
        const std::size_t end = std::min(to.size(), at + kPiece);
        changes.push_back(
            {at, Bytes(to.begin() + static_cast<std::ptrdiff_t>(at), to.begin() + static_cast<std::ptrdiff_t>(end))});
    }
    return changes;
}

Bytes xdelta3(const std::vector<std::string>& arguments) {
    const auto run = testing::runProgram(testing::xdelta3Path(), arguments);
    if (run.exitCode != 0) {
        throw std::runtime_error("xdelta3 failed: " + run.err);
    }
    return {};
}

const std::vector<Format>& formats() {
    static const std::vector<Format> all{
        {"Ppf", "ppf", false,
         [](const Bytes& from, const Bytes& to, const std::vector<Change>& changes, const fs::path&) {
             testing::PatchBuilder builder;
             builder.imageSize(static_cast<std::uint32_t>(from.size()));
             for (const Change& change : withTail(from, to, changes)) {
                 builder.record(static_cast<std::int64_t>(change.at), change.bytes);
             }
             return builder.build();
         },
         [](const Bytes& patch, const Bytes& image, const fs::path&) { return testing::applyPatch(image, patch); }},
        {"Ips", "ips", false,
         [](const Bytes& from, const Bytes& to, const std::vector<Change>& changes, const fs::path&) {
             testing::IpsBuilder builder;
             for (const Change& change : withTail(from, to, changes)) {
                 builder.record(static_cast<std::uint32_t>(change.at), change.bytes);
             }
             return builder.build();
         },
         [](const Bytes& patch, const Bytes& image, const fs::path&) {
             return testing::applyIpsReference(patch, image);
         }},
        {"Ups", "ups", false,
         [](const Bytes& from, const Bytes& to, const std::vector<Change>&, const fs::path&) {
             return testing::makeUps(from, to);
         },
         [](const Bytes& patch, const Bytes& image, const fs::path&) {
             return testing::applyUpsReference(patch, image);
         }},
        {"Bps", "bps", false,
         [](const Bytes& from, const Bytes& to, const std::vector<Change>& changes, const fs::path&) {
             testing::BpsBuilder builder(from);
             std::size_t done = 0;
             for (const Change& change : withTail(from, to, changes)) {
                 if (change.at > done) {
                     builder.sourceRead(change.at - done);
                 }
                 builder.targetRead(change.bytes);
                 done = change.at + change.bytes.size();
             }
             if (done < to.size()) {
                 builder.sourceRead(to.size() - done);
             }
             return builder.build();
         },
         [](const Bytes& patch, const Bytes& image, const fs::path&) {
             return testing::applyBpsReference(patch, image);
         }},
        {"Vcdiff", "vcdiff", true,
         [](const Bytes& from, const Bytes& to, const std::vector<Change>&, const fs::path& dir) {
             testing::writeBytes(dir / "xd-from", from);
             testing::writeBytes(dir / "xd-to", to);
             xdelta3(
                 {"-e", "-f", "-s", (dir / "xd-from").string(), (dir / "xd-to").string(), (dir / "xd-patch").string()});
             return testing::readBytes(dir / "xd-patch");
         },
         [](const Bytes& patch, const Bytes& image, const fs::path& dir) {
             testing::writeBytes(dir / "xd-patch", patch);
             testing::writeBytes(dir / "xd-from", image);
             xdelta3(
                 {"-d", "-f", "-s", (dir / "xd-from").string(), (dir / "xd-patch").string(), (dir / "xd-to").string()});
             return testing::readBytes(dir / "xd-to");
         }},
    };
    return all;
}

// A sheet at `sheet` over one file a track, named as Redump names them ("disc (Track 1).bin"), with CRLF lines; with
// `dataAsEcm`, the first track's file kept only as its ECM image ("disc (Track 1).bin.ecm"), as many sets are.
void writeTrackFiles(const Bytes& disc, const fs::path& sheet, bool dataAsEcm = false) {
    std::string text;
    std::size_t at = 0;
    for (std::size_t track = 1; track <= kTracks.size(); ++track) {
        const std::string name = sheet.stem().string() + " (Track " + std::to_string(track) + ").bin";
        const std::size_t length = std::size_t{kTracks[track - 1].frames} * kFrame;
        const Bytes bytes(disc.begin() + static_cast<std::ptrdiff_t>(at),
                          disc.begin() + static_cast<std::ptrdiff_t>(at + length));
        if (dataAsEcm && track == 1) {
            testing::writeBytes(sheet.parent_path() / (name + ".ecm"), testing::ecm::encode(bytes));
        } else {
            testing::writeBytes(sheet.parent_path() / name, bytes);
        }
        at += length;
        text += "FILE \"" + name + "\" BINARY\r\n  TRACK 0" + std::to_string(track) + " " + kTracks[track - 1].type +
                "\r\n    INDEX 01 00:00:00\r\n";
    }
    testing::writeBytes(sheet, testing::toBytes(text));
}

// The disc a sheet written by writeTrackFiles makes: its track files joined (an ECM image decoded by the tests' own
// decoder).
Bytes trackFilesOf(const fs::path& sheet) {
    Bytes disc;
    for (std::size_t track = 1; track <= kTracks.size(); ++track) {
        const fs::path file =
            sheet.parent_path() / (sheet.stem().string() + " (Track " + std::to_string(track) + ").bin");
        const Bytes bytes = fs::exists(file) ? testing::readBytes(file)
                                             : testing::ecm::decode(testing::readBytes(file.string() + ".ecm"));
        disc.insert(disc.end(), bytes.begin(), bytes.end());
    }
    return disc;
}

// One image kind: how the outside tool makes an image of a disc (from its sheet and track files), how an image is
// copied, and what disc an image of this kind holds; for a kind whose patched disc is written as a BIN, `disc` is
// empty and `is` is how its refusals name it.
struct Kind {
    const char* name;
    const char* extension;
    bool needsChdman;
    std::function<void(const fs::path& cue, const Bytes& disc, const fs::path& image)> make;
    std::function<Bytes(const fs::path& image, const fs::path& dir)> disc;
    const char* is = nullptr;
    std::function<void(const fs::path& from, const fs::path& to)> copy = [](const fs::path& from, const fs::path& to) {
        fs::copy_file(from, to);
    };
};

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> all{
        {"Bin", "bin", false,
         [](const fs::path&, const Bytes& disc, const fs::path& image) { testing::writeBytes(image, disc); },
         [](const fs::path& image, const fs::path&) { return testing::readBytes(image); }},
        {"Chd", "chd", true,
         [](const fs::path& cue, const Bytes&, const fs::path& image) {
             testing::runChdman({"createcd", "-i", cue.string(), "-o", image.string()});
         },
         [](const fs::path& image, const fs::path& dir) {
             testing::runChdman({"extractcd", "-f", "-i", image.string(), "-o", (dir / "x.cue").string(), "-ob",
                                 (dir / "x.bin").string()});
             return testing::readBytes(dir / "x.bin");
         }},
        {"Ecm", "ecm", false,
         [](const fs::path&, const Bytes& disc, const fs::path& image) {
             testing::writeBytes(image, testing::ecm::encode(disc));
         },
         [](const fs::path& image, const fs::path&) { return testing::ecm::decode(testing::readBytes(image)); },
         "is an ECM image"},
        {"Cue", "cue", false,
         [](const fs::path&, const Bytes& disc, const fs::path& image) { writeTrackFiles(disc, image); },
         [](const fs::path& image, const fs::path&) { return trackFilesOf(image); }, "is a CUE sheet",
         [](const fs::path& from, const fs::path& to) { writeTrackFiles(trackFilesOf(from), to); }},
        {"CueOverEcm", "cue", false,
         [](const fs::path&, const Bytes& disc, const fs::path& image) { writeTrackFiles(disc, image, true); },
         [](const fs::path& image, const fs::path&) { return trackFilesOf(image); }, "is a CUE sheet",
         [](const fs::path& from, const fs::path& to) { writeTrackFiles(trackFilesOf(from), to, true); }},
    };
    return all;
}

const Kind& kindNamed(const std::string& name) {
    return *std::find_if(kinds().begin(), kinds().end(), [&](const Kind& kind) { return kind.name == name; });
}

// The names of the files in `dir`, sorted.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every file in `dir` with its bytes.
std::map<std::string, Bytes> filesIn(const fs::path& dir) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        files[entry.path().filename().string()] = testing::readBytes(entry.path());
    }
    return files;
}

// Shared by every test of the program: the disc and its patched self, made once, and made as each test first asks
// for them, an image of each kind of both (by the kind's outside tool), a patch of each format from one to the
// other, one that also makes the disc a frame longer, and the undo tolvane-cli writes for the patch on the BIN.
class Shared {
public:
    Shared() {
        m_cue = testing::writeDisc(m_dir / "", kTracks, m_original);
        fs::create_directory(m_dir / "images");
        m_changes = changesOf(m_original);
        m_patched = changed(m_original, m_changes);
        // The patched disc as a dump of it would be: the same sheet over track files holding the patched bytes.
        fs::create_directory(m_dir / "patched-dump");
        Bytes again;
        m_patchedCue = testing::writeDisc(m_dir / "patched-dump", kTracks, again);
        std::size_t at = 0;
        for (std::size_t track = 1; track <= kTracks.size(); ++track) {
            const fs::path file = m_dir / "patched-dump" / ("track" + std::to_string(track) + ".bin");
            const std::size_t length = fs::file_size(file);
            testing::writeBytes(file, Bytes(m_patched.begin() + static_cast<std::ptrdiff_t>(at),
                                            m_patched.begin() + static_cast<std::ptrdiff_t>(at + length)));
            at += length;
        }
    }

    const Bytes& original() const { return m_original; }
    const Bytes& patched() const { return m_patched; }

    const fs::path& image(const Kind& kind, bool patchedDisc = false) {
        const std::string key = std::string(kind.name) + (patchedDisc ? "Patched" : "");
        if (!m_images.contains(key)) {
            const fs::path to =
                m_dir / "images" / (std::string(kind.name) + (patchedDisc ? "-patched." : "-disc.") + kind.extension);
            kind.make(patchedDisc ? m_patchedCue : m_cue, patchedDisc ? m_patched : m_original, to);
            m_images[key] = to;
        }
        return m_images[key];
    }

    const Bytes& patch(const Format& format) {
        if (!m_patches.contains(format.name)) {
            m_patches[format.name] = format.make(m_original, m_patched, m_changes, m_dir.path());
        }
        return m_patches[format.name];
    }

    const Bytes& growing(const Format& format) {
        if (!m_growing.contains(format.name)) {
            Bytes longer = m_patched;
            longer.resize(longer.size() + kFrame, 0x33);
            m_growing[format.name] = format.make(m_original, longer, m_changes, m_dir.path());
        }
        return m_growing[format.name];
    }

    const Bytes& binUndo(const Format& format) {
        if (!m_binUndo.contains(format.name)) {
            const fs::path patchFile = m_dir / (std::string("fix.") + format.extension);
            testing::writeBytes(patchFile, patch(format));
            const fs::path undo = m_dir / (std::string("bin-undo.") + format.extension);
            const auto made = cli({"reverse", patchFile.string(), image(kinds().front()).string(), undo.string()});
            if (made.exitCode != 0) {
                throw std::runtime_error(std::string("the reverse of the ") + format.name +
                                         " patch failed: " + made.err);
            }
            m_binUndo[format.name] = testing::readBytes(undo);
        }
        return m_binUndo[format.name];
    }

private:
    testing::TempDir m_dir;
    fs::path m_cue;
    fs::path m_patchedCue;
    Bytes m_original;
    Bytes m_patched;
    std::vector<Change> m_changes;
    std::map<std::string, fs::path> m_images;  // "Bin", "ChdPatched", ...
    std::map<std::string, Bytes> m_patches;    // by format
    std::map<std::string, Bytes> m_growing;
    std::map<std::string, Bytes> m_binUndo;
};

// A failure to make it fails the test that asks (the next one tries again).
Shared& sharedOnce() {
    static Shared shared;
    return shared;
}

struct Row {
    const Format* format;
    const Kind* kind;
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.format->name << row.kind->name;
}

class ImageRoundTrip : public ::testing::TestWithParam<Row> {
public:
protected:
    void SetUp() override {
        if (GetParam().kind->needsChdman) {
            TOLVANE_NEEDS_CHDMAN();
        }
        if (GetParam().format->needsXdelta3) {
            TOLVANE_NEED_TOOL("xdelta3");
        }
        ASSERT_NO_THROW(sharedOnce());
    }

    static Shared& shared() { return sharedOnce(); }
    const Format& format() const { return *GetParam().format; }
    const Kind& kind() const { return *GetParam().kind; }
    // A copy of the kind's image of the original (or the patched) disc in the test's own folder.
    fs::path image(const std::string& name, bool patchedDisc = false) const {
        fs::path to = m_dir / (name + "." + kind().extension);
        kind().copy(shared().image(kind(), patchedDisc), to);
        return to;
    }
    fs::path file(const std::string& name, const Bytes& bytes) const {
        fs::path to = m_dir / name;
        testing::writeBytes(to, bytes);
        return to;
    }
    std::string ext(const std::string& stem) const { return stem + "." + format().extension; }

    testing::TempDir m_dir;
};

TEST_P(ImageRoundTrip, TheUndoIsTheBinsAndTheReferenceGivesTheOriginalBackWithIt) {
    const fs::path disc = image("disc");
    const fs::path patch = file(ext("fix"), shared().patch(format()));
    const fs::path undo = m_dir / ext("undo");
    const auto made = cli({"reverse", patch.string(), disc.string(), undo.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const Bytes undoBytes = testing::readBytes(undo);
    EXPECT_EQ(undoBytes, shared().binUndo(format()));
    // The patch does make the patched disc, and the undo takes it back, both as the outside applier reads them.
    ASSERT_EQ(format().apply(shared().patch(format()), shared().original(), m_dir.path()), shared().patched());
    EXPECT_EQ(format().apply(undoBytes, shared().patched(), m_dir.path()), shared().original());
}

TEST_P(ImageRoundTrip, CheckAndVerifySayWhatTheySayOnTheBin) {
    const fs::path patch = file(ext("fix"), shared().patch(format()));
    const fs::path undo = file(ext("undo"), shared().binUndo(format()));
    const fs::path bin = shared().image(kinds().front());
    const fs::path patchedBin = shared().image(kinds().front(), true);
    const fs::path disc = image("disc");
    const fs::path patchedDisc = image("patched", true);
    const auto unpatched = cli({"check", patch.string(), disc.string()});
    EXPECT_EQ(unpatched.exitCode, 0) << unpatched.out << unpatched.err;
    EXPECT_EQ(said(unpatched, disc), said(cli({"check", patch.string(), bin.string()}), bin));
    EXPECT_EQ(said(cli({"check", patch.string(), patchedDisc.string()}), patchedDisc),
              said(cli({"check", patch.string(), patchedBin.string()}), patchedBin));
    const auto verified = cli({"verify", patch.string(), undo.string(), disc.string()});
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
    EXPECT_EQ(said(verified, disc), said(cli({"verify", patch.string(), undo.string(), bin.string()}), bin));
}

TEST_P(ImageRoundTrip, ApplyWritesThePatchedDiscAsAnImageOfItsKindAndTheUndoTakesItBack) {
    const fs::path patch = file(ext("fix"), shared().patch(format()));
    const fs::path undo = file(ext("undo"), shared().binUndo(format()));
    const fs::path disc = image("disc");
    const Bytes before = testing::readBytes(disc);
    // Into a BIN, the disc's own bytes.
    const fs::path bin = m_dir / "copy-as.bin";
    const auto applied = cli({"apply", disc.string(), patch.string(), "-o", bin.string()});
    ASSERT_EQ(applied.exitCode, 0) << applied.err;
    EXPECT_EQ(testing::readBytes(disc), before);
    EXPECT_EQ(testing::readBytes(bin), shared().patched());
    const fs::path copy = m_dir / (std::string("copy.") + kind().extension);
    const fs::path bare = m_dir / "copy";
    if (kind().disc == nullptr) {
        // A name without an extension is a BIN's.
        ASSERT_EQ(cli({"apply", disc.string(), patch.string(), "-o", bare.string()}).exitCode, 0);
        EXPECT_EQ(testing::readBytes(bare), shared().patched());
        // The image, and the files it reads, stay as they are.
        const std::map<std::string, Bytes> files = filesIn(m_dir.path());
        const auto named = cli({"apply", disc.string(), patch.string(), "-o", copy.string()});
        EXPECT_EQ(named.exitCode, 1);
        EXPECT_NE(named.err.find(disc.string() + "\" " + kind().is +
                                 ", whose patched disc is written as one BIN (-o "
                                 "OUT.bin), not as a new "),
                  std::string::npos)
            << named.err;
        for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--force"}}) {
            std::vector<std::string> arguments{"apply", disc.string(), patch.string()};
            arguments.insert(arguments.end(), extra.begin(), extra.end());
            const auto inPlace = cli(arguments);
            EXPECT_EQ(inPlace.exitCode, 1);
            EXPECT_NE(inPlace.err.find(disc.string() + "\""), std::string::npos) << inPlace.err;
            EXPECT_NE(inPlace.err.find("in place"), std::string::npos) << inPlace.err;
            EXPECT_NE(inPlace.err.find(" with -o OUT.bin instead."), std::string::npos) << inPlace.err;
        }
        EXPECT_EQ(filesIn(m_dir.path()), files);
        // The undo on the image of the patched disc gives the original's BIN.
        const fs::path patchedDisc = image("patched", true);
        const fs::path undone = m_dir / "undone.bin";
        const auto back = cli({"apply", patchedDisc.string(), undo.string(), "-o", undone.string()});
        ASSERT_EQ(back.exitCode, 0) << back.err;
        EXPECT_EQ(testing::readBytes(undone), shared().original());
        return;
    }
    ASSERT_EQ(cli({"apply", disc.string(), patch.string(), "-o", copy.string()}).exitCode, 0);
    EXPECT_EQ(kind().disc(copy, m_dir.path()), shared().patched());
    // A name without an extension keeps the image's kind.
    ASSERT_EQ(cli({"apply", disc.string(), patch.string(), "-o", bare.string()}).exitCode, 0);
    EXPECT_EQ(kind().disc(bare, m_dir.path()), shared().patched());
    // In place, then back with the undo: an image of its kind each time, its files named as they were (a track file
    // kept as its ECM image stays one).
    const std::vector<std::string> names = namesIn(m_dir.path());
    const auto inPlace = cli({"apply", disc.string(), patch.string()});
    ASSERT_EQ(inPlace.exitCode, 0) << inPlace.err;
    EXPECT_EQ(kind().disc(disc, m_dir.path()), shared().patched());
    EXPECT_EQ(namesIn(m_dir.path()), names);
    const auto undone = cli({"apply", disc.string(), undo.string()});
    ASSERT_EQ(undone.exitCode, 0) << undone.err;
    EXPECT_EQ(kind().disc(disc, m_dir.path()), shared().original());
    EXPECT_EQ(namesIn(m_dir.path()), names);
}

// Whether the outside applier gives `wanted` from `image` with the patch (xdelta3 refuses a window whose Adler-32
// fails).
bool givesBack(const Format& format, const Bytes& patch, const Bytes& image, const Bytes& wanted, const fs::path& dir) {
    try {
        return format.apply(patch, image, dir) == wanted;
    } catch (const std::exception&) {
        return false;
    }
}

std::string upperCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// apply --fix-edc writes the patched disc with the codes of the sectors the patch broke made again, as a tool of
// the tests' own makes them from their definitions, into a BIN and (for a CHD) into the hunks of a new CHD, in place
// and as a copy; audio and a Form 2 sector without its EDC are left as the patch leaves them. The undo made
// --with-edc gives the original back from that disc through the outside applier, and from the disc as the patch left
// it too where the undo names no checksum of the patched file it takes; where the format's descriptor says its undo
// cannot carry the codes, reverse warns and writes the plain undo.
TEST_P(ImageRoundTrip, FixEdcMakesTheBrokenCodesAgainAndTheUndoWithEdcTakesThemBack) {
    const Bytes& original = shared().original();
    const Bytes& patched = shared().patched();
    const Bytes fixed = testing::cd::regenerated(patched);
    // What the fixture holds: sectors whose codes the patch breaks, and changed sectors that have none to make.
    std::int64_t broken = 0;
    for (const std::size_t sector : {std::size_t{300}, form2Sector(original, false)}) {
        EXPECT_TRUE(std::equal(fixed.begin() + static_cast<std::ptrdiff_t>(sector * kFrame),
                               fixed.begin() + static_cast<std::ptrdiff_t>((sector + 1) * kFrame),
                               patched.begin() + static_cast<std::ptrdiff_t>(sector * kFrame)));
    }
    for (std::size_t at = 0; at < fixed.size(); at += kFrame) {
        broken += std::equal(fixed.begin() + static_cast<std::ptrdiff_t>(at),
                             fixed.begin() + static_cast<std::ptrdiff_t>(at + kFrame),
                             patched.begin() + static_cast<std::ptrdiff_t>(at))
                      ? 0
                      : 1;
    }
    // A Form 1 sector, a Form 2 one with its EDC, a Mode 1 one, and whatever sector 70 is.
    ASSERT_GE(broken, 3);
    const std::string fixedLine = "EDC/ECC: recomputed for " + std::to_string(broken) +
                                  " sectors whose codes the patch broke; 0 sectors it writes into had codes that did "
                                  "not hold already, left as found.";

    const fs::path patch = file(ext("fix"), shared().patch(format()));
    const fs::path disc = image("disc");
    const fs::path bin = m_dir / "fixed.bin";
    const auto applied = cli({"apply", disc.string(), patch.string(), "-o", bin.string(), "--fix-edc"});
    ASSERT_EQ(applied.exitCode, 0) << applied.err;
    EXPECT_NE(applied.out.find(fixedLine), std::string::npos) << applied.out;
    EXPECT_EQ(testing::readBytes(bin), fixed);
    // Every sector's codes hold on it, as the check of the image alone finds them.
    const auto checked = cli({"check", bin.string()});
    EXPECT_EQ(checked.exitCode, 0) << checked.out;
    if (kind().disc != nullptr) {
        const fs::path copy = m_dir / (std::string("fixed.") + kind().extension);
        const auto copied = cli({"apply", disc.string(), patch.string(), "-o", copy.string(), "--fix-edc"});
        ASSERT_EQ(copied.exitCode, 0) << copied.err;
        EXPECT_NE(copied.out.find(fixedLine), std::string::npos) << copied.out;
        EXPECT_EQ(kind().disc(copy, m_dir.path()), fixed);
        const fs::path inPlace = image("in-place");
        const std::vector<std::string> names = namesIn(m_dir.path());
        const auto patchedInPlace = cli({"apply", inPlace.string(), patch.string(), "--fix-edc"});
        ASSERT_EQ(patchedInPlace.exitCode, 0) << patchedInPlace.err;
        EXPECT_NE(patchedInPlace.out.find(fixedLine), std::string::npos) << patchedInPlace.out;
        EXPECT_EQ(kind().disc(inPlace, m_dir.path()), fixed);
        EXPECT_EQ(namesIn(m_dir.path()), names);
    }

    // On the patched disc the reverse says what it says without the option, in its own words.
    const fs::path patchedDisc = image("patched", true);
    const fs::path misfit = m_dir / ext("misfit");
    const auto plainOnPatched = cli({"reverse", patch.string(), patchedDisc.string(), misfit.string()});
    const auto edcOnPatched = cli({"reverse", patch.string(), patchedDisc.string(), misfit.string(), "--with-edc"});
    EXPECT_EQ(edcOnPatched.exitCode, plainOnPatched.exitCode);
    EXPECT_EQ(edcOnPatched.err, plainOnPatched.err);

    const fs::path undo = m_dir / ext("undo-edc");
    const auto made = cli({"reverse", patch.string(), disc.string(), undo.string(), "--with-edc"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const Bytes undoBytes = testing::readBytes(undo);
    const engine::FormatDescriptor* descriptor = engine::formatNamed(upperCase(format().name));
    ASSERT_NE(descriptor, nullptr);
    if (!descriptor->can.sectorFix) {
        EXPECT_NE(made.err.find("warning: --with-edc works with "), std::string::npos) << made.err;
        EXPECT_EQ(undoBytes, shared().binUndo(format()));
        return;
    }
    EXPECT_TRUE(givesBack(format(), undoBytes, fixed, original, m_dir.path()));
    // An undo that names the checksum of the one patched file it takes is made for the disc whose codes were made
    // again, and its applier refuses the other.
    EXPECT_EQ(givesBack(format(), undoBytes, patched, original, m_dir.path()), !descriptor->can.fixedInput);
    // verify, which applies both in turn whatever their checksums, proves an undo that takes the disc as the patch
    // leaves it, and notes one made for another file than the one the patch makes; a PPF verify proves a
    // record-for-record copy, which it is not.
    if (std::string(format().name) != "Ppf") {
        const auto verified = cli({"verify", patch.string(), undo.string(), disc.string()});
        if (!descriptor->can.fixedInput) {
            EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
        }
        EXPECT_EQ(verified.out.find("Note: The reverse patch was not made for the file the source patch makes") !=
                      std::string::npos,
                  descriptor->can.fixedInput)
            << verified.out;
    }
    // Which the plain undo does not do on the disc whose codes were made again.
    EXPECT_FALSE(givesBack(format(), shared().binUndo(format()), fixed, original, m_dir.path()));
    // The same undo whatever the image's kind.
    const fs::path binUndo = m_dir / ext("bin-undo-edc");
    ASSERT_EQ(cli({"reverse", patch.string(), shared().image(kinds().front()).string(), binUndo.string(), "--with-edc"})
                  .exitCode,
              0);
    EXPECT_EQ(undoBytes, testing::readBytes(binUndo));
}

// From every kind, a copy named as an ECM image is one of the patched disc, every sector the patch broke the codes of
// stored literally, and the image it came from stays as it is.
TEST_P(ImageRoundTrip, ACopyNamedAsAnEcmImageHoldsThePatchedDisc) {
    const fs::path patch = file(ext("fix"), shared().patch(format()));
    const fs::path disc = image("disc");
    const std::map<std::string, Bytes> before = filesIn(m_dir.path());
    const testing::TempDir out;
    const auto run = cli({"apply", disc.string(), patch.string(), "-o", (out / "patched.ecm").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Bytes ecm = testing::readBytes(out / "patched.ecm");
    EXPECT_EQ(testing::ecm::decode(ecm), shared().patched());
    EXPECT_EQ(ecm, testing::ecm::encode(shared().patched()));
    EXPECT_EQ(filesIn(m_dir.path()), before);
}

std::vector<Row> rows() {
    std::vector<Row> all;
    for (const Format& format : formats()) {
        for (const Kind& kind : kinds()) {
            all.push_back({&format, &kind});
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(FormatsAndKinds, ImageRoundTrip, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string(info.param.format->name) + info.param.kind->name; });

// A copy named as a CHD of a sheet or an ECM image: a new CD image of its tracks (an ECM image's one track of the
// mode its first sector has), which chdman verifies and unpacks to the patched disc, and whose track entries, data
// and SHA-1s are those of chdman's own CHD of the patched dump. The sheet and its track files stay as they are.
class NewChd : public ImageRoundTrip {
protected:
    testing::TempDir m_out;
};

TEST_P(NewChd, IsChdmansImageOfThePatchedDump) {
    TOLVANE_NEEDS_CHDMAN();
    const fs::path patch = file(ext("fix"), shared().patch(format()));
    const fs::path disc = image("disc");
    const std::map<std::string, Bytes> before = filesIn(m_dir.path());
    const fs::path out = m_out / "patched.chd";
    const auto run = cli({"apply", disc.string(), patch.string(), "-o", out.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(filesIn(m_dir.path()), before);
    ASSERT_NO_THROW(testing::runChdman({"verify", "-i", out.string()}));
    EXPECT_EQ(kindNamed("Chd").disc(out, m_out.path()), shared().patched());
    fs::path reference;
    if (std::string(kind().name) == "Ecm") {
        // A disc kept without its sheet is one track, as a sheet of its one BIN says.
        testing::writeBytes(m_out / "dump.bin", shared().patched());
        testing::writeBytes(
            m_out / "dump.cue",
            testing::toBytes("FILE \"dump.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"));
        reference = m_out / "dump.chd";
        testing::runChdman({"createcd", "-i", (m_out / "dump.cue").string(), "-o", reference.string()});
    } else {
        reference = shared().image(kindNamed("Chd"), true);
    }
    const std::string made = testing::chdmanSummary(out);
    EXPECT_NE(made.find("TRACK:1 TYPE:MODE2_RAW"), std::string::npos) << made;
    EXPECT_EQ(made, testing::chdmanSummary(reference));
    // A patch that makes the disc a frame longer: a sheet's tracks cannot hold it, and nothing is written; an ECM
    // image's one track is as long as its disc.
    const fs::path grow = file(ext("grow"), shared().growing(format()));
    const fs::path longer = m_out / "longer.chd";
    const auto grown = cli({"apply", disc.string(), grow.string(), "-o", longer.string(), "--force"});
    if (std::string(kind().name) == "Ecm") {
        ASSERT_EQ(grown.exitCode, 0) << grown.err;
        EXPECT_NE(
            testing::chdmanSummary(longer).find("FRAMES:" + std::to_string(shared().patched().size() / kFrame + 1)),
            std::string::npos);
    } else {
        EXPECT_EQ(grown.exitCode, 1);
        EXPECT_NE(grown.err.find("a CHD image of the tracks cannot grow. Nothing was written"), std::string::npos)
            << grown.err;
        EXPECT_FALSE(fs::exists(longer));
    }
    EXPECT_EQ(filesIn(m_dir.path()).size(), before.size() + 1);
}

std::vector<Row> sheetAndEcmRows() {
    std::vector<Row> all;
    for (const Row& row : rows()) {
        const std::string kind = row.kind->name;
        if (kind == "Cue" || kind == "CueOverEcm" || kind == "Ecm") {
            all.push_back(row);
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(FormatsAndKinds, NewChd, ::testing::ValuesIn(sheetAndEcmRows()),
                         [](const auto& info) { return std::string(info.param.format->name) + info.param.kind->name; });

// A CHD holds a disc of its size: a patch that makes the disc longer is refused on it, whatever the format, and
// the image is left as it was; the same patch onto a BIN copy of the disc grows it.
class ChdGrowth : public ::testing::TestWithParam<const Format*> {
protected:
    testing::TempDir m_dir;
};

TEST_P(ChdGrowth, IsRefusedOnTheChdWritingNothing) {
    TOLVANE_NEEDS_CHDMAN();
    const Format& format = *GetParam();
    if (format.needsXdelta3) {
        TOLVANE_NEED_TOOL("xdelta3");
    }
    ASSERT_NO_THROW(sharedOnce());
    const fs::path disc = m_dir / "disc.chd";
    fs::copy_file(sharedOnce().image(kindNamed("Chd")), disc);
    const Bytes before = testing::readBytes(disc);
    const fs::path patch = m_dir / (std::string("grow.") + format.extension);
    testing::writeBytes(patch, sharedOnce().growing(format));
    for (const std::vector<std::string>& output : {std::vector<std::string>{}, {"-o", (m_dir / "out.chd").string()}}) {
        std::vector<std::string> arguments{"apply", disc.string(), patch.string(), "--force"};
        arguments.insert(arguments.end(), output.begin(), output.end());
        const auto run = cli(arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("a CHD image cannot grow"), std::string::npos) << run.err;
        EXPECT_EQ(testing::readBytes(disc), before);
        EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"disc.chd", patch.filename().string()}));
    }
    const fs::path bin = m_dir / "out.bin";
    ASSERT_EQ(cli({"apply", disc.string(), patch.string(), "-o", bin.string()}).exitCode, 0);
    EXPECT_EQ(testing::readBytes(bin).size(), sharedOnce().original().size() + kFrame);
}

std::vector<const Format*> formatRows() {
    std::vector<const Format*> all;
    for (const Format& format : formats()) {
        all.push_back(&format);
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Formats, ChdGrowth, ::testing::ValuesIn(formatRows()),
                         [](const auto& info) { return std::string(info.param->name); });

// A UPS or BPS patch that writes the codes of the sectors it changes, as many do: apply --fix-edc has nothing to make
// again, so the undo made --with-edc takes the disc as the patch leaves it, and says so.
TEST(ChecksummedUndoWithEdc, OfAPatchThatBreaksNoCodesTakesTheDiscThePatchMakes) {
    testing::TempDir dir;
    std::vector<testing::cd::Sector> sectors;
    for (std::int64_t i = 0; i < 6; ++i) {
        sectors.push_back(testing::cd::buildSector(testing::cd::Layout::Mode1, i, static_cast<std::uint32_t>(i)));
    }
    const Bytes original = testing::cd::joinSectors(sectors);
    sectors[2][300] ^= 0x40;
    engine::cd::recompute(sectors[2]);
    const Bytes patched = testing::cd::joinSectors(sectors);
    testing::writeBytes(dir / "disc.bin", original);
    testing::BpsBuilder bps(original);
    bps.sourceRead(2 * kFrame).targetRead(Bytes(patched.begin() + 2 * kFrame, patched.begin() + 3 * kFrame));
    bps.sourceRead(3 * kFrame);
    for (const auto& [extension, patch] :
         {std::pair{"ups", testing::makeUps(original, patched)}, std::pair{"bps", bps.build()}}) {
        const fs::path file = dir / (std::string("fix.") + extension);
        testing::writeBytes(file, patch);
        const fs::path undo = dir / (std::string("undo.") + extension);
        const auto made = cli({"reverse", file.string(), (dir / "disc.bin").string(), undo.string(), "--with-edc"});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        EXPECT_NE(made.out.find("EDC/ECC: the patch breaks no sector's codes, so the undo patch takes the disc as the "
                                "patch leaves it"),
                  std::string::npos)
            << made.out;
        const Bytes back = std::string(extension) == "ups"
                               ? testing::applyUpsReference(testing::readBytes(undo), patched)
                               : testing::applyBpsReference(testing::readBytes(undo), patched);
        EXPECT_TRUE(back == original) << extension;
    }
}

// A VCDIFF patch that moves the original's bytes: xdelta3 copies a sector's data into another sector's code bytes,
// so the undo copies them back from there, from bytes that a tool making the codes again rewrites. The undo made
// --with-edc adds them instead, and gives the original back from the disc whose codes were made again.
TEST(VcdiffUndoWithEdc, CopiesNothingFromTheCodesItCarries) {
    TOLVANE_NEED_TOOL("xdelta3");
    testing::TempDir dir;
    std::vector<testing::cd::Sector> sectors;
    for (std::int64_t i = 0; i < 12; ++i) {
        sectors.push_back(testing::cd::buildSector(testing::cd::Layout::Mode1, i, static_cast<std::uint32_t>(i)));
    }
    const Bytes original = testing::cd::joinSectors(sectors);
    // Sector 7's 288 code bytes get sector 3's data from 500 on; that data becomes other bytes.
    Bytes patched = original;
    std::copy_n(original.begin() + 3 * kFrame + 500, 288, patched.begin() + 7 * kFrame + 2064);
    const Bytes noise = testing::randomBytes(288, 5);
    std::copy(noise.begin(), noise.end(), patched.begin() + 3 * kFrame + 500);
    testing::writeBytes(dir / "disc.bin", original);
    testing::writeBytes(dir / "patched.bin", patched);
    ASSERT_EQ(testing::xdelta3Encode({}, dir / "disc.bin", dir / "patched.bin", dir / "move.xdelta").exitCode, 0);
    const Bytes fixed = testing::cd::regenerated(patched);
    ASSERT_FALSE(
        std::equal(fixed.begin() + 7 * kFrame + 2064, fixed.begin() + 8 * kFrame, patched.begin() + 7 * kFrame + 2064));
    testing::writeBytes(dir / "fixed.bin", fixed);
    const auto plain =
        cli({"reverse", (dir / "move.xdelta").string(), (dir / "disc.bin").string(), (dir / "plain.xdelta").string()});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    // The plain undo copies what it can from the patched disc, codes too: xdelta3 refuses it on the disc whose codes
    // were made again, its Adler-32 failing.
    EXPECT_NE(testing::xdelta3Decode(dir / "fixed.bin", dir / "plain.xdelta", dir / "plain-back.bin").exitCode, 0);
    const auto made = cli({"reverse", (dir / "move.xdelta").string(), (dir / "disc.bin").string(),
                           (dir / "edc.xdelta").string(), "--with-edc"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    for (const char* from : {"fixed.bin", "patched.bin"}) {
        const fs::path back = dir / (std::string("back-") + from);
        const auto run = testing::xdelta3Decode(dir / from, dir / "edc.xdelta", back);
        ASSERT_EQ(run.exitCode, 0) << from << ": " << run.err;
        EXPECT_TRUE(testing::readBytes(back) == original) << from;
    }
}

}  // namespace
}  // namespace tolvane::cli
