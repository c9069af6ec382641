// What `info` reads from a patch, and the overlap search behind "whether records overlap".

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <tuple>

#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/ppf/UndoDataNote.h"
#include "engine/ppfops/ImageCheck.h"
#include "engine/ppfops/PatchInfo.h"
#include "support/TestFiles.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;
using testing::PatchBuilder;

// Builds patches in memory, writes them to a temporary folder and checks what readPatchInfo
// returns for them, or the error it throws. infoOf does this for a PatchBuilder; tests that need
// altered bytes, several files or an exact message write the files themselves. Tables run the same
// checks over PPF 1.0, 2.0 and 3.0, whose headers and records differ in size, so expected patch
// offsets are worked out per version. The last test cuts headers at each length and also runs
// checkImage, to see that both give the same refusal.
PpfPatchInfo infoOf(const PatchBuilder& builder) {
    testing::TempDir dir;
    testing::writeBytes(dir / "p.ppf", builder.build());
    return readPatchInfo(dir / "p.ppf");
}

TEST(PpfPatchInfo, ReadsHeaderRecordsAndTrailer) {
    PatchBuilder builder;
    builder.description("Fix for the bridge level").imageSize(123456).checkBlock(Bytes(1024, 7));
    // The last two records probe the limits: 0x40 to 0x13F spans the place of the empty record at
    // 0x100, which must not count as an overlap, and the target -3 is counted as negative but kept
    // out of the lowest target.
    builder.record(0x500, Bytes(10, 1)).record(0x100, {}).record(0x40, Bytes(255, 2)).record(-3, {5});
    builder.trailer("line one\r\nline two");

    const PpfPatchInfo info = infoOf(builder);
    EXPECT_EQ(info.signature, "PPF20");
    EXPECT_EQ(info.encoding, 1);
    EXPECT_EQ(info.description, "Fix for the bridge level");
    EXPECT_FALSE(info.stamped);
    EXPECT_EQ(info.imageSize, 123456U);
    EXPECT_FALSE(info.checkBlockBlank);
    EXPECT_EQ(info.records, 4);
    EXPECT_EQ(info.emptyRecords, 1);
    EXPECT_EQ(info.negativeTargets, 1);
    EXPECT_EQ(info.dataBytes, 10 + 255 + 1);
    EXPECT_EQ(info.lowestTarget, 0x40);
    EXPECT_EQ(info.highestTarget, 0x500);
    // An exclusive end: 0x500 plus 10 bytes.
    EXPECT_EQ(info.highestEnd, 0x50A);
    EXPECT_FALSE(info.overlap);
    EXPECT_TRUE(info.hasTrailer);
    // 8 characters, CR LF and 8 more; the line break is kept as it was written.
    EXPECT_EQ(info.trailerLength, 18);
    EXPECT_EQ(info.trailerText, "line one\r\nline two");
    EXPECT_EQ(info.fileLength, static_cast<std::int64_t>(builder.build().size()));
}

TEST(PpfPatchInfo, StampedReversePatchWithNoTrailerAndABlankBlock) {
    PatchBuilder builder;
    // The spaces decide where the mark lands in the description field; a reverse patch carries it
    // at header byte 49. No check block is set, which has to read as blank.
    builder.description("Fix                                        *UNDO*").record(0, {1});
    const PpfPatchInfo info = infoOf(builder);
    EXPECT_TRUE(info.stamped);
    EXPECT_TRUE(info.checkBlockBlank);
    EXPECT_FALSE(info.hasTrailer);
}

TEST(PpfPatchInfo, DescriptionInLatin1BecomesUtf8) {
    PatchBuilder builder;
    // 0xE9 alone is not valid UTF-8. As code point U+00E9 it takes the two bytes C3 A9.
    builder.description("Caf\xE9").record(0, {1});
    EXPECT_EQ(infoOf(builder).description, "Caf\xC3\xA9");
}

struct OverlapCase {
    const char* name;
    std::vector<std::pair<std::int32_t, std::size_t>> records;  // target, length
    // Counts from 0 in patch order and names the later record of the pair, the one that rewrites.
    // Empty means that no records overlap.
    std::optional<std::int64_t> overlappingRecord;              // index of the first record that overlaps
    // The first image byte written twice. It is compared only when an overlap is found, so cases
    // without one leave it at 0.
    std::int64_t imageOffset = 0;
};

void PrintTo(const OverlapCase& c, std::ostream* os) {
    *os << c.name;
}

// Ranges that merely touch do not overlap: 0 to 10 and 10 to 20 share no byte. A record at 95 of
// 10 bytes enters the one at 100 at offset 100, not 95. In the last case the record at 1005 wins
// over the one at 5 because it comes first in the patch.
const OverlapCase kOverlapCases[] = {
    {"Ascending", {{0, 10}, {10, 10}, {100, 255}}, std::nullopt},
    {"OutOfOrderButApart", {{100, 10}, {0, 10}, {200, 10}, {50, 50}}, std::nullopt},
    {"SameOffsetTwice", {{100, 4}, {100, 4}}, 1, 100},
    {"LaterRecordReachesIntoAnEarlierOne", {{100, 10}, {0, 10}, {95, 10}}, 2, 100},
    {"EmptyRecordsNeverOverlap", {{100, 10}, {100, 0}, {105, 0}}, std::nullopt},
    {"FirstOverlapInPatchOrderNotInImageOrder", {{1000, 10}, {0, 10}, {1005, 1}, {5, 1}}, 2, 1005},
};

// Each case in each version: the record offsets move with the header and the offset width.
class OverlapCases : public ::testing::TestWithParam<std::tuple<OverlapCase, int>> {};

// Any number other than 1 or 3 gives PPF 2.0. The PPF 3.0 patch is made with undo data, so its
// records have their longest form.
PatchBuilder builderFor(int version) {
    return version == 1 ? PatchBuilder::ppf10() : version == 3 ? PatchBuilder::ppf30(0, 0, 1) : PatchBuilder();
}

TEST_P(OverlapCases, NamesTheFirstRecordThatRewritesAnEarlierOne) {
    const auto& [c, version] = GetParam();
    PatchBuilder builder = builderFor(version);
    std::vector<std::int64_t> offsets;
    // Taken before any record is added: the first record starts right behind the header.
    std::int64_t at = static_cast<std::int64_t>(builder.header().size());
    for (const auto& [target, length] : c.records) {
        builder.record(target, Bytes(length, 1));
        offsets.push_back(at);
        // A PPF 3.0 record has an 8-byte offset, a count byte, the data and undo data of the same
        // length; the others have a 4-byte offset, a count byte and the data. Ten bytes of data
        // thus take 29 or 15 bytes.
        at += (version == 3 ? 9 + 2 * static_cast<std::int64_t>(length) : 5 + static_cast<std::int64_t>(length));
    }
    const PpfPatchInfo info = infoOf(builder);
    // Has to stop the test on a mismatch, because the expected index is dereferenced below once an
    // overlap was found.
    ASSERT_EQ(info.overlap.has_value(), c.overlappingRecord.has_value());
    if (info.overlap) {
        EXPECT_EQ(info.overlap->recordOffset, offsets[static_cast<std::size_t>(*c.overlappingRecord)]);
        EXPECT_EQ(info.overlap->imageOffset, c.imageOffset);
    }
}

// Combine pairs each of the 6 cases with each of the 3 versions, giving 18 tests.
INSTANTIATE_TEST_SUITE_P(Cases, OverlapCases,
                         ::testing::Combine(::testing::ValuesIn(kOverlapCases), ::testing::Values(1, 2, 3)),
                         [](const auto& info) {
                             // The version must be part of the name, as in AscendingPpf10, or the
                             // three tests of a case would share one.
                             return std::string(std::get<0>(info.param).name) + "Ppf" +
                                    std::to_string(std::get<1>(info.param)) + "0";
                         });

// What each version's header says, and what it has no field for.
struct VersionInfoCase {
    const char* name;
    PatchBuilder patch;
    PpfVersion version;
    std::uint8_t encoding;
    // Empty where the version's header has no such field, which is not the same as a field holding
    // 0.
    std::optional<std::uint32_t> imageSize;
    bool hasCheckBlock;
    // 0 when there is no check block.
    std::int64_t blockImageOffset;
    // Only PPF 3.0 has this field: a plain PPF 3.0 patch gives 0, the older versions give no
    // value.
    std::optional<std::uint8_t> imageType;
    bool undoData;
    std::int64_t firstRecord;  // patch offset
};

void PrintTo(const VersionInfoCase& c, std::ostream* os) {
    *os << c.name;
}

const VersionInfoCase kVersionInfoCases[] = {
    {"Ppf10", PatchBuilder::ppf10(), PpfVersion::Ppf10, 0, std::nullopt, false, 0, std::nullopt, false, 56},
    {"Ppf20", PatchBuilder().imageSize(70000).checkBlock(Bytes(1024, 3)), PpfVersion::Ppf20, 1, 70000, true, 0x9320,
     std::nullopt, false, 1084},
    {"Ppf30Bare", PatchBuilder::ppf30(0, 0, 0), PpfVersion::Ppf30, 2, std::nullopt, false, 0, 0, false, 60},
    {"Ppf30BinWithBlock", PatchBuilder::ppf30(0, 1, 0).checkBlock(Bytes(1024, 3)), PpfVersion::Ppf30, 2, std::nullopt,
     true, 0x9320, 0, false, 1084},
    {"Ppf30GiWithBlockAndUndo", PatchBuilder::ppf30(1, 1, 1).checkBlock(Bytes(1024, 3)), PpfVersion::Ppf30, 2,
     std::nullopt, true, 0x80A0, 1, true, 1084},
};

class VersionInfoCases : public ::testing::TestWithParam<VersionInfoCase> {};

TEST_P(VersionInfoCases, ReadsTheHeaderRecordsAndTrailerOfEachVersion) {
    const VersionInfoCase& c = GetParam();
    // The parameter is const and shared, so the records go into a copy.
    PatchBuilder builder = c.patch;
    // One record of each kind and out of order, so lowest and highest cannot simply be the first
    // and last. The data adds up to 10 + 0 + 255 = 265 bytes.
    builder.description("Bridge fix").record(0x500, Bytes(10, 1)).record(0x100, {}).record(0x40, Bytes(255, 2));
    // A PPF 1.0 patch gets no trailer here, and info must then report none with an empty text.
    if (c.version != PpfVersion::Ppf10) {
        builder.trailer("made by hand");
    }
    const PpfPatchInfo info = infoOf(builder);
    EXPECT_EQ(info.version, c.version);
    EXPECT_EQ(info.encoding, c.encoding);
    EXPECT_EQ(info.description, "Bridge fix");
    EXPECT_EQ(info.imageSize, c.imageSize);
    EXPECT_EQ(info.hasCheckBlock, c.hasCheckBlock);
    EXPECT_EQ(info.checkBlockImageOffset, c.blockImageOffset);
    EXPECT_EQ(info.imageType, c.imageType);
    EXPECT_EQ(info.undoData, c.undoData);
    EXPECT_EQ(info.records, 3);
    EXPECT_EQ(info.emptyRecords, 1);
    EXPECT_EQ(info.dataBytes, 265);
    EXPECT_EQ(info.lowestTarget, 0x40);
    EXPECT_EQ(info.highestEnd, 0x50A);
    EXPECT_EQ(info.hasTrailer, c.version != PpfVersion::Ppf10);
    EXPECT_EQ(info.trailerText, c.version != PpfVersion::Ppf10 ? "made by hand" : "");
    EXPECT_EQ(info.fileLength, static_cast<std::int64_t>(builder.build().size()));
    // Only PPF 1.0 reads anything into the empty record: the run its format text describes. Undo data gets its
    // note, last.
    EXPECT_EQ(info.warnings.size(), (c.version == PpfVersion::Ppf10 ? 1U : 0U) + (c.undoData ? 1U : 0U))
        << ::testing::PrintToString(info.warnings);
    // The size check above does not end the test, and back() on an empty list would be undefined.
    if (c.undoData && !info.warnings.empty()) {
        EXPECT_EQ(info.warnings.back(), kUndoDataHeldNote);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionInfoCases, ::testing::ValuesIn(kVersionInfoCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What appliers read in different ways gets one warning each; what they all agree on gets none.
struct WarningCase {
    const char* name;
    // Gives finished bytes, not a builder, so that a case can still overwrite a header byte after
    // building.
    std::function<Bytes()> patch;
    // The number of entries must match too: an extra warning fails the case just as a missing one
    // does.
    std::vector<const char*> warnings;  // part of each, in order
};

void PrintTo(const WarningCase& c, std::ostream* os) {
    *os << c.name;
}

// Works on its own copy. at() throws for an index past the end, so a wrong offset in a case cannot
// go unnoticed.
Bytes withByte(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

// The offsets in the texts follow from the layout: in the PPF 1.0 case with empty records, the
// header's 56 bytes and a first record of 5 + 1 put the first empty one at byte offset 62.
const WarningCase kWarningCases[] = {
    {"Ppf10WithEncodingOne",
     [] { return withByte(PatchBuilder::ppf10().record(0, {1}).build(), 5, 1); },
     {"The encoding byte (header byte 5) is 1, but a PPF 1.0 patch has 0"}},
    {"Ppf20WithEncodingTwo",
     [] { return withByte(PatchBuilder().record(0, {1}).build(), 5, 2); },
     {"is 2, but a PPF 2.0 patch has 1"}},
    {"Ppf30WithEncodingZero",
     [] { return withByte(PatchBuilder::ppf30().record(0, {1}).build(), 5, 0); },
     {"is 0, but a PPF 3.0 patch has 2"}},
    {"Ppf30FlagsOtherThanZeroOrOne",
     [] { return PatchBuilder::ppf30(2, 0xFF, 9).record(0, {1}).build(); },
     {"Header byte 56 (image type) is 2, neither 0 nor 1: appliers disagree on what that means; Tolvane reads it as "
      "GI, so that the check block comes from image offset 0x80A0.",
      "Header byte 57 (block check) is 255, neither 0 nor 1", "Header byte 58 (undo data) is 9, neither 0 nor 1",
      "This patch carries undo data, which some emulators that apply PPF patches as they load a disc misread"}},
    {"Ppf30UnusedByteSet",
     [] { return withByte(PatchBuilder::ppf30().record(0, {1}).build(), 59, 4); },
     {"Header byte 59 (unused) is 4, not 0."}},
    {"Ppf10CountZeroMayHaveBeenARun",
     [] { return PatchBuilder::ppf10().record(0, {1}).record(0x10, {}).record(0x20, {}).build(); },
     {"2 records have a count of 0 (the first at position 63 (byte offset 62)). Tolvane reads each as an empty 5-byte "
      "record, as appliers do; the PPF 1.0 format text describes a run there instead"}},
    {"CountZeroInOtherVersionsIsPlainlyEmpty",
     [] { return PatchBuilder::ppf30().record(0, {1}).record(0x10, {}).build(); },
     {}},
    {"OffsetsFrom2To32",
     [] {
         // The first record writes the byte at 2^32 - 1 and ends exactly at 2^32, so it is not
         // counted. The next one starts at byte offset 60 + 9 + 1 = 70 and is the first named.
         return PatchBuilder::ppf30()
             .record((std::int64_t{1} << 32) - 1, {1})
             .record(std::int64_t{1} << 32, {1})
             .record(std::int64_t{1} << 40, {1})
             .build();
     },
     {"2 records write at image offsets of 2^32 (4 GiB) or more (the first at position 71 (byte offset 70), target "
      "offset 4294967296): two emulators use only the low 32 bits"}},
    {"LargestOffsetStillFits",
     [] { return PatchBuilder::ppf30().record(std::numeric_limits<std::int64_t>::max() - 1, {1}).build(); },
     {"1 record writes at image offsets of 2^32"}},
};

class WarningCases : public ::testing::TestWithParam<WarningCase> {};

TEST_P(WarningCases, WarnsAboutWhatAppliersReadDifferently) {
    testing::TempDir dir;
    testing::writeBytes(dir / "p.ppf", GetParam().patch());
    const PpfPatchInfo info = readPatchInfo(dir / "p.ppf");
    // Ends the test on a mismatch, since the loop indexes both lists with the same i.
    ASSERT_EQ(info.warnings.size(), GetParam().warnings.size()) << ::testing::PrintToString(info.warnings);
    for (std::size_t i = 0; i < info.warnings.size(); ++i) {
        EXPECT_NE(info.warnings[i].find(GetParam().warnings[i]), std::string::npos) << info.warnings[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WarningCases, ::testing::ValuesIn(kWarningCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PpfPatchInfo, RefusesDamagedPatches) {
    testing::TempDir dir;
    Bytes cut = PatchBuilder().record(0, Bytes(20, 1)).build();
    // The record's count still says 20 bytes, but only 17 are left.
    cut.resize(cut.size() - 3);
    testing::writeBytes(dir / "cut.ppf", cut);
    // The signature is right and nothing follows it, so recognising the version is not enough to
    // accept the file.
    testing::writeBytes(dir / "short.ppf", testing::toBytes("PPF20"));
    EXPECT_THROW(readPatchInfo(dir / "cut.ppf"), EngineError);
    EXPECT_THROW(readPatchInfo(dir / "short.ppf"), EngineError);
    // A file that does not exist must raise the same error type as a damaged one.
    EXPECT_THROW(readPatchInfo(dir / "missing.ppf"), EngineError);
}

// Every cut of a header is refused by info and check with a message that names the patch and the problem, and
// neither writes anything. One folder and image serve every cut.
class HeaderCuts {
public:
    // 0xA000 bytes hold the check block at either image offset, 0x9320 or 0x80A0, so the image
    // gives no reason of its own to refuse.
    HeaderCuts() { testing::writeBytes(m_dir / "game.bin", testing::randomBytes(0xA000, 5)); }

    void expectRefused(const Bytes& patch, const std::string& says) const {
        // Replaces the previous cut, so the folder keeps holding two files however many cuts are
        // tried.
        testing::writeBytes(m_dir / "p.ppf", patch);
        const auto expectRefusal = [&](const char* command, const std::function<void()>& run) {
            try {
                run();
                // Records the failure without leaving the function, so the other command and the
                // folder are still checked.
                ADD_FAILURE() << command << " accepted it";
            } catch (const EngineError& e) {
                const std::string what = e.what();
                EXPECT_NE(what.find(quoted(m_dir / "p.ppf")), std::string::npos) << command << ": " << what;
                EXPECT_NE(what.find(says), std::string::npos) << command << ": " << what;
            }
        };
        expectRefusal("info", [&] { readPatchInfo(m_dir / "p.ppf"); });
        expectRefusal("check", [&] { checkImage(m_dir / "p.ppf", m_dir / "game.bin"); });
        // A file that either command left behind, such as a temporary or undo file, would show up
        // here.
        EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"game.bin", "p.ppf"}));
    }

private:
    testing::TempDir m_dir;
};

TEST(HeaderCut, EveryCutOfAPpf10OrPpf30HeaderIsRefused) {
    const HeaderCuts cuts;
    const struct {
        const char* name;
        Bytes header;
        // 58 means that header byte 57 is present. The other two headers have no check block and
        // use 0, so their own size always applies.
        std::size_t flagsKnownFrom;  // the length from which the block check flag is in the file
    } headers[] = {
        {"PPF 1.0", PatchBuilder::ppf10().build(), 0},
        {"PPF 3.0", PatchBuilder::ppf30(0, 0, 1).build(), 0},
        {"PPF 3.0", PatchBuilder::ppf30(1, 1, 0).checkBlock(Bytes(1024, 9)).build(), 58},
    };
    for (const auto& h : headers) {
        // The upper bound is included: the last round is the whole header, which fails only for
        // having no records. That makes 57 + 61 + 1085 = 1203 rounds.
        for (std::size_t length = 0; length <= h.header.size(); ++length) {
            SCOPED_TRACE(std::string(h.name) + " header of " + std::to_string(h.header.size()) + " bytes cut to " +
                         std::to_string(length));
            const Bytes cut(h.header.begin(), h.header.begin() + static_cast<std::ptrdiff_t>(length));
            // Until the flag is in the file, a PPF 3.0 header counts as the short one.
            const std::size_t headerSize = length >= h.flagsKnownFrom ? h.header.size() : 60;
            std::string says;
            // Fewer than 5 bytes cannot hold the signature, so no version can be named in the
            // message.
            if (length < 5) {
                says = "is not a PPF patch";
            } else if (length < headerSize) {
                says = "is damaged: it is only " + std::to_string(length) + " bytes long, shorter than the " + h.name +
                       " header of " + std::to_string(headerSize) + " bytes.";
            } else {
                // Reached only with the header complete, because a length below flagsKnownFrom is
                // also below 60.
                says = "is damaged: it holds no records.";
            }
            cuts.expectRefused(cut, says);
        }
    }
}

}  // namespace
}  // namespace tolvane::engine
