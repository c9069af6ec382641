// The commands on CHD images, run as real programs: each must do on a CHD what it does on the BIN that chdman
// unpacks from it, byte for byte.

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "support/ChdDiscs.h"
#include "support/RunProgram.h"
#include "support/SameBytes.h"
#include "support/TestFiles.h"

namespace tolvane::cli {
namespace {

using testing::Bytes;
using testing::Fill;
using testing::PatchBuilder;
using testing::TrackSpec;

// Runs the built tolvane-cli as its own process and hands back its exit code, stdout and stderr,
// so the tests see exactly what a user would.
testing::ProgramResult cli(const std::vector<std::string>& arguments) {
    return testing::runProgram(testing::binDir() / "tolvane-cli", arguments);
}

struct DiscCase {
    const char* name;
    std::vector<TrackSpec> tracks;     // empty: a 2048-byte-unit image of the general codecs
    std::vector<std::string> options;  // for createcd
};

const DiscCase kDiscs[] = {
    {"Mode2", {{"MODE2/2352", 260, Fill::Mixed}}, {}},
    {"Mode1WithCodes", {{"MODE1/2352", 200, Fill::Mixed}}, {}},
    {"DataAndAudio",
     {{"MODE1/2352", 80, Fill::Random}, {"AUDIO", 130, Fill::Waveform}, {"AUDIO", 41, Fill::Mixed}},
     {}},
    {"Units2048", {}, {}},
    // Mode 2 Form 1 sectors with valid codes among Form 2 and empty ones, as pressed discs hold them: chdman strips
    // the Form 1 sectors' sync and ECC, with its default codecs and with each of the two that do alone.
    {"Mode2Xa", {{"MODE2/2352", 260, Fill::Xa}}, {}},
    {"Mode2XaLzma", {{"MODE2/2352", 200, Fill::Xa}}, {"-c", "cdlz"}},
    {"Mode2XaDeflate", {{"MODE2/2352", 200, Fill::Xa}}, {"-c", "cdzl"}},
    {"Mode2XaAndAudio", {{"MODE2/2352", 150, Fill::Xa}, {"AUDIO", 90, Fill::Waveform}}, {"-hs", "9792"}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DiscCase. Without it a failure would print the struct's raw bytes.
void PrintTo(const DiscCase& disc, std::ostream* out) {
    *out << disc.name;
}

// Each test gets a CHD and the BIN chdman unpacks from it, side by side, and a patch over the whole disc.
class ChdCliTest : public ::testing::TestWithParam<DiscCase> {
public:
    void SetUp() override {
        TOLVANE_NEEDS_CHDMAN();
        const DiscCase& disc = GetParam();
        if (disc.tracks.empty()) {
            Bytes data = testing::trackBytes({"MODE2/2352", 230, Fill::Mixed}, 0, 6);
            data.resize(data.size() / 2048 * 2048);
            testing::writeBytes(m_dir / "data.iso", data);
            testing::runChdman({"createraw", "-i", path("data.iso"), "-o", path("disc.chd"), "-us", "2048", "-hs",
                                "8192", "-c", "lzma,zlib,huff,flac"});
            testing::runChdman({"extractraw", "-i", path("disc.chd"), "-o", path("disc.bin")});
        } else {
            Bytes bin;
            const auto cue = testing::writeDisc(m_dir.path(), disc.tracks, bin);
            std::vector<std::string> create = {"createcd", "-i", cue.string(), "-o", path("disc.chd")};
            create.insert(create.end(), disc.options.begin(), disc.options.end());
            testing::runChdman(create);
            testing::runChdman(
                {"extractcd", "-i", path("disc.chd"), "-o", path("disc-out.cue"), "-ob", path("disc.bin")});
        }
        m_bin = testing::readBytes(m_dir / "disc.bin");
        // Records all over the disc, some across frame and hunk edges, one at the very end.
        std::mt19937 rng(11);
        PatchBuilder builder;
        builder.imageSize(static_cast<std::uint32_t>(m_bin.size()));
        for (int i = 0; i < 60; ++i) {
            const std::size_t length = 1 + rng() % 255;
            const std::size_t at = rng() % (m_bin.size() - length);
            builder.record(static_cast<std::int64_t>(at), testing::randomBytes(length, static_cast<std::uint32_t>(i)));
        }
        builder.record(static_cast<std::int64_t>(2352 * 8 - 3), Bytes(7, 0x33));
        builder.record(static_cast<std::int64_t>(m_bin.size() - 5), Bytes(5, 0x44));
        m_patch = builder.build();
        testing::writeBytes(m_dir / "fix.ppf", m_patch);
        m_chd = testing::readBytes(m_dir / "disc.chd");
        // What the commands write on each, under the same names.
        std::filesystem::create_directory(m_dir / "c");
        std::filesystem::create_directory(m_dir / "b");
    }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    // The same command on the CHD and on the BIN: equal exit codes and output, the image's name aside.
    void expectSameRun(const std::vector<std::string>& onChd, const std::vector<std::string>& onBin) {
        const auto chd = cli(onChd);
        const auto bin = cli(onBin);
        EXPECT_EQ(chd.exitCode, bin.exitCode) << chd.err << bin.err;
        // Replaces every occurrence of the name, searching from the start again each time. That
        // ends because the names are full paths and the replacement holds no path separator.
        const auto plain = [&](std::string text, const std::string& name) {
            for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name)) {
                text.replace(at, name.size(), "IMAGE");
            }
            return text;
        };
        // Two passes: first the image's own path, then the output directory. An output c/rev.ppf
        // on one side and b/rev.ppf on the other both become IMAGErev.ppf, while fix.ppf is the
        // same path in both runs and needs no change.
        const auto plainChd = [&](const std::string& text) { return plain(plain(text, path("disc.chd")), path("c/")); };
        const auto plainBin = [&](const std::string& text) { return plain(plain(text, path("disc.bin")), path("b/")); };
        EXPECT_EQ(plainChd(chd.out), plainBin(bin.out));
        EXPECT_EQ(plainChd(chd.err), plainBin(bin.err));
    }

    // What chdman unpacks from one of the test's CHDs.
    Bytes extract(const std::string& chd) {
        if (GetParam().tracks.empty()) {
            testing::runChdman({"extractraw", "-f", "-i", path(chd), "-o", path("check.raw")});
            return testing::readBytes(m_dir / "check.raw");
        }
        testing::runChdman({"extractcd", "-f", "-i", path(chd), "-o", path("check.cue"), "-ob", path("check.bin")});
        const Bytes bytes = testing::readBytes(m_dir / "check.bin");
        std::filesystem::remove(m_dir / "check.bin");
        std::filesystem::remove(m_dir / "check.cue");
        return bytes;
    }

    // Compares the whole file with the copy from SetUp. It does not apply after an in-place apply,
    // which is meant to change disc.chd.
    void expectChdUntouched() { EXPECT_EQ(testing::readBytes(m_dir / "disc.chd"), m_chd); }

    testing::TempDir m_dir;
    // What chdman unpacked from the CHD: the expected content before patching.
    Bytes m_bin;
    // The same bytes as fix.ppf, kept so that expected results can be computed in memory with
    // applyPatch, independently of the program under test.
    Bytes m_patch;
    Bytes m_chd;
};

TEST_P(ChdCliTest, ReverseOnTheChdIsReverseOnTheBin) {
    expectSameRun({"reverse", path("fix.ppf"), path("disc.chd"), path("c/rev.ppf")},
                  {"reverse", path("fix.ppf"), path("disc.bin"), path("b/rev.ppf")});
    const Bytes reverse = testing::readBytes(m_dir / "c/rev.ppf");
    EXPECT_TRUE(testing::sameBytes(reverse, testing::readBytes(m_dir / "b/rev.ppf")));
    // Equal files alone could be wrong in the same way, so this also patches the reference and
    // undoes it, which must give the original bytes back.
    EXPECT_TRUE(testing::sameBytes(testing::applyPatch(testing::applyPatch(m_bin, m_patch), reverse), m_bin));
    expectChdUntouched();
}

TEST_P(ChdCliTest, AddUndoOnTheChdIsAddUndoOnTheBin) {
    expectSameRun({"add-undo", path("fix.ppf"), path("disc.chd"), path("c/undo.ppf")},
                  {"add-undo", path("fix.ppf"), path("disc.bin"), path("b/undo.ppf")});
    EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "c/undo.ppf"), testing::readBytes(m_dir / "b/undo.ppf")));
    expectChdUntouched();
}

TEST_P(ChdCliTest, CheckAndVerifyOnTheChdAreThoseOnTheBin) {
    expectSameRun({"check", path("fix.ppf"), path("disc.chd")}, {"check", path("fix.ppf"), path("disc.bin")});
    // Made once from the BIN and placed outside c/ and b/, so both verify runs get the very same
    // reverse patch. The runs below depend on it, hence the ASSERT.
    ASSERT_EQ(cli({"reverse", path("fix.ppf"), path("disc.bin"), path("rev.ppf")}).exitCode, 0);
    expectSameRun({"verify", path("fix.ppf"), path("rev.ppf"), path("disc.chd")},
                  {"verify", path("fix.ppf"), path("rev.ppf"), path("disc.bin")});
    // The unpatched disc does not fit the reverse patch, and says so the same way.
    expectSameRun({"check", path("rev.ppf"), path("disc.chd")}, {"check", path("rev.ppf"), path("disc.bin")});
    expectChdUntouched();
}

TEST_P(ChdCliTest, ApplyToACopyWritesThePatchedBin) {
    // apply takes the image before the patch, the other way round from reverse and add-undo. Here
    // a CHD goes in and a plain BIN comes out.
    expectSameRun({"apply", path("disc.chd"), path("fix.ppf"), "-o", path("c/out.bin")},
                  {"apply", path("disc.bin"), path("fix.ppf"), "-o", path("b/out.bin")});
    const Bytes patched = testing::readBytes(m_dir / "c/out.bin");
    EXPECT_TRUE(testing::sameBytes(patched, testing::readBytes(m_dir / "b/out.bin")));
    EXPECT_TRUE(testing::sameBytes(patched, testing::applyPatch(m_bin, m_patch)));
    expectChdUntouched();
}

// The EDC/ECC options read a CHD's sectors as its disc holds them, so they do on it what they do on the BIN.
TEST_P(ChdCliTest, TheEdcOptionsOnTheChdAreThoseOnTheBin) {
    expectSameRun({"reverse", path("fix.ppf"), path("disc.chd"), path("c/rev.ppf"), "--with-edc"},
                  {"reverse", path("fix.ppf"), path("disc.bin"), path("b/rev.ppf"), "--with-edc"});
    EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "c/rev.ppf"), testing::readBytes(m_dir / "b/rev.ppf")));
    expectSameRun({"add-undo", path("fix.ppf"), path("disc.chd"), path("c/undo.ppf"), "--with-edc"},
                  {"add-undo", path("fix.ppf"), path("disc.bin"), path("b/undo.ppf"), "--with-edc"});
    EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "c/undo.ppf"), testing::readBytes(m_dir / "b/undo.ppf")));
    expectSameRun({"apply", path("disc.chd"), path("fix.ppf"), "-o", path("c/out.bin"), "--fix-edc"},
                  {"apply", path("disc.bin"), path("fix.ppf"), "-o", path("b/out.bin"), "--fix-edc"});
    EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "c/out.bin"), testing::readBytes(m_dir / "b/out.bin")));
    // Into a CHD the codes go into its hunks: the new image holds what the BIN copy holds, says the same of them,
    // and passes chdman's verify.
    const auto intoChd = cli({"apply", path("disc.chd"), path("fix.ppf"), "-o", path("c/out.chd"), "--fix-edc"});
    ASSERT_EQ(intoChd.exitCode, 0) << intoChd.err;
    const auto intoBin = cli({"apply", path("disc.bin"), path("fix.ppf"), "-o", path("b/again.bin"), "--fix-edc"});
    EXPECT_EQ(intoChd.out.substr(intoChd.out.find("EDC/ECC")), intoBin.out.substr(intoBin.out.find("EDC/ECC")));
    testing::runChdman({"verify", "-i", path("c/out.chd")});
    EXPECT_TRUE(testing::sameBytes(extract("c/out.chd"), testing::readBytes(m_dir / "b/out.bin")));
    expectChdUntouched();
}

// The data SHA-1 in a CHD's header, as chdman's info shows it.
std::string dataSha1(const std::filesystem::path& chd) {
    const auto info = testing::runProgram(testing::chdmanPath(), {"info", "-i", chd.string()});
    const std::size_t at = info.out.find("Data SHA1:");
    return at == std::string::npos ? "" : info.out.substr(at, info.out.find('\n', at) - at);
}

TEST_P(ChdCliTest, ApplyOntoACopyWritesACHDThatChdmanVerifiesAndUnpacksToThePatchedBin) {
    const Bytes patched = testing::applyPatch(m_bin, m_patch);
    const auto result = cli({"apply", path("disc.chd"), path("fix.ppf"), "-o", path("c/out.chd")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // chdman verify only shows that the data agrees with the hashes in the CHD's own header. The
    // extraction below shows that it is the right data.
    testing::runChdman({"verify", "-i", path("c/out.chd")});
    EXPECT_TRUE(testing::sameBytes(extract("c/out.chd"), patched));
    expectChdUntouched();

    // The reverse patch, applied the same way, gives back the original data.
    ASSERT_EQ(cli({"reverse", path("fix.ppf"), path("disc.chd"), path("rev.ppf")}).exitCode, 0);
    ASSERT_EQ(cli({"apply", path("c/out.chd"), path("rev.ppf"), "-o", path("c/back.chd")}).exitCode, 0);
    testing::runChdman({"verify", "-i", path("c/back.chd")});
    // The data SHA-1 covers the uncompressed content, so it matches even if the two files are
    // compressed differently. The inequality below guards this check: if chdman printed no such
    // line, both sides would be equal there too and the test would fail.
    EXPECT_EQ(dataSha1(m_dir / "c/back.chd"), dataSha1(m_dir / "disc.chd"));
    EXPECT_NE(dataSha1(m_dir / "c/out.chd"), dataSha1(m_dir / "disc.chd"));
}

TEST_P(ChdCliTest, ApplyInPlaceReplacesTheChdOnlyWhenComplete) {
    // Listed before the run and compared before extract is called, since extract puts files of its
    // own into this directory.
    const std::vector<std::string> before = m_dir.entries();
    // Without -o the image itself is rewritten.
    const auto result = cli({"apply", path("disc.chd"), path("fix.ppf")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("in place"), std::string::npos) << result.out;
    EXPECT_EQ(m_dir.entries(), before) << "no undo data or temporary file is left beside the image";
    testing::runChdman({"verify", "-i", path("disc.chd")});
    EXPECT_TRUE(testing::sameBytes(extract("disc.chd"), testing::applyPatch(m_bin, m_patch)));
}

// The lambda uses the disc's name as the test suffix, giving names such as
// Discs/ChdCliTest.ApplyToACopyWritesThePatchedBin/Mode2 instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Discs, ChdCliTest, ::testing::ValuesIn(kDiscs),
                         [](const auto& info) { return std::string(info.param.name); });

// A chdman CHD of a one-track Mode 2 disc, damaged as one changed letter damages it.
struct DamageCase {
    const char* name;
    std::vector<std::string> options;  // for createcd
    std::function<void(Bytes&)> damage;
    bool chdmanVerifies;  // whether chdman verify finds nothing wrong in it
    // Whether every command refuses it on opening, image-info too; else only those that read every hunk.
    bool refusedOnOpening;
    const char* says;
};

const DamageCase kDamages[] = {
    {"PregapLetter",
     {},
     [](Bytes& b) { testing::changeTrackText(b, "PREGAP", "PrEGAP"); },
     false,
     true,
     "is damaged: its metadata and data SHA-1 do not match the SHA-1 in its header"},
    {"TrackTagLetter",
     {},
     testing::changeEveryTag,
     false,
     true,
     "is damaged: its metadata and data SHA-1 do not match the SHA-1 in its header"},
    // Under a SHA-1 made over the damage, a CD whose track metadata cannot be read is not taken for raw data.
    {"TrackTagLetterUnderItsSha1",
     {},
     [](Bytes& b) {
         testing::changeEveryTag(b);
         testing::resealSha1(b);
     },
     true,
     true,
     "is damaged: it holds CD frames, and no track metadata that can be read"},
    // chdman writes an uncompressed image without SHA-1s, and verifies nothing in it.
    {"UncompressedTrackTagLetter",
     {"-c", "none"},
     testing::changeEveryTag,
     true,
     true,
     "is damaged: it holds CD frames, and no track metadata that can be read"},
    {"UncompressedDataByte",
     {"-c", "none"},
     [](Bytes& b) {
         testing::giveUncompressedSha1(b);
         b[b.size() / 2] ^= 0x08;
     },
     true,
     false,
     "is damaged: its data does not match the data SHA-1 in its header"},
};

void PrintTo(const DamageCase& damage, std::ostream* out) {
    *out << damage.name;
}

class ChdDamageTest : public ::testing::TestWithParam<DamageCase> {};

// Refused, naming the file, and nothing written: no CHD with fresh SHA-1s over it, no BIN read from it as raw
// data, and the image itself as it was.
TEST_P(ChdDamageTest, IsRefusedByEveryCommandThatWouldTrustIt) {
    TOLVANE_NEEDS_CHDMAN();
    const DamageCase& damage = GetParam();
    testing::TempDir dir;
    Bytes bin;
    const auto cue = testing::writeDisc(dir.path(), {{"MODE2/2352", 200, Fill::Xa}}, bin);
    const std::string chd = (dir / "disc.chd").string();
    std::vector<std::string> create = {"createcd", "-i", cue.string(), "-o", chd};
    create.insert(create.end(), damage.options.begin(), damage.options.end());
    testing::runChdman(create);
    Bytes bytes = testing::readBytes(chd);
    damage.damage(bytes);
    testing::writeBytes(chd, bytes);
    const auto verified = testing::runProgram(testing::chdmanPath(), {"verify", "-i", chd});
    // chdman verify exits 0 whatever it finds; what it finds is in its output.
    const bool chdmanFound = (verified.out + verified.err).find("Error: Overall SHA1 in header") != std::string::npos;
    EXPECT_EQ(!chdmanFound, damage.chdmanVerifies) << verified.out << verified.err;
    PatchBuilder builder;
    builder.record(2352 * 3 + 100, Bytes(30, 0x5a)).record(2352 * 150 + 24, Bytes(8, 0xa5));
    testing::writeBytes(dir / "fix.ppf", builder.build());
    const std::string patch = (dir / "fix.ppf").string();
    std::filesystem::create_directory(dir / "out");
    const std::vector<std::string> before = dir.entries();

    struct Run {
        std::vector<std::string> arguments;
        bool readsEveryHunk;
    };
    const std::vector<Run> runs = {
        {{"image-info", chd}, false},
        {{"reverse", patch, chd, (dir / "out/rev.ppf").string()}, false},
        {{"check", chd}, true},
        {{"check", patch, chd}, true},
        {{"apply", chd, patch, "-o", (dir / "out/out.bin").string()}, true},
        {{"apply", chd, patch, "-o", (dir / "out/out.chd").string()}, false},
        {{"apply", chd, patch}, false},
    };
    for (const Run& run : runs) {
        if (!damage.refusedOnOpening && !run.readsEveryHunk) {
            continue;
        }
        const auto result = cli(run.arguments);
        EXPECT_EQ(result.exitCode, 1) << run.arguments[0] << ' ' << run.arguments[1] << '\n' << result.out;
        EXPECT_NE(result.err.find("The CHD image \"" + chd + "\" " + damage.says), std::string::npos)
            << run.arguments[0] << ": " << result.err;
        EXPECT_EQ(dir.entries(), before) << run.arguments[0] << " left a file";
        EXPECT_TRUE(testing::readBytes(chd) == bytes) << run.arguments[0] << " changed the image";
    }
}

INSTANTIATE_TEST_SUITE_P(Damages, ChdDamageTest, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// Chosen by its first bytes: a CHD named like a BIN is read as a CHD.
TEST(ChdByMagic, ACHDNamedBinIsReadAsACHD) {
    TOLVANE_NEEDS_CHDMAN();
    testing::TempDir dir;
    Bytes bin;
    const auto cue = testing::writeDisc(dir.path(), {{"MODE2/2352", 120, Fill::Mixed}}, bin);
    testing::runChdman({"createcd", "-i", cue.string(), "-o", (dir / "game.bin").string()});
    PatchBuilder builder;
    builder.record(1000, Bytes(20, 7));
    testing::writeBytes(dir / "fix.ppf", builder.build());
    const auto result = cli({"reverse", (dir / "fix.ppf").string(), (dir / "game.bin").string()});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    const Bytes reverse = testing::readBytes(dir / "fix-rev.ppf");
    EXPECT_TRUE(testing::sameBytes(testing::applyPatch(testing::applyPatch(bin, builder.build()), reverse), bin));
}

// image-info: the kind, the size the commands read, and for a CHD what chdman's info says of it.
TEST(ChdImageInfo, SaysWhatChdmanSays) {
    TOLVANE_NEEDS_CHDMAN();
    testing::TempDir dir;
    Bytes bin;
    const auto cue =
        testing::writeDisc(dir.path(), {{"MODE1/2352", 100, Fill::Mixed}, {"AUDIO", 50, Fill::Waveform}}, bin);
    testing::runChdman({"createcd", "-i", cue.string(), "-o", (dir / "disc.chd").string()});
    const auto info = testing::runProgram(testing::chdmanPath(), {"info", "-i", (dir / "disc.chd").string()});
    const auto sha1Line = [&](const std::string& label) {
        const std::size_t at = info.out.find(label);
        return at == std::string::npos
                   ? std::string("none")
                   : info.out.substr(at + label.size(), info.out.find('\n', at) - at - label.size());
    };
    const std::string data = sha1Line("Data SHA1:    ");
    const std::string overall = sha1Line("SHA1:         ");

    const auto result = cli({"image-info", (dir / "disc.chd").string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("Kind: CHD, version 5, a CD\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Size: " + std::to_string(bin.size()) + " bytes"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Codecs: cdlz, cdzl, cdfl\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Track 1: MODE1_RAW, 100 frames, 235200 bytes from offset 0\n"), std::string::npos);
    EXPECT_NE(result.out.find("Track 2: AUDIO, 50 frames, 117600 bytes from offset 235200\n"), std::string::npos);
    EXPECT_NE(result.out.find("Data SHA-1: " + data + "\n"), std::string::npos) << result.out << info.out;
    EXPECT_NE(result.out.find("\nSHA-1: " + overall + "\n"), std::string::npos) << result.out << info.out;

    EXPECT_NE(result.out.find("(the BIN it unpacks to: 2352 bytes a frame, no subcode)\n"), std::string::npos);

    const auto plain = cli({"image-info", cue.parent_path().string() + "/track1.bin"});
    EXPECT_EQ(plain.out, "Kind: BIN (the file's own bytes)\nSize: 235200 bytes\n");
}

// A cooked track unpacks to 2048 bytes a frame; the size line says so, and says it by track where types differ.
TEST(ChdImageInfo, GivesTheFrameSizeTheTracksUnpackTo) {
    TOLVANE_NEEDS_CHDMAN();
    const std::pair<std::vector<TrackSpec>, std::string> cases[] = {
        {{{"MODE1/2048", 100, Fill::Mixed}},
         "Size: 204800 bytes (the BIN it unpacks to: 2048 bytes a frame, no subcode)"},
        {{{"MODE1/2048", 100, Fill::Mixed}, {"AUDIO", 50, Fill::Waveform}},
         "Size: 322400 bytes (the BIN it unpacks to: 2048 or 2352 bytes a frame by the track's type, no subcode)"},
    };
    for (const auto& [tracks, line] : cases) {
        testing::TempDir dir;
        Bytes bin;
        const auto cue = testing::writeDisc(dir.path(), tracks, bin);
        testing::runChdman({"createcd", "-i", cue.string(), "-o", (dir / "disc.chd").string()});
        const auto result = cli({"image-info", (dir / "disc.chd").string()});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(result.out.find(line + "\n"), std::string::npos) << result.out;
        EXPECT_EQ(std::to_string(bin.size()), line.substr(6, line.find(' ', 6) - 6));
    }
}

}  // namespace
}  // namespace tolvane::cli
