// Damaged patches of every version, in one table: each is refused by every command that reads it (or, for a few,
// taken by the ones named), with a message that names the patch and the problem, and no command leaves a file
// behind or changes one. The reference reversal refuses each too.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/ppfops/Apply.h"
#include "engine/ppfops/ImageCheck.h"
#include "engine/ppfops/PatchInfo.h"
#include "engine/ppfops/Reverse.h"
#include "support/ReferenceReverse.h"
#include "support/ReverseJob.h"
#include "support/TestFiles.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;
using testing::PatchBuilder;

using testing::kInt32Max;
using testing::kInt32Min;
// The largest signed 64-bit value, 2^63 - 1. A record is refused when its target plus its byte
// count comes to more: kLargest - 254 with 255 bytes would end at 2^63, a sum that 64 signed bits
// cannot hold.
constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

void putInt64(Bytes& b, std::size_t at, std::int64_t value) {
    std::memcpy(b.data() + at, &value, 8);
}

// The first argument is a copy that is extended and handed back, so calls can be nested and the
// caller's own bytes stay as they were.
Bytes appended(Bytes bytes, const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
}

// The rows pass a length below the patch's size; a larger one would pad with zeros, since resize
// works both ways.
Bytes cut(Bytes b, std::size_t length) {
    b.resize(length);
    return b;
}

// at() throws std::out_of_range for an index past the end, so a row with a wrong index fails
// instead of writing outside the buffer.
Bytes withByte(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

// A PPF 3.0 trailing block ends in a 16-bit text length, low byte first: 60000 is 0xEA60 and is
// stored as 0x60, 0xEA. The text before it stays as it is.
Bytes withTrailerLength(Bytes b, std::uint16_t length) {
    b[b.size() - 2] = static_cast<std::uint8_t>(length);
    b[b.size() - 1] = static_cast<std::uint8_t>(length >> 8);
    return b;
}

// Bytes 0..59 are the header, 60..71 the record, 72..112 the block (36 bytes and the five of
// "hello"). The area ends at 113 - 36 - length: 72 for the true length of 5, 71 for 6, which cuts
// the record, and 73 for 4, which leaves one byte behind it.
Bytes ppf30WithTrailerLength(std::uint16_t length) {
    return withTrailerLength(PatchBuilder::ppf30().record(0, {1, 2, 3}).trailer("hello").build(), length);
}

// The last 20 bytes of a PPF 2.0 trailing block: the end marker starting "@E", then L.
Bytes trailerTail(std::int32_t length) {
    Bytes tail = testing::toBytes("@END_FILE_ID.DIZ");
    // The marker has 16 bytes; four more make room for the length. Once this tail ends a patch,
    // its "@E" stands 20 bytes before the end of the file, where the rule looks.
    tail.resize(20);
    testing::putInt32At(tail, 16, length);
    return tail;
}

// What sets a row apart from the others.
constexpr unsigned kInfo = 1;  // info takes it: it shows records with a negative target instead
// Without a PPF signature: only the window, which reads every patch as PPF 2.0, comes to the damage; the other
// commands say it is not a PPF patch.
constexpr unsigned kNoSignature = 2;

struct Damage {
    const char* name;
    // Called by the row's test, so the bytes are made when that test runs and not while the table
    // is set up.
    std::function<Bytes()> patch;
    const char* says;  // part of every refusal's text
    // Bits, tested with &. Zero means that info refuses the patch too and that the row's own text
    // is expected of the commands.
    unsigned flags = 0;
};

void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.name;
}

const Damage kDamage[] = {
    // Too short to be a patch.
    {"Empty", [] { return Bytes{}; }, "only 0 bytes long", kNoSignature},
    {"NineteenBytes", [] { return testing::toBytes("PPF20 nineteen byte"); }, "only 19 bytes long"},
    {"HeaderCutShort",
     [] {
         Bytes p = PatchBuilder().build();
         // Long enough to pass the check that refuses 19 bytes, too short for the header, so the
         // header's own check has to speak.
         p.resize(1000);
         return p;
     },
     "shorter than the 1084-byte header"},
    {"HeaderOnly", [] { return PatchBuilder().build(); }, "holds no records"},

    // Trailing-block lengths that do not fit.
    {"TrailerLengthNegative", [] { return appended(PatchBuilder().record(0, {1}).build(), trailerTail(-1)); },
     "negative length (-1)"},
    {"TrailerLengthMostNegative",
     [] { return appended(PatchBuilder().record(0, {1}).build(), trailerTail(kInt32Min)); }, "negative length"},
    {"TrailerLengthLargest", [] { return appended(PatchBuilder().record(0, {1}).build(), trailerTail(kInt32Max)); },
     "more than the file holds"},
    {"TrailerLengthOneTooLarge",
     [] {
         Bytes p = PatchBuilder().record(0, {1}).trailer("four").build();
         // The file has 1084 + 6 + 42 = 1132 bytes. A length of 11 puts the end of the record area
         // at 1132 - 38 - 11 = 1083, one byte inside the header; 10 would put it at 1084 and leave
         // an area without records.
         testing::putInt32At(p, p.size() - 4,
                             4 + 6 + 1);  // the block would swallow the whole record, and one byte more
         return p;
     },
     "more than the file holds"},
    {"TrailerLengthZeroWithoutRoomForTheBlock", [] { return appended(PatchBuilder().build(), trailerTail(0)); },
     "more than the file holds"},
    {"TwentyBytesThatLookLikeATrailer", [] { return trailerTail(0); }, "more than the file holds", kNoSignature},
    {"TrailerRightAfterTheHeader", [] { return PatchBuilder().trailer("only text").build(); }, "holds no records"},

    // "@E" at F - 20 in a patch that has no trailing block: the two bytes are all the rule looks at.
    {"AccidentalMarkerWithHugeLength", [] { return testing::accidentalMarker(1 << 30); }, "more than the file holds"},
    {"AccidentalMarkerWithNegativeLength", [] { return testing::accidentalMarker(-5); }, "negative length (-5)"},
    {"AccidentalMarkerEndingTheAreaInsideARecord", [] { return testing::accidentalMarker(0, 2); }, "runs past"},
    // Records that do not fill the area exactly.
    {"RecordDataOneByteIntoTheTrailer",
     [] {
         Bytes p = PatchBuilder().record(0, {1, 2}).trailer("text").build();
         // The record's count byte, behind its four-byte offset. It now claims data in 1089..1091,
         // but byte 1091 is already the first of the trailing block.
         p[1084 + 4] = 3;
         return p;
     },
     "has data that runs past"},
    {"RecordHeaderCutByTheTrailer",
     [] {
         Bytes p = PatchBuilder().record(0, {1}).build();
         p.insert(p.end(), {7, 7});
         // The 18-byte start marker and the 20-byte tail make a block with an empty text, so the
         // area ends 38 bytes before the end of the file, at 1092. That leaves the next record two
         // of its five header bytes.
         return appended(appended(p, testing::toBytes("@BEGIN_FILE_ID.DIZ")), trailerTail(0));
     },
     "has a header that runs past"},
    {"LastRecordOneByteShort",
     [] {
         // The empty record takes 1084..1088, so the one that loses a byte starts at 1089.
         Bytes p = PatchBuilder().record(0, {}).record(9, testing::randomBytes(255, 1)).build();
         p.pop_back();
         return p;
     },
     "record at position 1090 (byte offset 1089) has data that runs past"},
    {"RecordHeaderCutAfterARecord",
     [] {
         Bytes p = PatchBuilder().record(0, {1}).build();
         p.insert(p.end(), {0, 0, 0});
         return p;
     },
     "record at position 1091 (byte offset 1090) has a header that runs past"},
    {"OneByteAfterTheHeader", [] { return appended(PatchBuilder().build(), {0}); }, "has a header that runs past"},
    {"FourBytesAfterTheHeader",
     [] {
         // Four bytes hold a target offset but not the count behind it.
         return appended(PatchBuilder().build(), {0, 0, 0, 0});
     },
     "has a header that runs past"},

    // Target offsets at the ends of the range.
    {"MostNegativeTargetWithData", [] { return PatchBuilder().record(kInt32Min, {1}).build(); },
     "negative target offset (-2147483648)", kInfo},
    {"NegativeTargetFullLength", [] { return PatchBuilder().record(-1, testing::randomBytes(255, 2)).build(); },
     "negative target offset (-1)", kInfo},
    {"NegativeTargetAfterAGoodRecord",
     [] {
         // The good record takes 1084..1089, so the message has to name the second one, at byte
         // 1090.
         return PatchBuilder().record(0, {1}).record(-1, {1, 2}).build();
     },
     "record at position 1091 (byte offset 1090) with a negative target offset (-1)", kInfo},

    // PPF 1.0 and 3.0.
    {"Ppf10NoRecords", [] { return cut(PatchBuilder::ppf10().record(0, {1}).build(), 56); }, "holds no records"},
    {"Ppf10HeaderCut", [] { return cut(PatchBuilder::ppf10().build(), 55); }, "shorter than the PPF 1.0 header"},
    {"Ppf10RecordCut",
     [] {
         return cut(PatchBuilder::ppf10().record(0, {1, 2, 3}).build(), 56 + 7);
     },
     "runs past the end of the record area"},
    {"Ppf10RecordHeaderCut", [] { return cut(PatchBuilder::ppf10().record(0, {1}).build(), 56 + 3); },
     "has a header that runs past"},
    {"Ppf30HeaderCut", [] { return cut(PatchBuilder::ppf30().build(), 59); }, "shorter than the PPF 3.0 header"},
    {"Ppf30BlockCut", [] { return cut(PatchBuilder::ppf30(0, 1).record(0, {1}).build(), 1083); },
     "shorter than the PPF 3.0 header of 1084 bytes"},
    {"Ppf30NoRecords", [] { return PatchBuilder::ppf30(0, 1).build(); }, "holds no records"},
    {"Ppf30OnlyATrailer", [] { return PatchBuilder::ppf30().trailer("text").build(); }, "holds no records"},
    {"Ppf30TrailerTooLong",
     [] { return withTrailerLength(PatchBuilder::ppf30().record(0, {1}).trailer("x").build(), 60000); },
     "trailing description block"},
    {"Ppf30UndoBytesCut",
     [] {
         // The record needs 9 + 3 + 3 bytes. With 14 left its patch bytes are whole and one undo
         // byte is missing, so only a check that takes the count twice notices.
         return cut(PatchBuilder::ppf30(0, 0, 1).record(0, {1, 2, 3}).build(), 60 + 9 + 5);
     },
     "runs past the end of the record area"},
    {"Ppf30EightByteHeaderCut", [] { return cut(PatchBuilder::ppf30().record(0, {1}).build(), 60 + 6); },
     "has a header that runs past"},
    {"Ppf30NegativeTarget", [] { return PatchBuilder::ppf30().record(INT64_MIN, {1}).build(); },
     "negative target offset (-9223372036854775808)", kInfo},
    {"Ppf30TargetAtTheLimit", [] { return PatchBuilder::ppf30().record(INT64_MAX, {1}).build(); },
     "run past the largest offset a file can have"},
    {"Ppf30DataOneBytePastTheLimit",
     [] {
         Bytes b = PatchBuilder::ppf30().record(0, {1, 2}).build();
         // The first record's offset starts at byte 60. With two bytes of data the end comes to
         // 2^63, so a check that simply added the two in 64 signed bits would overflow.
         putInt64(b, 60, INT64_MAX - 1);  // its second byte would lie past 2^63 - 1
         return b;
     },
     "run past the largest offset a file can have"},
    {"NoKnownSignature",
     [] {
         Bytes b = PatchBuilder::ppf30().record(0, {1}).build();
         // Turns "PPF30" into "PPF40" and leaves the rest well formed. The row needs no
         // kNoSignature, as the signature is itself the damage to be named.
         b[3] = '4';
         return b;
     },
     "is not a PPF patch: it begins with \"PPF40\""},
    {"Ppf30BlockFlagWithoutTheBlock", [] { return withByte(PatchBuilder::ppf30().record(0, {1}).build(), 57, 1); },
     "is only 70 bytes long, shorter than the PPF 3.0 header of 1084 bytes."},
    {"Ppf30BlockFlagOfAnyOtherValueWithoutTheBlock",
     [] { return withByte(PatchBuilder::ppf30().record(0, {1}).build(), 57, 0x80); },
     "shorter than the PPF 3.0 header of 1084 bytes."},
    {"Ppf30UndoFlagWithoutUndoBytes",
     [] {
         // With the flag set, the first record takes 9 + 3 + 3 bytes, 60..74, and eats into the
         // second, which began at 72. The next header is read from 75..83, so its count is byte
         // 83, the data byte 6, and the file of 84 bytes has nothing behind it.
         return withByte(PatchBuilder::ppf30().record(0, {1, 2, 3}).record(9, {4, 5, 6}).build(), 58, 1);
     },
     "the record at position 76 (byte offset 75) has data that runs past the end of the record area at position 85"},
    {"Ppf30TrailerLongerThanTheFile", [] { return ppf30WithTrailerLength(3000); },
     "its trailing description block (36 bytes with 3000 bytes of text) is more than the file holds after its "
     "header."},
    {"Ppf30TrailerOneByteLongerCutsTheLastRecord", [] { return ppf30WithTrailerLength(6); },
     "the record at position 61 (byte offset 60) has data that runs past the end of the record area"},
    {"Ppf30TrailerOneByteShorterLeavesAByteBehindTheRecords", [] { return ppf30WithTrailerLength(4); },
     "the record at position 73 (byte offset 72) has a header that runs past"},
    {"Ppf30TrailerAndNoRecords",
     [] {
         Bytes bytes = PatchBuilder::ppf30().record(0, {}).trailer("x").build();
         // Removes the empty record's nine-byte header, so the trailing block directly follows the
         // file header.
         bytes.erase(bytes.begin() + 60, bytes.begin() + 69);
         return bytes;
     },
     "it holds no records."},
    {"Ppf30RecordHeaderCut",
     [] {
         Bytes bytes = PatchBuilder::ppf30().record(0, {1}).record(0x10, {2}).build();
         // Two records of ten bytes make 80 bytes in all; 74 leave the second, at byte 70, four of
         // its nine header bytes.
         bytes.resize(bytes.size() - 6);
         return bytes;
     },
     "the record at position 71 (byte offset 70) has a header that runs past the end of the record area at position "
     "75"},
    {"Ppf10RecordDataCut",
     [] {
         Bytes bytes = PatchBuilder::ppf10().record(0, {1}).record(0x10, Bytes(20, 2)).build();
         bytes.pop_back();
         return bytes;
     },
     "the record at position 63 (byte offset 62) has data that runs past"},
    {"Ppf30OffsetAtTheLargest", [] { return PatchBuilder::ppf30().record(kLargest, {1}).build(); },
     "has a record at position 61 (byte offset 60) whose 1 bytes from target offset 9223372036854775807 run past the "
     "largest offset a file can have"},
    {"Ppf30OffsetJustTooHighForItsData",
     [] { return PatchBuilder::ppf30(0, 0, 1).record(kLargest - 254, Bytes(255, 1)).build(); },
     "whose 255 bytes from target offset 9223372036854775553 run past the largest offset"},
    {"Ppf30LowestOffset",
     [] { return PatchBuilder::ppf30().record(std::numeric_limits<std::int64_t>::min(), {1}).build(); },
     "has a record at position 61 (byte offset 60) with a negative target offset (-9223372036854775808)", kInfo},
    {"Ppf10NegativeOffset", [] { return PatchBuilder::ppf10().record(-1, {1}).build(); },
     "with a negative target offset (-1)", kInfo},
};

// The test has to set m_patch and write the three files before the first expectRefusal, which
// holds the directory against these members after each command.
class DamagedPatch : public ::testing::TestWithParam<Damage> {
protected:
    // Runs `command` and holds its refusal to the row: the patch named, the problem said, nothing else touched.
    void expectRefusal(const char* command, const std::function<void()>& run) {
        expectRefusal(command, (GetParam().flags & kNoSignature) != 0 ? "is not a PPF patch" : GetParam().says, run);
    }

    // Only an EngineError counts as a refusal; another exception leaves this function and fails
    // the test. The file checks stand behind the try block, so they also run when the command
    // wrongly succeeds.
    void expectRefusal(const char* command, const std::string& says, const std::function<void()>& run) {
        try {
            run();
            ADD_FAILURE() << command << " took a damaged patch";
        } catch (const EngineError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(quoted(m_dir / "fix.ppf")), std::string::npos) << command << ": " << what;
            EXPECT_NE(what.find(says), std::string::npos) << command << ": " << what;
        }
        // The list is compared whole, so a left-over temporary file fails as surely as a missing
        // one. In name order '-' comes before '.'.
        EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix-rev.ppf", "fix.ppf", "game.bin"})) << command;
        EXPECT_EQ(testing::readText(m_dir / "fix-rev.ppf"), "previous reverse patch") << command;
        EXPECT_EQ(testing::readBytes(m_dir / "fix.ppf"), m_patch) << command;
        EXPECT_EQ(testing::readBytes(m_dir / "game.bin"), m_image) << command;
    }

    testing::TempDir m_dir;
    Bytes m_patch;
    Bytes m_image = testing::randomBytes(0x9800, 17);  // reaches past the check block's image bytes
};

TEST_P(DamagedPatch, IsRefusedByEveryCommandNamingThePatchAndLeavingNothing) {
    m_patch = GetParam().patch();
    testing::writeBytes(m_dir / "fix.ppf", m_patch);
    testing::writeBytes(m_dir / "game.bin", m_image);
    testing::writeBytes(m_dir / "fix-rev.ppf", testing::toBytes("previous reverse patch"));
    EXPECT_FALSE(testing::referenceReverseAny(m_patch, m_image)) << "the reference takes this patch";

    NoProgress progress;
    ReverseJob job = testing::reverseJob(m_dir, true);
    expectRefusal("reverse", [&] { reversePatch(job, progress); });
    // The window reads every patch as PPF 2.0.
    if ((GetParam().flags & kNoSignature) != 0 ||
        (m_patch.size() >= 5 && std::memcmp(m_patch.data(), "PPF20", 5) == 0)) {
        // This path goes past a missing signature to the damage itself, so the row's text is
        // passed by hand; the two-argument overload would expect "is not a PPF patch" for a
        // kNoSignature row.
        expectRefusal("the window's reverse", GetParam().says, [&] { testing::reverseAsPpf20(job, progress); });
    }
    if ((GetParam().flags & kInfo) != 0) {
        // Asks only that info reads the patch without an error, not what it shows.
        EXPECT_NO_THROW(readPatchInfo(m_dir / "fix.ppf"));
    } else {
        expectRefusal("info", [&] { readPatchInfo(m_dir / "fix.ppf"); });
    }
    expectRefusal("check", [&] { checkImage(m_dir / "fix.ppf", m_dir / "game.bin"); });
    // The copy is to go to fix-rev.ppf, which exists already. A command that opened its output
    // before judging the patch would destroy the old text that expectRefusal reads back.
    expectRefusal("apply -o",
                  [&] { applyToCopy(m_dir / "game.bin", m_dir / "fix.ppf", m_dir / "fix-rev.ppf", progress); });
}

// The row's name ends the test's name, so it must be unique in the table and, as GoogleTest
// demands, hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DamagedPatch, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::engine
