// VCDIFF patches made to hurt: every field spoiled in turn. Each is refused with a message that names the patch,
// the window and what is wrong, by the reader (info), the applier and the undo writer, and none leaves a file.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "engine/io/Error.h"
#include "engine/vcdiff/Vcdiff.h"
#include "support/FakeFreeSpace.h"
#include "support/FaultInjector.h"
#include "support/TestFiles.h"
#include "support/VcdiffBuilder.h"

namespace tolvane::testing {
namespace {

using engine::EngineError;
namespace vcdiff = engine::vcdiff;

// The source all rows use, and a good window over it: 32 bytes copied from the same place, then 8 added.
const Bytes& source() {
    // Built on the first call and kept, with a fixed seed, so the rows, the written source.bin and
    // the checksums work from the same 64 bytes.
    static const Bytes bytes = randomBytes(64, 77);
    return bytes;
}

// The 40 bytes goodWindow must decode to, worked out by hand rather than by the code under test. A
// change to that window's instructions or data needs the same change here.
Bytes goodOutput() {
    Bytes out(source().begin(), source().begin() + 32);
    const Bytes added = toBytes("CHANGED!");
    out.insert(out.end(), added.begin(), added.end());
    return out;
}

// The lengths hang together: 32 copied and 8 added make the target length of 40, and the copy lies
// inside the 64-byte segment. The rows' messages quote these numbers, so changing one here means
// changing the expected texts too.
VcdiffWindow goodWindow() {
    VcdiffWindow w;
    w.segmentLength = 64;
    w.segmentPosition = 0;
    w.targetLength = 40;
    w.data = toBytes("CHANGED!");
    w.inst = {kCopySelf, 32, kAddSized, 8};
    w.addr = {0};
    // The sum covers the decoded output, not the encoded sections, and is stored now: a row that
    // spoils the window afterwards keeps the sum of the good output.
    w.checksumOf(goodOutput());
    return w;
}

// Returned by value, so what one row spoils never reaches the next.
VcdiffPatch goodPatch() {
    VcdiffPatch p;
    p.windows.push_back(goodWindow());
    return p;
}

// The change runs before build, so a section a row shortens or lengthens is written with its new
// length. Rows that want a false length set encodedLength or rawLengths instead.
Bytes spoil(const std::function<void(VcdiffPatch&)>& change) {
    VcdiffPatch p = goodPatch();
    change(p);
    return p.build();
}

struct Hostile {
    const char* name;
    // Called in SetUp, so a row's bytes are made only when its test runs.
    std::function<Bytes()> patch;
    const char* says;         // part of the message
    bool readerSees = true;   // false: only a source shows the fault
    bool reverseSees = true;  // false: the undo writer does not decode what shows it
};

// Rows show as their names in test output.
void PrintTo(const Hostile& row, std::ostream* out) {
    *out << row.name;
}

// Each row starts from the good patch or from a few raw bytes. The numbers in the messages follow
// from goodWindow: a segment of 64 bytes moved to position 1, for instance, ends at 65, one past
// the source.
const Hostile kHostile[] = {
    {"NotVcdiff", [] { return toBytes("PATCH this is IPS"); }, "not a VCDIFF patch"},
    {"Version1", [] { return spoil([](VcdiffPatch& p) { p.header[3] = 1; }); }, "VCDIFF version 1"},
    {"UnknownHeaderBits", [] { return spoil([](VcdiffPatch& p) { p.header[4] = 0x08; }); }, "unknown bits"},
    {"UnknownCompressor", [] { return spoil([](VcdiffPatch& p) { p.header = {0xD6, 0xC3, 0xC4, 0x00, 0x01, 0x07}; }); },
     "secondary compressor id 7"},
    {"OwnCodeTable", [] { return spoil([](VcdiffPatch& p) { p.header[4] = 0x02; }); }, "own code table"},
    {"AppHeaderPastEnd",
     [] { return spoil([](VcdiffPatch& p) { p.header = {0xD6, 0xC3, 0xC4, 0x00, 0x04, 0x7f, 'a'}; }); },
     "application header's length (127)"},
    {"HeaderCutShort",
     [] {
         // The three signature bytes alone: the version and the header indicator that must follow
         // are not there.
         return Bytes{0xD6, 0xC3, 0xC4};
     },
     "ends inside its signature"},
    {"UnknownWindowBits", [] { return spoil([](VcdiffPatch& p) { p.windows[0].indicator = 0x0d; }); },
     "window 1 (at byte 5): its indicator has unknown bits"},
    {"SourceAndTarget", [] { return spoil([](VcdiffPatch& p) { p.windows[0].indicator = 0x07; }); },
     "both a source and a target"},
    {"NumberOverflows",
     [] {
         return spoil([](VcdiffPatch& p) {
             // VCDIFF numbers carry 7 bits a byte, with the high bit set on each byte but the
             // last. These eleven bytes hold 77 one bits, more than 64 can take.
             p.windows[0].rawLengths = Bytes{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
         });
     },
     "too large for 64 bits"},
    {"EncodingPastEnd", [] { return spoil([](VcdiffPatch& p) { p.windows[0].encodedLength = 100000; }); },
     "runs past the patch's end"},
    {"EncodingLongerThanParts", [] { return spoil([](VcdiffPatch& p) { p.windows[0].encodedLength = 19; }); },
     "does not match its parts"},
    {"SectionCutShort",
     [] {
         Bytes b = goodPatch().build();
         // The byte cut off is the one address byte, as the address section comes last. The
         // window's stated length still counts it.
         b.resize(b.size() - 1);
         return b;
     },
     "runs past the patch's end"},
    {"WindowLongerThanItsInstructions", [] { return spoil([](VcdiffPatch& p) { p.windows[0].targetLength = 41; }); },
     "its instructions give 40 bytes, not the 41"},
    {"InstructionPastWindow", [] { return spoil([](VcdiffPatch& p) { p.windows[0].targetLength = 39; }); },
     "past the window's 39"},
    {"WindowTooLarge", [] { return spoil([](VcdiffPatch& p) { p.windows[0].targetLength = 1ULL << 30; }); },
     "larger than the 67108864"},
    {"CopyPastSegment", [] { return spoil([](VcdiffPatch& p) { p.windows[0].addr = {40}; }); },
     "runs past the end of its segment"},
    {"CopyFromUnwritten",
     [] {
         return spoil([](VcdiffPatch& p) {
             // With the add first, 8 bytes are written when the copy begins, so addresses run from
             // 0 to 71 (64 of the segment and 8 of output) and 128 lies beyond them.
             p.windows[0].inst = {kAddSized, 8, kCopySelf, 32};
             p.windows[0].addr = {0x80 | 1, 0};  // 128: past the segment and past what is written
         });
     },
     "not yet written"},
    {"CopyBeforeSegment",
     [] {
         return spoil([](VcdiffPatch& p) {
             // The copy comes first, so nothing is written yet and the current address is 64, the
             // segment's length. Going back 127 from there gives -63, which must be refused and
             // not wrap round to a huge unsigned address.
             p.windows[0].inst = {static_cast<std::uint8_t>(kCopyHere), 32, kAddSized, 8};
             p.windows[0].addr = {0x7f};  // back 127 from 64
         });
     },
     "reaches back before the segment"},
    {"AddPastData", [] { return spoil([](VcdiffPatch& p) { p.windows[0].data.resize(7); }); },
     "data section holds 7 more bytes, not the 8"},
    {"DataLeftOver", [] { return spoil([](VcdiffPatch& p) { p.windows[0].data.push_back('x'); }); },
     "data section has 1 bytes left over"},
    {"AddressLeftOver", [] { return spoil([](VcdiffPatch& p) { p.windows[0].addr.push_back(0); }); },
     "address section has 1 bytes left over"},
    {"InstructionNumberCutShort", [] { return spoil([](VcdiffPatch& p) {
                                           // 0x80 says that another byte follows, but the section
                                           // stops there, so the copy's size is never complete.
                                           p.windows[0].inst = {kCopySelf, 0x80};
                                       }); },
     "instruction section ends inside a number"},
    {"PackedWithoutCompressor", [] { return spoil([](VcdiffPatch& p) { p.windows[0].delta = 1; }); },
     "names no secondary compressor"},
    {"LzmaGarbage",
     [] {
         return spoil([](VcdiffPatch& p) {
             p.header = {0xD6, 0xC3, 0xC4, 0x00, 0x01, 0x02};
             // Marks the data section as packed by the compressor named in the header. Without it
             // the bytes below would be taken as plain data.
             p.windows[0].delta = 1;
             // The leading 8 is the size the section claims to unpack to, the 8 bytes the add
             // needs; only the bytes after it are the packed stream.
             p.windows[0].data = {8, 1, 2, 3, 4, 5, 6, 7, 8, 9};
         });
     },
     "packed with LZMA"},
    {"DjwGarbage",
     [] {
         return spoil([](VcdiffPatch& p) {
             p.header = {0xD6, 0xC3, 0xC4, 0x00, 0x01, 0x01};
             p.windows[0].delta = 1;
             p.windows[0].data = {8, 0xff};
         });
     },
     "packed with DJW"},
    {"FgkCutShort",
     [] {
         return spoil([](VcdiffPatch& p) {
             p.header = {0xD6, 0xC3, 0xC4, 0x00, 0x01, 0x10};
             p.windows[0].delta = 1;
             // The claimed size is 8 again, but the single byte after it holds bits for just one
             // output byte.
             p.windows[0].data = {8, 0x43};
         });
     },
     "FGK bits end after 1 of 8 bytes"},
    {"UnpacksToNothing",
     [] {
         return spoil([](VcdiffPatch& p) {
             p.header = {0xD6, 0xC3, 0xC4, 0x00, 0x01, 0x02};
             p.windows[0].delta = 1;
             // A claimed size of 0 and no stream after it: the size itself is what gets refused.
             p.windows[0].data = {0};
         });
     },
     "unpacks to 0 bytes"},
    {"SegmentPastSource", [] { return spoil([](VcdiffPatch& p) { p.windows[0].segmentPosition = 1; }); },
     "reaches past the source file's end (64 bytes)", false},
    {"ChecksumLies", [] { return spoil([](VcdiffPatch& p) { p.windows[0].adler ^= 1; }); },
     "does not match its Adler-32", false},
};

// Copies the rows that pass, in table order, so a suite runs only over faults its operation can
// see.
std::vector<Hostile> rowsWhere(bool (*keep)(const Hostile&)) {
    std::vector<Hostile> rows;
    for (const Hostile& row : kHostile) {
        if (keep(row)) {
            rows.push_back(row);
        }
    }
    return rows;
}

class VcdiffHostileTest : public ::testing::TestWithParam<Hostile> {
protected:
    void SetUp() override {
        writeBytes(dir / "source.bin", source());
        writeBytes(dir / "patch.vcdiff", GetParam().patch());
    }

    // Runs one operation and expects an EngineError whose text holds both the row's words and the
    // patch's file name. An exception of another type is not caught here and fails the test.
    template <typename Run>
    void expectRefused(Run&& run, const char* output) {
        try {
            run();
            // Records the failure without throwing, so the folder is still checked below when the
            // run wrongly succeeds.
            ADD_FAILURE() << "no error";
        } catch (const EngineError& e) {
            EXPECT_NE(std::string(e.what()).find(GetParam().says), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("patch.vcdiff"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(std::filesystem::exists(dir / output));
        // The whole listing is compared, so a scratch file left under some other name fails the
        // test as well.
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"patch.vcdiff", "source.bin"}));
    }

    // GoogleTest makes a new fixture for each test, so no row sees another's files.
    TempDir dir;
    engine::NoProgress progress;
};

// The control for the table: as the base patch works, a refused row is refused for what was
// spoiled in it.
TEST(VcdiffHostileBase, TheUnspoiledPatchWorks) {
    TempDir dir;
    engine::NoProgress progress;
    writeBytes(dir / "source.bin", source());
    writeBytes(dir / "patch.vcdiff", goodPatch().build());
    vcdiff::apply(dir / "patch.vcdiff", dir / "source.bin", dir / "out.bin", {}, progress);
    EXPECT_EQ(readBytes(dir / "out.bin"), goodOutput());
    EXPECT_EQ(vcdiff::describe(dir / "patch.vcdiff", progress).windows, 1);
}

// An empty window whose one instruction adds nothing: its output buffer has no bytes, so nothing may be copied into
// it (a null pointer to memcpy, which the sanitizer build reports). Applied and reversed on an empty source, it
// makes an empty file and an undo that gives the empty source back.
TEST(VcdiffHostileBase, AnEmptyWindowWithAnEmptyAddMakesAnEmptyFile) {
    TempDir dir;
    engine::NoProgress progress;
    VcdiffPatch p;
    VcdiffWindow w;
    // A checksum but no segment, so the window needs nothing from the empty source.
    w.indicator = 0x04;
    w.inst = {kAddSized, 0};
    // The Adler-32 of no bytes is 1, not 0, so the sum has to be set even for an empty window.
    w.checksumOf({});
    p.windows.push_back(w);
    writeBytes(dir / "source.bin", {});
    writeBytes(dir / "patch.vcdiff", p.build());
    const vcdiff::ApplyResult applied =
        vcdiff::apply(dir / "patch.vcdiff", dir / "source.bin", dir / "out.bin", {}, progress);
    EXPECT_EQ(applied.outputSize, 0);
    // A window without output still counts as checked.
    EXPECT_EQ(applied.windowsChecked, 1);
    EXPECT_TRUE(readBytes(dir / "out.bin").empty());
    vcdiff::writeUndo(dir / "patch.vcdiff", dir / "source.bin", dir / "undo.vcdiff", {}, progress);
    // The undo runs the other way: it takes the patched file as its source and gives the original.
    vcdiff::apply(dir / "undo.vcdiff", dir / "out.bin", dir / "back.bin", {}, progress);
    EXPECT_TRUE(readBytes(dir / "back.bin").empty());
}

// GoogleTest ties parameters to a fixture's name, so info and reverse need classes of their own to
// run over a filtered table while apply runs over all of it.
class VcdiffHostileInfoTest : public VcdiffHostileTest {};
class VcdiffHostileReverseTest : public VcdiffHostileTest {};

TEST_P(VcdiffHostileInfoTest, InfoRefusesIt) {
    // Describe has no output file, so "none" is just a name that must not exist; the folder
    // listing does the real check here.
    expectRefused([&] { vcdiff::describe(dir / "patch.vcdiff", progress); }, "none");
}

TEST_P(VcdiffHostileTest, ApplyRefusesItWritingNothing) {
    expectRefused([&] { vcdiff::apply(dir / "patch.vcdiff", dir / "source.bin", dir / "out.bin", {}, progress); },
                  "out.bin");
}

// The undo writer also reads the source, so unlike info it has to refuse a segment past the
// source's end and a wrong checksum, as no force is given.
TEST_P(VcdiffHostileReverseTest, ReverseRefusesItWritingNothing) {
    expectRefused(
        [&] { vcdiff::writeUndo(dir / "patch.vcdiff", dir / "source.bin", dir / "undo.vcdiff", {}, progress); },
        "undo.vcdiff");
}

// Row names become part of the test names, so within a table they must be unique and hold only
// letters, digits and underscores.
const auto rowName = [](const ::testing::TestParamInfo<Hostile>& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Patches, VcdiffHostileTest, ::testing::ValuesIn(kHostile), rowName);
INSTANTIATE_TEST_SUITE_P(Patches, VcdiffHostileInfoTest,
                         ::testing::ValuesIn(rowsWhere([](const Hostile& row) { return row.readerSees; })), rowName);
INSTANTIATE_TEST_SUITE_P(Patches, VcdiffHostileReverseTest,
                         ::testing::ValuesIn(rowsWhere([](const Hostile& row) { return row.reverseSees; })), rowName);

// A window of no source that makes 1 MiB of one byte, from a run of it.
VcdiffWindow mebibyteRun() {
    VcdiffWindow run;
    // No segment and no checksum, which keeps the window to 14 bytes: indicator, encoding length,
    // 3 for the target length, delta indicator, 3 section lengths, 1 of data and 4 of
    // instructions. After the 5-byte header, the next window starts at byte 19, as a row below
    // expects.
    run.indicator = 0;
    run.targetLength = 1U << 20;
    run.data = {0x41};
    run.inst = {kRunCode};
    putVcdiffNumber(run.inst, run.targetLength);
    return run;
}

// A first window that makes 1 MiB from one byte, then a second whose claim does not hold: the patch is read whole
// before anything is made, so not one byte of the first window is written, even to a hidden file.
struct LaterClaim {
    const char* name;
    // Changes the second window in place, after both are in the patch.
    std::function<void(VcdiffWindow&)> spoil;
    const char* says;
};

void PrintTo(const LaterClaim& row, std::ostream* out) {
    *out << row.name;
}

// The two large targets fall on either side of the limit. 1 << 40 is over it and fails on size
// alone; 1 << 26 is exactly 67108864, so it passes that check and fails because the instructions
// give only 40 bytes.
const LaterClaim kLaterClaims[] = {
    {"SegmentPastTheSource", [](VcdiffWindow& w) { w.segmentPosition = 1; },
     "window 2 (at byte 19): its source segment (bytes 1 to 65) reaches past the source file's end (64 bytes)"},
    {"WindowTooLarge", [](VcdiffWindow& w) { w.targetLength = 1ULL << 40; }, "larger than the 67108864"},
    {"WindowLongerThanItsInstructions", [](VcdiffWindow& w) { w.targetLength = 1ULL << 26; },
     "its instructions give 40 bytes, not the 67108864"},
    {"EncodingPastTheEnd", [](VcdiffWindow& w) { w.encodedLength = 1ULL << 30; }, "runs past the patch's end"},
    {"CopyPastTheSegment", [](VcdiffWindow& w) { w.addr = {40}; }, "runs past the end of its segment"},
};

class VcdiffLaterClaim : public ::testing::TestWithParam<LaterClaim> {};

TEST_P(VcdiffLaterClaim, IsRefusedBeforeAnyByteIsWritten) {
    TempDir dir;
    engine::NoProgress progress;
    VcdiffPatch p;
    p.windows.push_back(mebibyteRun());
    p.windows.push_back(goodWindow());
    GetParam().spoil(p.windows[1]);
    writeBytes(dir / "source.bin", source());
    writeBytes(dir / "patch.vcdiff", p.build());
    // Well formed, so that verifyUndo's refusal below has to come from the spoiled patch and not
    // from the undo.
    writeBytes(dir / "undo.vcdiff", goodPatch().build());
    const auto refused = [&](const std::function<void()>& run) {
        // Injects no fault here and serves as a counter. It is made anew for each run, after the
        // input files are written, so the count covers that run alone.
        engine::FaultInjector calls;
        try {
            run();
            ADD_FAILURE() << "no error";
        } catch (const EngineError& e) {
            EXPECT_NE(std::string(e.what()).find(GetParam().says), std::string::npos) << e.what();
        }
        // Catches bytes written to a scratch file that is removed again, which the listing on its
        // own would miss.
        EXPECT_EQ(calls.count(engine::Call::Pwrite), 0);
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"patch.vcdiff", "source.bin", "undo.vcdiff"}));
    };
    refused([&] { vcdiff::apply(dir / "patch.vcdiff", dir / "source.bin", dir / "out.bin", {}, progress); });
    // Verify decodes the patch into a scratch copy of the patched file, so it must hold back its
    // writes in the same way as apply.
    refused([&] { vcdiff::verifyUndo(dir / "patch.vcdiff", dir / "undo.vcdiff", dir / "source.bin", progress); });
}

INSTANTIATE_TEST_SUITE_P(Patches, VcdiffLaterClaim, ::testing::ValuesIn(kLaterClaims),
                         [](const ::testing::TestParamInfo<LaterClaim>& info) { return std::string(info.param.name); });

// A good patch whose output the folder has no room for: apply and the verify's scratch copy are refused before a
// byte is written, saying how much it would take and how much there is.
TEST(VcdiffHostileBase, AnOutputPastTheFreeSpaceIsRefusedBeforeAnyByteIsWritten) {
    TempDir dir;
    engine::NoProgress progress;
    VcdiffPatch p;
    p.windows.push_back(mebibyteRun());
    writeBytes(dir / "source.bin", source());
    writeBytes(dir / "patch.vcdiff", p.build());
    writeBytes(dir / "undo.vcdiff", goodPatch().build());
    // Declared before the table of system calls is changed, so that the change does not outlast
    // this test.
    const engine::ScopedSysCalls restore;
    // Static because the replacement below captures nothing; each run sets it back to 0.
    static int writes = 0;
    engine::sysCalls().pwrite = [](int fd, const void* buf, size_t count, off_t offset) -> ssize_t {
        ++writes;
        // Passes the call on, so an unwanted write shows up in the count instead of as some other
        // error.
        return engine::realSysCalls().pwrite(fd, buf, count, offset);
    };
    // 65536 bytes free against an output of 1048576. Faked only once the input files are in place.
    const FakeFreeSpace room(std::int64_t{64} << 10);
    const auto refused = [&](const std::function<void()>& run) {
        writes = 0;
        try {
            run();
            ADD_FAILURE() << "no error";
        } catch (const EngineError& e) {
            EXPECT_NE(std::string(e.what()).find("1048576 bytes, and the file system there has 65536 bytes free"),
                      std::string::npos)
                << e.what();
        }
        EXPECT_EQ(writes, 0);
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"patch.vcdiff", "source.bin", "undo.vcdiff"}));
    };
    refused([&] { vcdiff::apply(dir / "patch.vcdiff", dir / "source.bin", dir / "out.bin", {}, progress); });
    refused([&] { vcdiff::verifyUndo(dir / "patch.vcdiff", dir / "undo.vcdiff", dir / "source.bin", progress); });
}

// A patch of a few kilobytes that claims 64 GiB past the original's end in runs, each with its right Adler-32: the
// undo, which needs nothing of those bytes but their count, checks every window without writing one out.
TEST(VcdiffHostileBase, AnUndoChecksRunsPastTheEndWithoutMakingThem) {
    TempDir dir;
    engine::NoProgress progress;
    // 67108864 bytes, the largest window that is accepted; 1024 of them make the 64 GiB.
    constexpr std::uint64_t kRun = std::uint64_t{1} << 26;
    VcdiffPatch p;
    // Copies the whole source unchanged, so the patched file is the original with runs after it
    // and the undo has nothing to restore, only a tail to drop.
    VcdiffWindow same = goodWindow();
    same.inst = {kCopySelf, 64};
    same.targetLength = 64;
    same.data.clear();
    // Needed again because goodWindow stored the sum of its own 40-byte output.
    same.checksumOf(source());
    p.windows.push_back(same);
    VcdiffWindow run;
    run.indicator = 0x04;
    run.targetLength = kRun;
    run.data = {'Z'};
    run.inst = {kRunCode};
    putVcdiffNumber(run.inst, kRun);
    // The one place where a run's 64 MiB exist in memory: the sum is taken once and shared by the
    // 1024 copies.
    run.checksumOf(Bytes(kRun, 'Z'));
    for (int i = 0; i < 1024; ++i) {
        p.windows.push_back(run);
    }
    writeBytes(dir / "source.bin", source());
    writeBytes(dir / "patch.vcdiff", p.build());
    const vcdiff::UndoResult made =
        vcdiff::writeUndo(dir / "patch.vcdiff", dir / "source.bin", dir / "undo.vcdiff", {}, progress);
    // 64 + 1024 * 67108864 = 68719476800, which does not fit in 32 bits.
    EXPECT_EQ(made.patchedSize, static_cast<std::int64_t>(64 + 1024 * kRun));
    EXPECT_LT(made.undoSize, 1000);

    // Index 700 is window 701 in messages, which count from 1. Its stored sum is still that of
    // 'Z', so success above cannot have come from skipping the checksums of the runs.
    p.windows[700].data = {'Y'};
    writeBytes(dir / "patch.vcdiff", p.build());
    try {
        vcdiff::writeUndo(dir / "patch.vcdiff", dir / "source.bin", dir / "undo.vcdiff", {}, progress);
        ADD_FAILURE() << "the undo was written";
    } catch (const vcdiff::ChecksumMismatch& e) {
        EXPECT_EQ(e.mismatch().window, 701) << e.what();
    }
}

// An undo forced out of a patch with a lying checksum is caught by verify, which decodes everything.
TEST(VcdiffLyingChecksum, AnUndoMadeFromItFailsVerification) {
    TempDir dir;
    engine::NoProgress progress;
    writeBytes(dir / "source.bin", source());
    writeBytes(dir / "patch.vcdiff", spoil([](VcdiffPatch& p) { p.windows[0].adler ^= 1; }));
    vcdiff::UndoOptions forced;
    // With force, the undo is written in spite of the mismatch, and the window is listed in the
    // result instead of thrown.
    forced.force = true;
    const vcdiff::UndoResult made =
        vcdiff::writeUndo(dir / "patch.vcdiff", dir / "source.bin", dir / "undo.vcdiff", forced, progress);
    // Fatal, since the next line reads the first element.
    ASSERT_EQ(made.mismatches.size(), 1U);
    EXPECT_EQ(made.mismatches[0].window, 1);
    const vcdiff::VerifyResult verdict =
        vcdiff::verifyUndo(dir / "patch.vcdiff", dir / "undo.vcdiff", dir / "source.bin", progress);
    // The bad checksum comes back as a verdict with a reason, not as an exception.
    EXPECT_FALSE(verdict.undoes);
    EXPECT_NE(verdict.difference.find("does not give its Adler-32"), std::string::npos) << verdict.difference;
}

}  // namespace
}  // namespace tolvane::testing
