/*
 * Checks the engine's VCDIFF support against the xdelta3 program, on data made from fixed seeds.
 * An original and a patched version are written to the fixture's directory, xdelta3 encodes a
 * patch between them, and the engine applies that patch or derives an undo from it, which xdelta3
 * then decodes against the patched file. One parameterized suite varies the encoder's flags over
 * one kind of data and also compares the two decoders. The other varies the shape of the data and
 * runs its rows with default undo options and again with LZMA turned on. Later steps read files
 * that earlier ones wrote, so their order matters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/io/Error.h"
#include "engine/vcdiff/Vcdiff.h"
#include "support/TestFiles.h"
#include "support/VcdiffXdelta3.h"

namespace tolvane::testing {
namespace {

using engine::EngineError;
namespace vcdiff = engine::vcdiff;

// An original of mixed content: random stretches, zeros, and a repeated phrase, so xdelta3 uses every instruction.
Bytes mixedOriginal(std::size_t size, std::uint32_t seed) {
    Bytes bytes = randomBytes(size, seed);
    // The bound leaves more than 4096 bytes after each start, and 4000 are written, so no stretch
    // passes the end. With 300000 bytes there are eight, at 0, 40000 and so on up to 280000; a
    // size of 4096 or less gets none.
    for (std::size_t at = 0; at + 4096 < size; at += 40000) {
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + 3000), 0);
        const std::string phrase = "the same words again and again; ";
        for (std::size_t i = 3000; i < 4000; ++i) {
            bytes[at + i] = static_cast<std::uint8_t>(phrase[i % phrase.size()]);
        }
    }
    return bytes;
}

// Changes here and there, an insertion, a deletion and a stretch that repeats one made earlier (a target copy).
Bytes scattered(const Bytes& original, std::uint32_t seed) {
    Bytes out = original;
    const Bytes noise = randomBytes(4096, seed);
    // Run k is 1 + k % 50 bytes long, at most 50, so the 64 spare bytes keep it inside. For 300000
    // bytes there are 18 runs, of 1 to 18 bytes, the last at 290187.
    for (std::size_t at = 1000, k = 0; at + 64 < out.size(); at += 17011, ++k) {
        for (std::size_t i = 0; i < 1 + k % 50; ++i) {
            out[at + i] = noise[(k * 7 + i) % noise.size()];
        }
    }
    // The size guard keeps the fixed offsets below in range. Inserting 700 bytes and erasing 300
    // makes the result 400 bytes longer, and the erased bytes lie before the insertion, which
    // therefore ends up at 49700.
    if (out.size() > 60000) {
        out.insert(out.begin() + 50000, noise.begin(), noise.begin() + 700);
        out.erase(out.begin() + 30000, out.begin() + 30300);
        // Both copies are written after the erase, which would otherwise move the one at 40000
        // down by 300.
        std::copy(noise.begin(), noise.begin() + 900, out.begin() + 20000);
        std::copy(noise.begin(), noise.begin() + 900, out.begin() + 40000);
    }
    return out;
}

// GoogleTest makes a new fixture object for each test, so the fixed file names used below belong
// to that test's own TempDir.
class VcdiffTest : public ::testing::Test {
protected:
    TempDir dir;
    engine::NoProgress progress;

    // original -> xdelta3 -e FLAGS -> patch; Tolvane's undo of it; xdelta3 -d of the undo on the patched file.
    void roundTrip(const Bytes& original, const Bytes& patched, const std::vector<std::string>& flags,
                   const vcdiff::UndoOptions& options = {}) {
        writeBytes(dir / "original", original);
        writeBytes(dir / "patched", patched);
        const ProgramResult made = xdelta3Encode(flags, dir / "original", dir / "patched", dir / "patch.vcdiff");
        // A failed ASSERT returns from this helper only, not from the test that called it. Both
        // callers make this call their last statement, so nothing runs on after a failure.
        ASSERT_EQ(made.exitCode, 0) << made.err;

        // The undo is built from the patch and the original alone. The patched file comes in only
        // afterwards, as the source xdelta3 decodes the undo against.
        vcdiff::writeUndo(dir / "patch.vcdiff", dir / "original", dir / "undo.vcdiff", options, progress);
        const ProgramResult undone = xdelta3Decode(dir / "patched", dir / "undo.vcdiff", dir / "restored");
        ASSERT_EQ(undone.exitCode, 0) << undone.err;
        EXPECT_EQ(readBytes(dir / "restored"), original);
        // The engine's own verdict has to agree with what xdelta3 has just shown by restoring the
        // file.
        EXPECT_TRUE(vcdiff::verifyUndo(dir / "patch.vcdiff", dir / "undo.vcdiff", dir / "original", progress).undoes);
    }
};

struct EncoderMode {
    const char* name;
    std::vector<std::string> flags;
    // Rows that leave this out get 300000. The ManySegments rows set 2100000, just above four
    // times their 524288-byte source window.
    std::size_t size = 300000;
};

// Rows show as their names in test output.
void PrintTo(const EncoderMode& row, std::ostream* out) {
    *out << row.name;
}

// TEST_P needs a fixture that is both a Test and a WithParamInterface; this adds the parameter to
// the shared helpers.
class VcdiffDecoderTest : public VcdiffTest, public ::testing::WithParamInterface<EncoderMode> {};

// Tolvane's decoder against xdelta3's on patches xdelta3 makes in each of its modes, and the undo of each.
TEST_P(VcdiffDecoderTest, GivesWhatXdelta3Gives) {
    TOLVANE_NEED_TOOL("xdelta3");
    const Bytes original = mixedOriginal(GetParam().size, 11);
    const Bytes patched = scattered(original, 12);
    writeBytes(dir / "original", original);
    writeBytes(dir / "patched", patched);
    const ProgramResult made = xdelta3Encode(GetParam().flags, dir / "original", dir / "patched", dir / "p.vcdiff");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const ProgramResult theirs = xdelta3Decode(dir / "original", dir / "p.vcdiff", dir / "theirs");
    ASSERT_EQ(theirs.exitCode, 0) << theirs.err;

    const vcdiff::ApplyResult applied = vcdiff::apply(dir / "p.vcdiff", dir / "original", dir / "ours", {}, progress);
    // Comparing with xdelta3's output shows that the decoders agree, and comparing with the
    // patched file shows that they agree on the right bytes.
    EXPECT_EQ(readBytes(dir / "ours"), readBytes(dir / "theirs"));
    EXPECT_EQ(readBytes(dir / "ours"), patched);
    EXPECT_EQ(applied.outputSize, static_cast<std::int64_t>(patched.size()));
    // The NoChecksums rows pass -n, which turns xdelta3's checksums off, so for them the byte
    // comparisons above are what would catch a wrong output.
    EXPECT_TRUE(applied.checksumMismatches.empty());

    vcdiff::writeUndo(dir / "p.vcdiff", dir / "original", dir / "undo.vcdiff", {}, progress);
    const ProgramResult undone = xdelta3Decode(dir / "patched", dir / "undo.vcdiff", dir / "restored");
    ASSERT_EQ(undone.exitCode, 0) << undone.err;
    EXPECT_EQ(readBytes(dir / "restored"), original);
}

// -S picks the secondary compressor, a digit the compression level, -W the input window and -B the
// source window. With -W 16384 the patched file of 300400 bytes spans 19 windows, the last one
// partly filled. The row names become part of the test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Modes, VcdiffDecoderTest,
    ::testing::Values(EncoderMode{"Default", {}}, EncoderMode{"Lzma", {"-S", "lzma"}},
                      EncoderMode{"Djw", {"-S", "djw"}}, EncoderMode{"Fgk", {"-S", "fgk"}},
                      EncoderMode{"NoSecondary", {"-S", "none"}}, EncoderMode{"Level0", {"-0", "-S", "none"}},
                      EncoderMode{"Level1", {"-1"}}, EncoderMode{"Level3Djw", {"-3", "-S", "djw"}},
                      EncoderMode{"Level6", {"-6", "-S", "none"}}, EncoderMode{"Level9", {"-9", "-S", "none"}},
                      EncoderMode{"Level9Lzma", {"-9", "-S", "lzma"}}, EncoderMode{"Level9Fgk", {"-9", "-S", "fgk"}},
                      EncoderMode{"ManyWindows", {"-W", "16384", "-S", "none"}},
                      EncoderMode{"ManyWindowsLzma", {"-W", "16384", "-S", "lzma"}},
                      EncoderMode{"ManyWindowsDjw", {"-W", "16384", "-S", "djw"}},
                      // xdelta3's smallest source window, on a file four times its size: many segments.
                      EncoderMode{"ManySegments", {"-B", "524288", "-W", "65536", "-S", "none"}, 2100000},
                      EncoderMode{"ManySegmentsLzma", {"-B", "524288", "-W", "131072", "-9"}, 2100000},
                      EncoderMode{"NoChecksums", {"-n", "-S", "none"}},
                      EncoderMode{"NoChecksumsManyWindows", {"-n", "-W", "16384", "-S", "none"}}),
    [](const ::testing::TestParamInfo<EncoderMode>& info) { return std::string(info.param.name); });

struct RoundTrip {
    const char* name;
    // A function rather than a buffer, so the bytes are made when a test runs and not when the
    // table is initialised.
    std::function<Bytes()> original;
    // Receives the original and returns the patched file; a row may ignore its argument, as
    // FromNothing does.
    std::function<Bytes(const Bytes&)> patch;
    std::vector<std::string> flags;
};

// Rows show as their names in test output.
void PrintTo(const RoundTrip& row, std::ostream* out) {
    *out << row.name;
}

class VcdiffRoundTripTest : public VcdiffTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(VcdiffRoundTripTest, XdeltaGivesBackTheOriginal) {
    TOLVANE_NEED_TOOL("xdelta3");
    const Bytes original = GetParam().original();
    roundTrip(original, GetParam().patch(original), GetParam().flags);
}

TEST_P(VcdiffRoundTripTest, XdeltaGivesBackTheOriginalWithLzmaSections) {
    TOLVANE_NEED_TOOL("xdelta3");
    const Bytes original = GetParam().original();
    vcdiff::UndoOptions options;
    // This changes how the undo is written. How the patch itself is compressed still depends on
    // the row's flags.
    options.lzma = true;
    roundTrip(original, GetParam().patch(original), GetParam().flags, options);
}

// From 200000 bytes, scattered gives 200400 and the random tail makes it 270400, so the patched
// file ends in data the original lacks.
Bytes grow(const Bytes& b) {
    Bytes out = scattered(b, 3);
    const Bytes more = randomBytes(70000, 4);
    out.insert(out.end(), more.begin(), more.end());
    return out;
}
// From 200000 bytes this keeps 66800 of the 200400, so the undo has to bring back most of the
// original.
Bytes shrink(const Bytes& b) {
    Bytes out = scattered(b, 5);
    out.resize(out.size() / 3);
    return out;
}
Bytes oneByte(const Bytes& b) {
    Bytes out = b;
    // XOR with a nonzero value is certain to change the byte. The input must not be empty, or the
    // index would be out of range.
    out[out.size() / 2] ^= 0x5a;
    return out;
}
Bytes same(const Bytes& b) {
    return b;
}
// Keeps the size but moves each remaining byte one place down, so equal content sits at unequal
// offsets. The input needs at least one byte.
Bytes shifted(const Bytes& b) {
    Bytes out(b.begin() + 1, b.end());
    out.push_back(7);
    return out;
}
Bytes overlapping(const Bytes& b) {
    // A stretch of the patched file copied from just before itself: xdelta3 writes an overlapping target copy.
    Bytes out = b;
    // Going upwards, the loop reads bytes it has already written: 100003 takes from 100000, which
    // took from 99997. The three bytes before the stretch thus repeat through all 40000, and the
    // input must have at least 140000 bytes.
    for (std::size_t i = 100000; i < 140000; ++i) {
        out[i] = out[i - 3];
    }
    return out;
}

// The rows at the edges matter most for the undo. After ToNothing the patched file is empty, so
// the undo must carry the whole original; after FromNothing it must produce an empty file.
const RoundTrip kRoundTrips[] = {
    {"Scattered", [] { return mixedOriginal(250000, 1); }, [](const Bytes& b) { return scattered(b, 2); }, {}},
    {"Growth", [] { return mixedOriginal(200000, 6); }, grow, {"-S", "none"}},
    {"GrowthManyWindows", [] { return mixedOriginal(200000, 6); }, grow, {"-W", "16384", "-S", "none"}},
    {"Shrinking", [] { return mixedOriginal(200000, 7); }, shrink, {"-S", "none"}},
    {"ShrinkingManyWindows", [] { return mixedOriginal(200000, 7); }, shrink, {"-W", "16384", "-B", "524288"}},
    {"ToNothing", [] { return mixedOriginal(50000, 8); }, [](const Bytes&) { return Bytes{}; }, {}},
    {"FromNothing", [] { return Bytes{}; }, [](const Bytes&) { return randomBytes(30000, 9); }, {}},
    {"OneByteOriginal", [] { return Bytes{42}; }, [](const Bytes&) { return randomBytes(3000, 9); }, {}},
    {"OneByteChanged", [] { return mixedOriginal(100000, 10); }, oneByte, {}},
    {"NothingChanged", [] { return mixedOriginal(100000, 10); }, same, {}},
    {"ShiftedByOne", [] { return mixedOriginal(100000, 13); }, shifted, {"-S", "none"}},
    {"OverlappingCopies", [] { return mixedOriginal(200000, 14); }, overlapping, {"-S", "none"}},
    {"SeveralWindowsNoChecksums",
     [] { return mixedOriginal(200000, 15); },
     [](const Bytes& b) { return scattered(b, 16); },
     {"-n", "-W", "16384"}},
};

// Each row runs through both TEST_P bodies above, so a new row adds two tests.
INSTANTIATE_TEST_SUITE_P(Cases, VcdiffRoundTripTest, ::testing::ValuesIn(kRoundTrips),
                         [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::testing
