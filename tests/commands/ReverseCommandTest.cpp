/*
 * Runs reverseCommand against a fake window whose boxes name files in a temporary folder, then
 * compares the window's recorded events, the folder's entries and the bytes written with what the
 * run should leave. One fixture prepares a small patch and image, and the tests change boxes or
 * files before the click. Failures that must write nothing share a table and one parameterized
 * body. Longer patches check how often progress reaches the window, and injected flush errors
 * check what is told once the files are already in place.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "commands/ReverseCommand.h"
#include "engine/io/File.h"
#include "support/ChdDiscs.h"
#include "support/FakeWindow.h"
#include "support/FaultInjector.h"
#include "support/SameBytes.h"

namespace tolvane::commands {
namespace {

using testing::Bytes;
using testing::FakeWindow;
using testing::PatchBuilder;
using Messages = std::vector<std::string>;

// In these tests text1 is the source patch, text2 the image, text3 the reverse patch and check1
// the wish for a debug log. The members are public because the lambdas in the failure table reach
// m_dir and path() from outside the class.
class ReverseCommandTest : public ::testing::Test {
public:
    void SetUp() override {
        // The records start at byte 1084 and take a 4-byte offset, a length byte and their data.
        // The first fills 1084 to 1091 and the empty one 1092 to 1096, so the patch is 1097 bytes
        // long. The empty record keeps the zero-length case in the tests that use this patch.
        m_patch = PatchBuilder().imageSize(4096).record(100, {1, 2, 3}).record(200, {}).build();
        m_image = testing::randomBytes(4096, 3);
        testing::writeBytes(m_dir / "game.ppf", m_patch);
        testing::writeBytes(m_dir / "game.bin", m_image);
        m_window.text1 = (m_dir / "game.ppf").string();
        m_window.text2 = (m_dir / "game.bin").string();
        m_window.messagesAllowed = true;
    }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    testing::TempDir m_dir;
    Bytes m_patch;
    Bytes m_image;
    FakeWindow m_window;
};

TEST_F(ReverseCommandTest, SuccessDerivesTheNamesAndReportsInOrder) {
    const CommandOutcome outcome = reverseCommand(m_window);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.message, "Reversed Ok");
    EXPECT_EQ(m_window.text3, path("game-rev.ppf"));
    // Progress is reported 1-based, so a walk to the end of the 1097-byte patch shows 1098.
    const std::int64_t end = static_cast<std::int64_t>(m_patch.size()) + 1;
    // The whole sequence is compared, so order counts: the derived name reaches its box before the
    // bar gets its maximum, and the bar goes back to 0 only after the success message. Two records
    // are too few for a value in between.
    EXPECT_EQ(m_window.events,
              (Messages{"message: PPF20", "text3: " + path("game-rev.ppf"), "maximum: " + std::to_string(end),
                        "value: " + std::to_string(end), "message: Reversed Ok", "value: 0"}));
    Bytes expected = m_patch;
    // A reverse patch has the layout of its source. Only the mark at byte 49 and the record data
    // differ, the data now being what the image holds at the record's offset.
    std::copy_n("*UNDO*", 6, expected.begin() + 49);
    // 1089 is 1084 plus the first record's 4 offset bytes and its length byte. The second record
    // has no data to replace.
    std::copy_n(m_image.begin() + 100, 3, expected.begin() + 1089);
    EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "game-rev.ppf"), expected));
    // No log without the tick.
    EXPECT_EQ(m_dir.entries(), (Messages{"game-rev.ppf", "game.bin", "game.ppf"}));
}

// The Bin File box takes any file: a CHD image there is read as the disc it holds.
TEST_F(ReverseCommandTest, ACHDImageInTheBinFileBoxIsReadAsItsDisc) {
    TOLVANE_NEEDS_CHDMAN();
    Bytes bin;
    const auto cue = testing::writeDisc(m_dir.path(), {{"MODE2/2352", 100, testing::Fill::Mixed}}, bin);
    testing::runChdman({"createcd", "-i", cue.string(), "-o", path("disc.chd")});
    m_window.text2 = path("disc.chd");
    const CommandOutcome outcome = reverseCommand(m_window);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    Bytes expected = m_patch;
    std::copy_n("*UNDO*", 6, expected.begin() + 49);
    // The expected bytes come from the raw track data that went into the CHD, not from the CHD
    // file, so reading the container itself at offset 100 would not match.
    std::copy_n(bin.begin() + 100, 3, expected.begin() + 1089);
    EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "game-rev.ppf"), expected));
}

TEST_F(ReverseCommandTest, GivenNameIsKeptAndTheLogIsNamedAfterIt) {
    // A filled text3 turns off the naming after the source. The log still follows the reverse
    // patch: out.ppf loses its last four characters and gains -debug.txt.
    m_window.text3 = path("out.ppf");
    m_window.check1 = true;
    EXPECT_TRUE(reverseCommand(m_window).ok);
    EXPECT_EQ(m_window.text3, path("out.ppf"));
    EXPECT_EQ(m_dir.entries(), (Messages{"game.bin", "game.ppf", "out-debug.txt", "out.ppf"}));
    // 38 is the length of the heading line with its CR LF.
    EXPECT_EQ(testing::readText(m_dir / "out-debug.txt").substr(0, 38), "Patch Loc    Bin Loc     Data Length\r\n");

    // A second click writes a fresh reverse patch over the first.
    testing::writeBytes(m_dir / "out.ppf", Bytes(10, 0));
    EXPECT_TRUE(reverseCommand(m_window).ok);
    EXPECT_EQ(testing::readBytes(m_dir / "out.ppf").size(), m_patch.size());
}

// Each flush of the outputs' folder that fails, with and without the log: the files are in place as a clean run
// leaves them, and the window tells, after the run's own words, that the change may not last, in the command line's
// sentence. The click is no success, and the bar stays where the run got to.
TEST_F(ReverseCommandTest, AFolderThatCouldNotBeFlushedIsToldAfterTheRun) {
    m_window.text3 = path("out.ppf");
    // The end of the sentence depends on the injected error: "Input/output error" is the system's
    // text for EIO.
    const std::string told = "The files written are in place, but their folder \"" + m_dir.path().string() +
                             "\" could not be flushed to disk: Input/output error. A power cut may still take back "
                             "the change (durability not assured).";
    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "with the log" : "without the log");
        m_window.check1 = debug;
        // Outputs of an earlier run must go first, or a run that put nothing in place would still
        // find the expected entries and bytes. The events go too, since messages() is compared
        // whole.
        const auto clear = [this] {
            std::filesystem::remove(m_dir / "out.ppf");
            std::filesystem::remove(m_dir / "out-debug.txt");
            m_window.events.clear();
        };
        clear();
        engine::FaultInjector faults;
        ASSERT_TRUE(reverseCommand(m_window).ok);
        const auto finished = m_dir.entries();
        const Bytes patch = testing::readBytes(m_dir / "out.ppf");
        // The clean run's trace gives the numbers of the flushes that were of the folder. They are
        // used below to fail one flush per run, which works only while each run makes its calls in
        // the same order.
        std::vector<int> folderFlushes;
        for (const engine::TracedCall& call : faults.trace()) {
            if (call.call == engine::Call::Fsync && call.file == m_dir.path()) {
                folderFlushes.push_back(call.index);
            }
        }
        // With an empty list the loop below would check nothing and the test would pass.
        ASSERT_FALSE(folderFlushes.empty());
        for (const int flush : folderFlushes) {
            SCOPED_TRACE("folder flush #" + std::to_string(flush));
            clear();
            faults.reset();
            faults.inject(engine::Call::Fsync, flush, engine::Fault::Fail, EIO);
            const CommandOutcome outcome = reverseCommand(m_window);
            // If the fault never fired, the run was a clean one and the checks below would say
            // nothing about a failed flush.
            ASSERT_TRUE(faults.fired());
            EXPECT_FALSE(outcome.ok);
            EXPECT_EQ(outcome.message, told);
            EXPECT_EQ(m_window.messages(), (Messages{"PPF20", "Reversed Ok", told}));
            // 1097 + 1: unlike after a success, the bar is not put back to 0.
            EXPECT_EQ(m_window.progressValue, static_cast<std::int64_t>(m_patch.size()) + 1);
            EXPECT_EQ(m_dir.entries(), finished);
            EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "out.ppf"), patch));
        }
    }
}

// A failed folder flush that the click did not cause (recorded before it) is not laid at its door.
TEST_F(ReverseCommandTest, AFolderFlushThatFailedBeforeTheClickIsNotTold) {
    {
        // The injector lives only in this block, so the click below runs after it is gone and
        // meets no injected fault of its own.
        engine::FaultInjector faults;
        faults.inject(engine::Call::Fsync, 0, engine::Fault::Fail, EIO);
        engine::syncFolder(m_dir.path());
        ASSERT_TRUE(faults.fired());
    }
    const CommandOutcome outcome = reverseCommand(m_window);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(m_window.messages(), (Messages{"PPF20", "Reversed Ok"}));
    EXPECT_EQ(m_window.progressValue, 0);
}

TEST_F(ReverseCommandTest, DebugChoiceIsTakenWhenTheRunStarts) {
    m_window.text3 = path("out.ppf");
    // Each pump flips the tick while the run is under way. Two records give one pump, so the first
    // run ends ticked and must still write no log, and the second ends unticked and must still
    // write one.
    m_window.onPump = [this] {
        m_window.check1 = !m_window.check1;
        return true;
    };
    EXPECT_TRUE(reverseCommand(m_window).ok);
    EXPECT_FALSE(std::filesystem::exists(m_dir / "out-debug.txt"));

    // Set outright, because the first run left the box flipped.
    m_window.check1 = true;
    EXPECT_TRUE(reverseCommand(m_window).ok);
    // Patch places are 1-based: the first record starts at byte 1084 and is logged as 1085, and
    // the next comes 4 + 1 + 3 bytes later, at 1093. The empty record gets its line too.
    EXPECT_EQ(testing::readText(m_dir / "out-debug.txt"),
              "Patch Loc    Bin Loc     Data Length\r\n1085         100         3\r\n1093         200         0\r\n");
}

// One way to fail. The expected messages come from a function, not a fixed list, because many hold
// paths in a temporary folder that exists only once the fixture does.
struct FailureCase {
    const char* name;
    std::function<void(ReverseCommandTest&, FakeWindow&)> arrange;
    std::function<Messages(const ReverseCommandTest&)> messages;
};

class ReverseCommandFails : public ReverseCommandTest, public ::testing::WithParamInterface<FailureCase> {};

// GoogleTest finds this by its name when it prints a parameter; without it a failure would show
// the struct's raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// Whether a case expects the signature first tells how far the run got. A missing source or image
// is refused before the signature is shown, while a bad sheet or an output that would overwrite an
// input is refused after it.
const FailureCase kFailures[] = {
    {"EmptySourceBox", [](auto&, FakeWindow& w) { w.text1.clear(); },
     [](const auto&) { return Messages{"File    NOT Found"}; }},
    {"MissingSource", [](auto& t, FakeWindow& w) { w.text1 = t.path("nothing.ppf"); },
     [](const auto& t) { return Messages{"File  " + t.path("nothing.ppf") + "  NOT Found"}; }},
    {"SourceIsAFolder", [](auto& t, FakeWindow& w) { w.text1 = t.m_dir.path().string(); },
     [](const auto& t) { return Messages{"\"" + t.m_dir.path().string() + "\" is a folder, not a file."}; }},
    {"MissingImage", [](auto& t, FakeWindow& w) { w.text2 = t.path("nothing.bin"); },
     [](const auto& t) { return Messages{"File  " + t.path("nothing.bin") + "  NOT Found"}; }},
    // The sheet is read as its disc, and the track file it lacks named after the patch's signature, as an image
    // that cannot be read is.
    {"ImageIsACueSheetWithoutItsTrackFile",
     [](auto& t, FakeWindow& w) {
         testing::writeBytes(t.m_dir / "game.cue", testing::toBytes("FILE \"Game (Track 1).bin\" BINARY\r\n"
                                                                    "  TRACK 01 MODE2/2352\r\n"
                                                                    "    INDEX 01 00:00:00\r\n"));
         w.text2 = t.path("game.cue");
     },
     [](const auto& t) {
         return Messages{"PPF20", "\"" + t.path("game.cue") +
                                      "\", line 1 (FILE \"Game (Track 1).bin\" BINARY): the track file \"" +
                                      t.path("Game (Track 1).bin") + "\" is not there."};
     }},
    {"NotPpf20",
     [](auto& t, FakeWindow&) {
         Bytes p = PatchBuilder().record(0, {1}).build();
         // Index 4 is the signature's last character, so PPF20 becomes PPF23 and the rest of the
         // patch stays well formed.
         p[4] = '3';
         testing::writeBytes(t.m_dir / "game.ppf", p);
     },
     [](const auto&) {
         return Messages{"PPF23", "File is not PPF2.0 file its a PPF23 file"};
     }},
    {"SignatureIsCaseSensitive",
     [](auto& t, FakeWindow&) { testing::writeBytes(t.m_dir / "game.ppf", testing::toBytes("ppf20 and more")); },
     [](const auto&) {
         // Only the first five bytes are shown as the signature, whatever follows them.
         return Messages{"ppf20", "File is not PPF2.0 file its a ppf20 file"};
     }},
    {"ShortFileHasAShortSignature",
     [](auto& t, FakeWindow&) { testing::writeBytes(t.m_dir / "game.ppf", testing::toBytes("PP")); },
     [](const auto&) {
         return Messages{"PP", "File is not PPF2.0 file its a PP file"};
     }},
    {"ReversePatchWouldBeTheSource", [](auto& t, FakeWindow& w) { w.text3 = t.path("./game.ppf"); },
     [](const auto& t) {
         // "./game.ppf" is spelled differently from the source box but is the same file, so
         // comparing the texts of the boxes would not catch it. The message keeps the spelling
         // that was typed.
         return Messages{"PPF20", "Refusing to write the reverse patch to \"" + t.path("./game.ppf") +
                                      "\": that is the source patch itself. Choose another name."};
     }},
    {"DebugLogWouldBeTheImage",
     [](auto& t, FakeWindow& w) {
         w.check1 = true;
         // game.b.ppf without its last four characters is game.b, so the log would be
         // game.b-debug.txt, the name the image is given next. The tick above is needed, since
         // without it no log is asked for.
         w.text3 = t.path("game.b.ppf");
         std::filesystem::rename(t.m_dir / "game.bin", t.m_dir / "game.b-debug.txt");
         w.text2 = t.path("game.b-debug.txt");
     },
     [](const auto& t) {
         return Messages{"PPF20", "Refusing to write the debug log to \"" + t.path("game.b-debug.txt") +
                                      "\": that is the disc image. Choose another name."};
     }},
};

TEST_P(ReverseCommandFails, ShowsTheMessagesAndWritesNothing) {
    GetParam().arrange(*this, m_window);
    const std::string text3Before = m_window.text3;
    // Taken after arrange, which may itself add or rename files, so that only changes made by the
    // run count.
    const auto before = m_dir.entries();
    const CommandOutcome outcome = reverseCommand(m_window);
    EXPECT_FALSE(outcome.ok);
    const Messages expected = GetParam().messages(*this);
    EXPECT_EQ(m_window.messages(), expected);
    EXPECT_EQ(outcome.message, expected.back());
    EXPECT_EQ(m_window.text3, text3Before);
    EXPECT_EQ(m_dir.entries(), before);
}

// The case name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ReverseCommandFails, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReverseCommandTest, FailedWalkKeepsTheProgressItReached) {
    Bytes p = PatchBuilder().imageSize(4096).record(0, {1}).record(1, {2}).record(-4, {3}).build();
    testing::writeBytes(m_dir / "game.ppf", p);
    EXPECT_FALSE(reverseCommand(m_window).ok);
    // The two good records end at 1084 + 12, reported as 1097. The third has offset -4 and adds
    // nothing.
    EXPECT_EQ(m_window.progressValue, 1084 + 6 + 6 + 1);
    ASSERT_EQ(m_window.messages().size(), 2u);
    EXPECT_NE(m_window.messages()[1].find("negative target offset"), std::string::npos);
    EXPECT_EQ(m_dir.entries(), (Messages{"game.bin", "game.ppf"}));
    // The derived name was written into the box before the walk and stays there.
    EXPECT_EQ(m_window.text3, path("game-rev.ppf"));
}

// The walk reports every record; the window gets a share of them, always the end, and before any message the
// place the run reached.
class ReverseCommandProgress : public ReverseCommandTest {
protected:
    // `count` one-byte records; the n-th (from 0) ends at 1084 + 6 * (n + 1), reported 1-based.
    void writeRecords(int count, std::int64_t badAt = -1) {
        // The record numbered badAt gets offset -4, which stops the walk there. The default of -1
        // matches no record, as n starts at 0.
        PatchBuilder builder;
        builder.imageSize(4096);
        for (int n = 0; n < count; ++n) {
            builder.record(n == badAt ? -4 : n, {static_cast<std::uint8_t>(n)});
        }
        testing::writeBytes(m_dir / "game.ppf", builder.build());
    }
    static std::int64_t reported(int records) { return 1084 + 6 * std::int64_t{records} + 1; }
    // The values in the order the window got them, including the 0 that follows a success. The 7
    // is the length of "value: ".
    std::vector<std::int64_t> values() const {
        std::vector<std::int64_t> out;
        for (const auto& e : m_window.events) {
            if (e.rfind("value: ", 0) == 0) {
                out.push_back(std::stoll(e.substr(7)));
            }
        }
        return out;
    }
    std::vector<std::int64_t> pumpedAt;
};

TEST_F(ReverseCommandProgress, TheWindowGetsEverySixtyFourthRecordAndTheEnd) {
    writeRecords(300);
    m_window.onPump = [this] {
        pumpedAt.push_back(m_window.progressValue);
        return true;
    };
    ASSERT_TRUE(reverseCommand(m_window).ok);
    // 300 records give four full steps of 64, then the end at 1084 + 1800 + 1 = 2885, then the
    // reset.
    const std::vector<std::int64_t> expected{reported(64),  reported(128), reported(192),
                                             reported(256), reported(300), 0};
    EXPECT_EQ(values(), expected);
    // Every value handed over is pumped at once, so the bar can show it.
    EXPECT_EQ(pumpedAt, std::vector<std::int64_t>(expected.begin(), expected.end() - 1));
    const auto& events = m_window.events;
    ASSERT_GE(events.size(), 3U);
    EXPECT_EQ(events[events.size() - 3], "value: " + std::to_string(reported(300)));
    EXPECT_EQ(events[events.size() - 2], "message: Reversed Ok");
}

TEST_F(ReverseCommandProgress, AFailureShowsThePlaceTheRunReachedBeforeItsMessage) {
    writeRecords(100, 70);
    EXPECT_FALSE(reverseCommand(m_window).ok);
    const auto& events = m_window.events;
    ASSERT_GE(events.size(), 2U);
    // Seventy good records come before the bad one, so the place is 1084 + 420 + 1 = 1505. Since
    // 70 is no multiple of 64, the regular steps alone would have left the bar at record 64.
    EXPECT_EQ(events[events.size() - 2], "value: " + std::to_string(reported(70)));
    EXPECT_NE(events.back().find("negative target offset"), std::string::npos) << events.back();
}

TEST_F(ReverseCommandProgress, ClosingTheWindowStopsTheRunAtTheNextValueHandedOver) {
    writeRecords(300);
    m_window.text3 = path("out.ppf");
    int pumps = 0;
    // A pump that returns false stands for the closed window. The first, at record 64, lets the
    // run go on and the second, at 128, ends it, so 192 is never handed over and no output
    // appears.
    m_window.onPump = [&pumps] { return ++pumps < 2; };
    EXPECT_FALSE(reverseCommand(m_window).ok);
    EXPECT_EQ(pumps, 2);
    EXPECT_EQ(values().back(), reported(128));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "out.ppf"));
}

TEST_F(ReverseCommandTest, PathTooShortToDeriveANameIsRefused) {
    const auto cwd = std::filesystem::current_path();
    // Only a relative path can be this short: "a.p" has three characters, one fewer than the
    // naming drops. The working directory belongs to the whole process, so it is put back right
    // after the run.
    std::filesystem::current_path(m_dir.path());
    testing::writeBytes("a.p", m_patch);
    m_window.text1 = "a.p";
    const CommandOutcome outcome = reverseCommand(m_window);
    std::filesystem::current_path(cwd);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message,
              "The patch path \"a.p\" is too short to name the reverse patch after it; enter a reverse patch name.");
    EXPECT_EQ(m_window.text3, "");
}

}  // namespace
}  // namespace tolvane::commands
