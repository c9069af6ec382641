// Each run opens each of its inputs once: the command line opens the patch and the image, tells the patch's format
// and vets the image from them, and the format's entry point reads those same files. `check` of a UPS patch that
// shortens its file reads the image once, too. An apply in place, a copy into a CHD, add-undo and the options that
// make sectors' codes again open each input once as well, on a BIN and on a CHD. On a CUE sheet, each run opens the
// sheet and each of its track files once, whichever layout the patch was made for.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/Program.h"
#include "engine/delta/Crc32.h"
#include "engine/delta/Delta.h"
#include "engine/formats/Formats.h"
#include "engine/io/File.h"
#include "engine/io/SysCalls.h"
#include "support/ChdDiscs.h"
#include "support/ReferencePatches.h"
#include "support/SlowCdCodes.h"
#include "support/TestFiles.h"

namespace tolvane::cli {
namespace {

using testing::Bytes;

// While it lives, every open through the system-call table is counted by its path.
class CountedOpens {
public:
    CountedOpens() : m_saved(engine::sysCalls().open) {
        s_saved = m_saved;
        s_counts.clear();
        engine::sysCalls().open = [](const char* path, int flags, mode_t mode) {
            {
                const std::lock_guard lock(s_mutex);
                ++s_counts[path];
            }
            return s_saved(path, flags, mode);
        };
    }
    CountedOpens(const CountedOpens&) = delete;
    CountedOpens& operator=(const CountedOpens&) = delete;
    CountedOpens(CountedOpens&&) = delete;
    CountedOpens& operator=(CountedOpens&&) = delete;
    ~CountedOpens() { engine::sysCalls().open = m_saved; }

    int of(const std::filesystem::path& path) const {
        const std::lock_guard lock(s_mutex);
        const auto found = s_counts.find(path.string());
        return found == s_counts.end() ? 0 : found->second;
    }

private:
    static inline std::mutex s_mutex;
    static inline std::map<std::string, int> s_counts;
    static inline decltype(engine::SysCalls::open) s_saved = nullptr;
    decltype(engine::SysCalls::open) m_saved;
};

// Runs tolvane-cli in a child process (a run closes its stdout), and returns how often it opened each of `inputs`.
// Its reads stay on the calling thread, as the child has none of the parent's workers.
std::vector<int> opensOf(std::vector<std::string> arguments, const std::vector<std::filesystem::path>& inputs,
                         const std::filesystem::path& report) {
    arguments.insert(arguments.begin(), "tolvane-cli");
    const pid_t child = ::fork();
    if (child == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(::open((report.string() + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
        engine::sysCalls().readOnThreads = false;
        const CountedOpens opens;
        std::vector<char*> argv;
        argv.reserve(arguments.size());
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        const int status = runCli(static_cast<int>(argv.size()), argv.data());
        std::ofstream counts(report);
        for (const std::filesystem::path& input : inputs) {
            counts << opens.of(input) << '\n';
        }
        counts.close();
        ::_exit(counts ? status : 3);
    }
    int status = -1;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    std::ifstream said(report.string() + ".err");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << arguments[1] << " failed: " << status << ": " << std::string(std::istreambuf_iterator<char>(said), {});
    std::ifstream counts(report);
    std::vector<int> found;
    for (int count = 0; counts >> count;) {
        found.push_back(count);
    }
    return found;
}

struct Row {
    const char* patch;  // a file of the fixture, named for its format
};

// Whether add-undo writes patches of the patch's format.
bool canAddUndo(const std::filesystem::path& patch) {
    const std::optional<engine::MagicMatch> match = engine::readPatchStart(engine::File::openForReading(patch)).match;
    return match && match->format->can.addUndo;
}

class OpensOnce : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        const Bytes image = testing::randomBytes(8192, 51);
        Bytes target = image;
        for (std::size_t at = 300; at < target.size(); at += 1500) {
            target[at] ^= 0x5A;
        }
        put("game.bin", image);
        put("hack.ppf", testing::PatchBuilder::ppf30().record(300, {0x11, 0x22}).record(5000, {0x33}).build());
        put("hack.ips", testing::IpsBuilder().record(300, {1, 2, 3}).record(4000, {4}).build());
        put("hack.ups", testing::makeUps(image, target));
        put("hack.bps", testing::BpsBuilder(image).sourceRead(300).targetRead({9, 9}).sourceCopy(2, 7890).build());
    }

    void put(const std::string& name, const Bytes& bytes) { testing::writeBytes(m_dir / name, bytes); }
    std::filesystem::path at(const std::string& name) const { return m_dir / name; }

    testing::TempDir m_dir;
};

TEST_P(OpensOnce, ReverseCheckVerifyAndApplyOpenThePatchAndTheImageOnceEach) {
    const std::filesystem::path patch = at(GetParam().patch);
    const std::filesystem::path image = at("game.bin");
    const std::string ending = patch.extension().string();
    const std::filesystem::path undo = at("undo" + ending);
    struct Command {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::filesystem::path> inputs;
    };
    std::vector<Command> commands = {
        {"reverse", {"reverse", patch, image, undo}, {patch, image}},
        {"check", {"check", patch, image}, {patch, image}},
        {"verify", {"verify", patch, undo, image}, {patch, undo, image}},
        {"apply -o", {"apply", image, patch, "-o", at("copy.bin")}, {patch, image}},
    };
    if (canAddUndo(patch)) {
        commands.push_back({"add-undo", {"add-undo", patch, image, at("added.ppf")}, {patch, image}});
    }
    for (const Command& command : commands) {
        const std::vector<int> opens = opensOf(command.arguments, command.inputs, at("opens.txt"));
        ASSERT_EQ(opens.size(), command.inputs.size()) << command.name;
        for (std::size_t i = 0; i < opens.size(); ++i) {
            EXPECT_EQ(opens[i], 1) << command.name << " opened " << command.inputs[i].filename();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, OpensOnce,
                         ::testing::Values(Row{"hack.ppf"}, Row{"hack.ips"}, Row{"hack.ups"}, Row{"hack.bps"}),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(std::filesystem::path(info.param.patch).extension().string().substr(1));
                         });

// A raw Mode 1 disc, kept as its BIN and as the CHD chdman makes of it, with a patch of each format that changes
// bytes inside sectors' user data, so that the options that make the sectors' codes again have codes to make.
class OpensOnceOnADisc : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        TOLVANE_NEEDS_CHDMAN();
        Bytes disc;
        const std::filesystem::path cue =
            testing::writeDisc(m_dir.path(), {{"MODE1/2352", 200, testing::Fill::Mixed}}, disc);
        testing::runChdman({"createcd", "-i", cue.string(), "-o", at("disc.chd").string()});
        std::filesystem::rename(at("track1.bin"), at("disc.bin"));
        Bytes target = disc;
        for (std::size_t offset = 2352 + 100; offset < target.size(); offset += std::size_t{5} * 2352) {
            target[offset] ^= 0x5A;
        }
        put("hack.ppf", testing::PatchBuilder::ppf30().record(2452, {0x11, 0x22}).record(9000, {0x33}).build());
        put("hack.ips", testing::IpsBuilder().record(2452, {1, 2, 3}).record(9000, {4}).build());
        put("hack.ups", testing::makeUps(disc, target));
        put("hack.bps",
            testing::BpsBuilder(disc).sourceRead(2452).targetRead({9, 9}).sourceRead(disc.size() - 2454).build());
    }

    void put(const std::string& name, const Bytes& bytes) { testing::writeBytes(m_dir / name, bytes); }
    std::filesystem::path at(const std::string& name) const { return m_dir / name; }

    testing::TempDir m_dir;
};

// An apply in place of a PPF patch onto the BIN opens the image once, for reading and writing, to tell the image's
// kind and patch it byte by byte with undo data beside it. Every other run reads its image through the file it
// opened, writing through a new file where it writes.
TEST_P(OpensOnceOnADisc, ApplyInPlaceCopiesToACHDAddUndoAndTheSectorCodeOptionsOpenEachInputOnce) {
    const std::filesystem::path patch = at(GetParam().patch);
    const std::string ending = patch.extension().string();
    struct Command {
        const char* name;
        std::vector<std::string> arguments;  // IMAGE stands for the image, a fresh copy of the disc's
    };
    std::vector<Command> commands = {
        {"apply", {"apply", "IMAGE", patch}},
        {"apply --fix-edc", {"apply", "IMAGE", patch, "--fix-edc"}},
        {"apply -o OUT.chd", {"apply", "IMAGE", patch, "-o", at("copy.chd")}},
        {"reverse --with-edc", {"reverse", patch, "IMAGE", at("undo" + ending), "--with-edc"}},
    };
    if (canAddUndo(patch)) {
        commands.push_back({"add-undo --with-edc", {"add-undo", patch, "IMAGE", at("added.ppf"), "--with-edc"}});
    }
    for (const char* kind : {".bin", ".chd"}) {
        const std::filesystem::path image = at(std::string("game") + kind);
        for (const Command& command : commands) {
            std::filesystem::copy_file(at(std::string("disc") + kind), image,
                                       std::filesystem::copy_options::overwrite_existing);
            std::filesystem::remove(at("copy.chd"));
            std::filesystem::remove(at("undo" + ending));
            std::filesystem::remove(at("added.ppf"));
            std::vector<std::string> arguments = command.arguments;
            for (std::string& argument : arguments) {
                argument = argument == "IMAGE" ? image.string() : argument;
            }
            const std::vector<int> opens = opensOf(arguments, {patch, image}, at("opens.txt"));
            ASSERT_EQ(opens.size(), 2U) << command.name << " on " << kind;
            EXPECT_EQ(opens[0], 1) << command.name << " on " << kind << " opened the patch";
            EXPECT_EQ(opens[1], 1) << command.name << " on " << kind << " opened the image";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, OpensOnceOnADisc,
                         ::testing::Values(Row{"hack.ppf"}, Row{"hack.ips"}, Row{"hack.ups"}, Row{"hack.bps"}),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(std::filesystem::path(info.param.patch).extension().string().substr(1));
                         });

// A preservation dump's set: a Mode 2 data track and two audio tracks, a BIN each named as the set's sheet is, each
// audio file beginning with its INDEX 00 pregap; a PPF patch for the merged disc whose records land in track 1 and
// across the end of track 2's file into track 3's, an IPS patch for it with records in tracks 1 and 3, and a UPS
// patch made for track 1's file alone.
class OpensOnceOnASheet : public ::testing::Test {
protected:
    static constexpr std::uint32_t kDataFrames = 40;
    static constexpr std::uint32_t kAudioFrames = 30;

    void SetUp() override {
        std::vector<testing::cd::Sector> sectors;
        for (std::uint32_t i = 0; i < kDataFrames; ++i) {
            sectors.push_back(testing::cd::buildSector(testing::cd::Layout::Form1, i, 90 + i));
        }
        std::string sheet;
        Bytes merged;
        for (unsigned track = 1; track <= 3; ++track) {
            const Bytes bytes = track == 1
                                    ? testing::cd::joinSectors(sectors)
                                    : testing::trackBytes({"AUDIO", kAudioFrames, testing::Fill::Waveform}, 0, track);
            const std::string name = "Game (USA) (Track 0" + std::to_string(track) + ").bin";
            put(name, bytes);
            m_tracks.push_back(at(name));
            merged.insert(merged.end(), bytes.begin(), bytes.end());
            sheet += "FILE \"" + name + "\" BINARY\r\n  TRACK 0" + std::to_string(track) +
                     (track == 1 ? " MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
                                 : " AUDIO\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:00:20\r\n");
            if (track == 1) {
                Bytes hacked = bytes;
                hacked[2352 * 3 + 100] ^= 0x5A;
                put("track1.ups", testing::makeUps(bytes, hacked));
            }
        }
        put("Game (USA).cue", testing::toBytes(sheet));
        const std::int64_t endOfTrack2 = (kDataFrames + kAudioFrames) * 2352;
        put("fix.ppf", testing::PatchBuilder()
                           .imageSize(static_cast<std::uint32_t>(merged.size()))
                           .record(2352 * 2 + 24, testing::toBytes("NEW TEXT"))
                           .record(endOfTrack2 - 5, Bytes(12, 0x5A))
                           .build());
        put("fix.ips", testing::IpsBuilder().record(2352 * 5 + 24, {1, 2, 3}).record(endOfTrack2 + 100, {4}).build());
    }

    void put(const std::string& name, const Bytes& bytes) { testing::writeBytes(m_dir / name, bytes); }
    std::filesystem::path at(const std::string& name) const { return m_dir / name; }

    testing::TempDir m_dir;
    std::vector<std::filesystem::path> m_tracks;
};

TEST_F(OpensOnceOnASheet, EveryCommandOpensTheSheetAndEachTrackFileOnce) {
    const std::filesystem::path sheet = at("Game (USA).cue");
    struct Command {
        const char* name;
        std::vector<std::string> arguments;
        std::filesystem::path patch;
        std::filesystem::path undo = {};  // verify's undo patch
    };
    const std::vector<Command> commands = {
        {"reverse", {"reverse", at("fix.ppf"), sheet, at("undo.ppf")}, at("fix.ppf")},
        {"check", {"check", at("fix.ppf"), sheet}, at("fix.ppf")},
        {"verify", {"verify", at("fix.ppf"), at("undo.ppf"), sheet}, at("fix.ppf"), at("undo.ppf")},
        {"apply -o", {"apply", sheet, at("fix.ppf"), "-o", at("copy.bin")}, at("fix.ppf")},
        {"add-undo", {"add-undo", at("fix.ppf"), sheet, at("added.ppf")}, at("fix.ppf")},
        {"reverse of a patch for track 1", {"reverse", at("track1.ups"), sheet, at("undo.ups")}, at("track1.ups")},
        {"check of a patch for track 1", {"check", at("track1.ups"), sheet}, at("track1.ups")},
        {"apply -o of a patch for track 1",
         {"apply", sheet, at("track1.ups"), "-o", at("copy1.bin")},
         at("track1.ups")},
        // In place last, each on the files the one before left.
        {"apply of a patch for track 1", {"apply", sheet, at("track1.ups")}, at("track1.ups")},
        {"apply", {"apply", sheet, at("fix.ppf")}, at("fix.ppf")},
        {"apply of an IPS patch", {"apply", sheet, at("fix.ips")}, at("fix.ips")},
    };
    for (const Command& command : commands) {
        std::vector<std::filesystem::path> inputs = {command.patch, sheet};
        inputs.insert(inputs.end(), m_tracks.begin(), m_tracks.end());
        if (!command.undo.empty()) {
            inputs.push_back(command.undo);
        }
        const std::vector<int> opens = opensOf(command.arguments, inputs, at("opens.txt"));
        ASSERT_EQ(opens.size(), inputs.size()) << command.name;
        for (std::size_t i = 0; i < opens.size(); ++i) {
            EXPECT_EQ(opens[i], 1) << command.name << " opened " << inputs[i].filename();
        }
    }
}

// While it lives, every byte read through the system-call table is counted by the path its descriptor was opened
// with; image bytes all come through it, on the calling thread.
class CountedReads {
public:
    CountedReads() : m_saved(engine::sysCalls()) {
        s_saved = m_saved;
        s_paths.clear();
        s_bytes.clear();
        engine::SysCalls& calls = engine::sysCalls();
        calls.mapImages = false;
        calls.readOnThreads = false;
        calls.open = [](const char* path, int flags, mode_t mode) {
            const int fd = s_saved.open(path, flags, mode);
            if (fd >= 0) {
                s_paths[fd] = path;
            }
            return fd;
        };
        calls.dup = [](int fd) {
            const int copy = s_saved.dup(fd);
            if (copy >= 0) {
                s_paths[copy] = s_paths[fd];
            }
            return copy;
        };
        calls.pread = [](int fd, void* buf, size_t count, off_t offset) {
            const ssize_t got = s_saved.pread(fd, buf, count, offset);
            if (got > 0) {
                s_bytes[s_paths[fd]] += got;
            }
            return got;
        };
    }
    CountedReads(const CountedReads&) = delete;
    CountedReads& operator=(const CountedReads&) = delete;
    CountedReads(CountedReads&&) = delete;
    CountedReads& operator=(CountedReads&&) = delete;
    ~CountedReads() { engine::sysCalls() = m_saved; }

    std::int64_t of(const std::filesystem::path& path) const {
        const auto found = s_bytes.find(path.string());
        return found == s_bytes.end() ? 0 : found->second;
    }

private:
    static inline std::map<int, std::string> s_paths;
    static inline std::map<std::string, std::int64_t> s_bytes;
    static inline engine::SysCalls s_saved{};
    engine::SysCalls m_saved;
};

std::string contentsOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct CheckRun {
    int status = -1;
    std::string out;
    std::string err;
    std::int64_t imageBytesRead = 0;
};

// Runs `tolvane-cli check PATCH IMAGE` in a child process and gives what it said and how many of the image's bytes
// it read.
CheckRun checkRun(const std::filesystem::path& patch, const std::filesystem::path& image,
                  const std::filesystem::path& dir) {
    const std::filesystem::path out = dir / "out.txt";
    const std::filesystem::path err = dir / "err.txt";
    const std::filesystem::path report = dir / "read.txt";
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
        ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
        const CountedReads reads;
        std::string arguments[] = {"tolvane-cli", "check", patch.string(), image.string()};
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        const int status = runCli(static_cast<int>(argv.size()), argv.data());
        std::ofstream counts(report);
        counts << reads.of(image) << '\n';
        counts.close();
        ::_exit(counts ? status : 99);
    }
    CheckRun run;
    int status = -1;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    run.status = WEXITSTATUS(status);
    run.out = contentsOf(out);
    run.err = contentsOf(err);
    std::ifstream(report) >> run.imageBytesRead;
    return run;
}

// Which file a row checks: the one the patch was made for, the one it makes, or the first with a byte changed.
enum class Checked { Source, Target, Other };

struct ShrinkRow {
    const char* name;
    bool damaged;  // the patch names another target CRC-32 than its hunks make, its own CRC-32 made right again
    Checked image;
};

class ShrinkingUpsCheck : public ::testing::TestWithParam<ShrinkRow> {};

// A UPS patch whose target is shorter than its source is held to its target CRC-32 by the CRC-32 of the image's
// first targetSize bytes, which the read that tells the verdict gives: the image is read once, whatever the verdict.
TEST_P(ShrinkingUpsCheck, ReadsTheImageOnceAndGivesTheVerdict) {
    const ShrinkRow& row = GetParam();
    testing::TempDir dir;
    // More than one block of the reads, with the target's end inside a block.
    const Bytes source = testing::randomBytes(3 * engine::kBlockSize + 1000, 27);
    Bytes target(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(engine::kBlockSize + 4321));
    for (std::size_t at = 100; at < target.size(); at += 7000) {
        target[at] ^= 0xA5;
    }
    Bytes patch = testing::makeUps(source, target);
    if (row.damaged) {
        // The target CRC-32 sits before the patch's own, which is made right again.
        patch[patch.size() - 8] ^= 1;
        patch.resize(patch.size() - 4);
        const std::uint32_t own = testing::referenceCrc32(patch);
        for (int shift = 0; shift < 32; shift += 8) {
            patch.push_back(static_cast<std::uint8_t>(own >> shift));
        }
    }
    Bytes image = row.image == Checked::Target ? target : source;
    if (row.image == Checked::Other) {
        image[5000] ^= 1;
    }
    testing::writeBytes(dir / "hack.ups", patch);
    testing::writeBytes(dir / "game.bin", image);

    const CheckRun run = checkRun(dir / "hack.ups", dir / "game.bin", dir.path());
    const std::string has = "\"" + (dir / "game.bin").string() + "\" has " + std::to_string(image.size()) +
                            " bytes and the CRC-32 " + engine::crcText(testing::referenceCrc32(image));
    const std::uint32_t targetCrc = testing::referenceCrc32(target);
    switch (row.image) {
        case Checked::Source:
            if (row.damaged) {
                EXPECT_EQ(run.status, 1);
                EXPECT_EQ(run.out, "");
                EXPECT_EQ(run.err, "tolvane-cli: The UPS patch \"" + (dir / "hack.ups").string() +
                                       "\" is damaged: it makes a file with the CRC-32 " + engine::crcText(targetCrc) +
                                       ", not the " + engine::crcText(targetCrc ^ 1) + " it says.\n");
            } else {
                EXPECT_EQ(run.status, 0);
                EXPECT_EQ(run.out, has + ": it is the file the patch was made for (unpatched).\n");
                EXPECT_EQ(run.err, "");
            }
            break;
        case Checked::Target:
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, has + ": it is the file the patch makes (already patched).\n");
            EXPECT_EQ(run.err, "");
            break;
        case Checked::Other:
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, has + ": it is neither the file the patch was made for nor the one it makes.\n" +
                                   "The patch's source: " + std::to_string(source.size()) + " bytes, CRC-32 " +
                                   engine::crcText(testing::referenceCrc32(source)) +
                                   "; its target: " + std::to_string(target.size()) + " bytes, CRC-32 " +
                                   engine::crcText(targetCrc) + ".\n");
            EXPECT_EQ(run.err, "");
            break;
    }
    EXPECT_EQ(run.imageBytesRead, static_cast<std::int64_t>(image.size()));
}

INSTANTIATE_TEST_SUITE_P(Rows, ShrinkingUpsCheck,
                         ::testing::Values(ShrinkRow{"WellMade", false, Checked::Source},
                                           ShrinkRow{"WellMadeOnItsTarget", false, Checked::Target},
                                           ShrinkRow{"WellMadeOnAnotherFile", false, Checked::Other},
                                           ShrinkRow{"DamagedTargetCrc", true, Checked::Source}),
                         [](const ::testing::TestParamInfo<ShrinkRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::cli
