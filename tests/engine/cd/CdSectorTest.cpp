// Raw CD sectors: each layout's codes, the table-driven EDC and parity against the slow ones from their
// definitions, every faster way of working them out against the same, and the regeneration of a Mode 1 sector whose
// sync and parity were removed.

#include <gtest/gtest.h>

#include <cstring>

#include "engine/cd/Edc.h"
#include "engine/cd/Parity.h"
#include "engine/cd/Sector.h"
#include "support/SlowCdCodes.h"
#include "support/TestFiles.h"

namespace tolvane::engine::cd {
namespace {

using testing::cd::Layout;
using testing::cd::slowEdc;
using testing::cd::slowParity;
using testing::cd::slowSyndromesZero;
using TestSector = testing::cd::Sector;

// The fixed extent ties the view to the full sector length at compile time, and the view copies
// nothing: recompute, writeParity and regenerateMode1 change the caller's sector through it.
std::span<std::uint8_t, kSectorSize> bytesOf(TestSector& sector) {
    return std::span<std::uint8_t, kSectorSize>(sector);
}
std::span<const std::uint8_t, kSectorSize> bytesOf(const TestSector& sector) {
    return std::span<const std::uint8_t, kSectorSize>(sector);
}

// One row for the three CdLayout tests. dataOffset has to lie where each code the layout has
// covers it, or flipping that byte would leave a code holding that the tests expect to break.
struct LayoutCase {
    const char* name;
    Layout layout;
    SectorKind kind;
    std::size_t dataOffset;  // a byte of user data
    bool hasEdc;
    bool hasParity;
};

class CdLayout : public ::testing::TestWithParam<LayoutCase> {};

// The sector comes from the slow definitions in the support code, so classify and verify are
// judged against codes that the engine did not make.
TEST_P(CdLayout, BuiltFromTheDefinitionsItIsRecognisedAndHolds) {
    const LayoutCase& c = GetParam();
    const TestSector sector = testing::cd::buildSector(c.layout, 16, 5);
    EXPECT_EQ(classify(bytesOf(sector)), c.kind);
    const CodeVerdict verdict = verify(bytesOf(sector));
    EXPECT_TRUE(verdict.edcHolds);
    EXPECT_TRUE(verdict.eccHolds);
    // Both verdicts are true here even though this layout has no codes, so they cannot tell an
    // absent EDC from a matching one. hasForm2Edc is asked separately for that.
    if (c.layout == Layout::Form2WithoutEdc) {
        EXPECT_FALSE(hasForm2Edc(bytesOf(sector)));
    }
}

// A code that the layout lacks counts as holding. One flipped bit must therefore give false and
// false for Mode 1, false for the EDC and true for the parity in Form 2 with EDC, and true for
// both in Form 2 without it.
TEST_P(CdLayout, AChangedDataByteBreaksTheCodesItHas) {
    const LayoutCase& c = GetParam();
    TestSector sector = testing::cd::buildSector(c.layout, 16, 5);
    sector[c.dataOffset] ^= 0x40;
    const CodeVerdict verdict = verify(bytesOf(sector));
    EXPECT_EQ(verdict.edcHolds, !c.hasEdc);
    EXPECT_EQ(verdict.eccHolds, !c.hasParity);
}

// The same bit is flipped in both copies before any code is worked out, so the two can end up
// equal only if recompute arrives at the slow codes for the new data.
TEST_P(CdLayout, RecomputeGivesTheCodesOfTheChangedDataAndOnlyThose) {
    const LayoutCase& c = GetParam();
    TestSector changed = testing::cd::buildSector(c.layout, 300, 9);
    changed[c.dataOffset] ^= 0x40;
    // What the layout calls for, worked out slowly over the changed data.
    TestSector expected = changed;
    const EdcField field = edcField(c.kind);
    // The EDC must be stored before the parity is worked out, because the parity also covers the
    // EDC field. In the other order it would protect the old EDC bytes.
    if (c.hasEdc) {
        const auto edc = slowEdc(expected.data() + field.coveredStart, field.offset - field.coveredStart);
        std::memcpy(expected.data() + field.offset, edc.data(), edc.size());
    }
    if (c.hasParity) {
        // Form 1 parity is worked out as though the four address bytes were zeros, while Mode 1
        // parity takes them as they are. The second argument chooses between the two.
        const auto parity = slowParity(expected, c.layout == Layout::Form1);
        std::memcpy(expected.data() + kParityOffset, parity.data(), parity.size());
    }
    recompute(bytesOf(changed));
    // Comparing whole sectors also catches a write outside the code fields. For Form 2 without
    // EDC, expected is just the changed sector, so recompute has to leave it alone.
    EXPECT_EQ(changed, expected);
    EXPECT_TRUE(verify(bytesOf(changed)).holds());
}

// Offsets count from the start of the raw sector: user data begins at 16 in Mode 1 and at 24 in
// Mode 2. 24 + 2300 = 2324 is past 2076, where the parity of the other layouts starts, so it is a
// byte that only Form 2 uses for data. The names become test name suffixes, so they must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, CdLayout,
                         ::testing::Values(LayoutCase{"Mode1", Layout::Mode1, SectorKind::Mode1, 16 + 1000, true, true},
                                           LayoutCase{"Mode2Form1", Layout::Form1, SectorKind::Mode2Form1, 24 + 1000,
                                                      true, true},
                                           LayoutCase{"Mode2Form2WithEdc", Layout::Form2WithEdc, SectorKind::Mode2Form2,
                                                      24 + 2300, true, false},
                                           LayoutCase{"Mode2Form2WithoutEdc", Layout::Form2WithoutEdc,
                                                      SectorKind::Mode2Form2, 24 + 2300, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CdEdc, TheTablesAgreeWithTheBitByBitDivision) {
    // Every length from 0 to 40 (the tail the eight-byte steps leave), then the lengths the layouts cover.
    const testing::Bytes bytes = testing::randomBytes(2400, 3);
    // Starting at data() + 1 keeps the input off the buffer's own alignment. slowEdc returns the
    // four bytes in stored order, least significant first, so le32toh turns the copied word into
    // the number that edc returns on either byte order.
    for (std::size_t length = 0; length <= 40; ++length) {
        const auto slow = slowEdc(bytes.data() + 1, length);
        std::uint32_t expected = 0;
        std::memcpy(&expected, slow.data(), 4);
        ASSERT_EQ(edc(std::span(bytes.data() + 1, length)), le32toh(expected)) << "length " << length;
    }
    // These are the covered spans: 2064 bytes from the sync to the end of the Mode 1 data, 2056 =
    // 8 + 2048 for the subheader and data of Form 1, and 2332 = 8 + 2324 for those of Form 2.
    for (const std::size_t length : {std::size_t{2064}, std::size_t{2056}, std::size_t{2332}}) {
        for (std::uint32_t seed = 0; seed < 20; ++seed) {
            const testing::Bytes data = testing::randomBytes(length, seed);
            const auto slow = slowEdc(data.data(), length);
            std::uint32_t expected = 0;
            std::memcpy(&expected, slow.data(), 4);
            ASSERT_EQ(edc(data), le32toh(expected)) << "length " << length << ", seed " << seed;
        }
    }
}

TEST(CdEdc, Parts) {
    // The catalogue value of this CRC for the nine digits, and the same fed in two parts.
    const testing::Bytes digits = testing::toBytes("123456789");
    EXPECT_EQ(edc(digits), 0x6EC2EDC4U);
    // The inner call runs first and its result is the starting value for the remaining five
    // digits. This works because edc returns the running value itself, with no final step to undo
    // before going on.
    EXPECT_EQ(edc(std::span(digits).subspan(4), edc(std::span(digits).first(4))), 0x6EC2EDC4U);
}

// Parity is defined over arbitrary bytes, so the sectors need no sync, mode or EDC. Odd seeds
// count the address as zeros and even seeds cover it.
TEST(CdParity, TheTablesAgreeWithTheCheckEquationsOnRandomSectors) {
    for (std::uint32_t seed = 0; seed < 40; ++seed) {
        const testing::Bytes random = testing::randomBytes(kSectorSize, seed);
        TestSector sector;
        std::memcpy(sector.data(), random.data(), sector.size());
        const bool asZeros = seed % 2 == 1;
        const Address address = asZeros ? Address::AsZeros : Address::Covered;
        std::array<std::uint8_t, kParitySize> fast{};
        computeParity(bytesOf(sector), address, fast);
        ASSERT_EQ(fast, slowParity(sector, asZeros)) << "seed " << seed;
        // From here on the sector carries its own parity, and the flips below start from a state
        // in which the check equations hold.
        writeParity(bytesOf(sector), address);
        ASSERT_TRUE(slowSyndromesZero(sector, asZeros)) << "seed " << seed;
        ASSERT_TRUE(parityHolds(bytesOf(sector), address));
        // A flip anywhere the parity covers, or in the parity itself, shows; in the header only where it counts.
        for (std::size_t at = 12; at < kSectorSize; at += (at < 20 ? 1 : 23)) {
            TestSector flipped = sector;
            flipped[at] ^= 1;
            // The walk starts at byte 12 because the sync is outside the parity. With the address
            // counted as zeros, flips at 12 to 15 go unnoticed; at 16 and beyond, or anywhere when
            // the address is covered, the check must fail.
            ASSERT_EQ(parityHolds(bytesOf(flipped), address), asZeros && at < 16) << "byte " << at;
        }
    }
}

// Holds the process to the plain ways of working out the codes while it lives.
class PlainCodeMethods {
public:
    // The old setting is read in the initialiser list, before the body replaces it. Passing false
    // is also useful: it lifts an outer hold for the length of a scope.
    explicit PlainCodeMethods(bool plain) : m_before(plainCodeMethods()) { usePlainCodeMethods(plain); }
    // A copy would put the old setting back when it died, while the first guard was still meant to
    // be in force, so copying and moving are ruled out.
    PlainCodeMethods(const PlainCodeMethods&) = delete;
    PlainCodeMethods& operator=(const PlainCodeMethods&) = delete;
    PlainCodeMethods(PlainCodeMethods&&) = delete;
    PlainCodeMethods& operator=(PlainCodeMethods&&) = delete;
    // Putting back the remembered setting, not simply false, lets guards nest: each scope ends
    // with the choice it began with, also when an assertion returns early.
    ~PlainCodeMethods() { usePlainCodeMethods(m_before); }

private:
    bool m_before;
};

// Joins the stored bytes least significant first, whatever the host's byte order. The bytes C4 ED
// C2 6E become 0x6EC2EDC4.
std::uint32_t slowEdcValue(const std::uint8_t* bytes, std::size_t count) {
    const auto slow = slowEdc(bytes, count);
    return static_cast<std::uint32_t>(slow[0]) | (static_cast<std::uint32_t>(slow[1]) << 8) |
           (static_cast<std::uint32_t>(slow[2]) << 16) | (static_cast<std::uint32_t>(slow[3]) << 24);
}

struct EdcMethodCase {
    const char* name;
    EdcMethod method;
    const char* needs;  // what the processor must have for it
};

class CdEdcMethod : public ::testing::TestWithParam<EdcMethodCase> {
protected:
    // Skipping in SetUp keeps the test body from running, so a method the processor lacks is
    // reported as skipped, not as passed.
    void SetUp() override {
        if (!available(GetParam().method)) {
            GTEST_SKIP() << "this processor has no " << GetParam().needs << "; the tables stand in for it";
        }
    }
};

TEST_P(CdEdcMethod, AgreesWithTheBitByBitDivisionAtEveryLengthAndStart) {
    const EdcMethod method = GetParam().method;
    const testing::Bytes bytes = testing::randomBytes(5000, 11);
    // Every length to past two steps of the widest folding and its tail, from starts off every alignment.
    for (std::size_t length = 0; length <= 700; ++length) {
        // The start runs from 0 to 12 and moves on with each length. As 13 shares no factor with
        // 16, lengths with the same tail meet different alignments: length 16 starts at 3 and
        // length 32 at 6.
        const std::size_t start = length % 13;
        ASSERT_EQ(edc(std::span(bytes.data() + start, length), 0, method), slowEdcValue(bytes.data() + start, length))
            << "length " << length;
    }
    // 4999 bytes from offset 1 end exactly at the end of the 5000-byte buffer.
    for (const std::size_t length : {std::size_t{2056}, std::size_t{2064}, std::size_t{2332}, std::size_t{4999}}) {
        ASSERT_EQ(edc(std::span(bytes.data() + 1, length), 0, method), slowEdcValue(bytes.data() + 1, length))
            << "length " << length;
    }
}

TEST_P(CdEdcMethod, CarriesTheValueOfTheBytesBefore) {
    const EdcMethod method = GetParam().method;
    const testing::Bytes bytes = testing::randomBytes(3000, 12);
    const std::uint32_t whole = slowEdcValue(bytes.data(), bytes.size());
    // The cuts make either part short in turn: a first part of 1 or 3 bytes is too small for a
    // folding step, and a cut at 2900 leaves 100 bytes to take up the carried value.
    for (const std::size_t cut :
         {std::size_t{1}, std::size_t{3}, std::size_t{64}, std::size_t{255}, std::size_t{1000}, std::size_t{2900}}) {
        const std::uint32_t before = edc(std::span(bytes).first(cut), 0, method);
        ASSERT_EQ(edc(std::span(bytes).subspan(cut), before, method), whole) << "cut at " << cut;
    }
    // Bytes that are all ones or all zeros, where a carry-in dropped or doubled would not cancel.
    for (const std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
        const testing::Bytes same(2332, fill);
        // The tables supply the expected value because slowEdcValue takes no starting value. The
        // start is not zero on purpose: zero bytes after a zero start give zero, which would hide
        // a lost carry.
        ASSERT_EQ(edc(same, 0x5A5AA5A5U, method), edc(same, 0x5A5AA5A5U, EdcMethod::Tables)) << "fill " << int{fill};
    }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, CdEdcMethod,
    ::testing::Values(EdcMethodCase{"WideCarrylessMultiply", EdcMethod::WideCarrylessMultiply, "AVX-512 VPCLMULQDQ"},
                      EdcMethodCase{"CarrylessMultiply", EdcMethod::CarrylessMultiply, "PCLMULQDQ"},
                      EdcMethodCase{"Tables", EdcMethod::Tables, "(none)"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ParityMethodCase {
    const char* name;
    ParityMethod method;
    const char* needs;
};

class CdParityMethod : public ::testing::TestWithParam<ParityMethodCase> {
protected:
    // As with the EDC methods, a processor without the instructions skips the whole case before
    // any sector is made.
    void SetUp() override {
        if (!available(GetParam().method)) {
            GTEST_SKIP() << "this processor has no " << GetParam().needs << "; the general registers stand in for it";
        }
    }
};

TEST_P(CdParityMethod, AgreesWithTheCheckEquationsOnRandomAndExtremeSectors) {
    const ParityMethod method = GetParam().method;
    for (std::uint32_t seed = 0; seed < 44; ++seed) {
        TestSector sector;
        if (seed < 40) {
            const testing::Bytes random = testing::randomBytes(kSectorSize, 100 + seed);
            std::memcpy(sector.data(), random.data(), sector.size());
        } else {
            // All zeros and all ones, over the data and the parity bytes alike.
            sector.fill(seed % 2 == 0 ? 0x00 : 0xFF);
        }
        // Taking this from seed % 4 gives the extreme sectors both treatments: 40 is zeros and 41
        // ones with the address covered, 42 is zeros and 43 ones with it counted as zeros.
        const bool asZeros = seed % 4 >= 2;
        const Address address = asZeros ? Address::AsZeros : Address::Covered;
        std::array<std::uint8_t, kParitySize> parity{};
        computeParity(bytesOf(sector), address, parity, method);
        ASSERT_EQ(parity, slowParity(sector, asZeros)) << "seed " << seed;
        // Asked before the computed parity is stored, so the check also meets parity that does not
        // belong to the data. The all-zero sectors already satisfy the equations, which is why the
        // slow answer is the expected one and not a plain false.
        ASSERT_EQ(parityHolds(bytesOf(sector), address, method), slowSyndromesZero(sector, asZeros)) << "seed " << seed;
        std::memcpy(sector.data() + kParityOffset, parity.data(), parity.size());
        ASSERT_TRUE(parityHolds(bytesOf(sector), address, method)) << "seed " << seed;
        // A flip of any bit where the parity covers shows, in the header only where it counts; flips in two places
        // show too.
        for (std::size_t at = 0; at < kSectorSize; at += (at < 20 ? 1 : 7)) {
            TestSector flipped = sector;
            // Past byte 20 the position moves by 7, so the chosen bit moves too: byte 20 flips bit
            // 4, byte 27 bit 3, byte 34 bit 2.
            flipped[at] ^= static_cast<std::uint8_t>(1U << (at % 8));
            // Flips in the sync, bytes 0 to 11, must go unnoticed in both treatments, and those in
            // bytes 12 to 15 only when the address counts as zeros.
            ASSERT_EQ(parityHolds(bytesOf(flipped), address, method), at < 12 || (asZeros && at < 16))
                << "seed " << seed << ", byte " << at;
            // The remainder lies in 0 to 2339, so adding 12 keeps the second flip out of the sync
            // and inside the sector. For byte 20 it is 2720 % 2340 + 12 = 392.
            flipped[(at * 31 + 2100) % (kSectorSize - 12) + 12] ^= 0x80;
            // No simple rule gives the answer for two flips, since the second can also fall on
            // address bytes that do not count. The slow equations decide.
            ASSERT_EQ(parityHolds(bytesOf(flipped), address, method), slowSyndromesZero(flipped, asZeros))
                << "seed " << seed << ", bytes " << at << " and more";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, CdParityMethod,
                         ::testing::Values(ParityMethodCase{"Vector", ParityMethod::Vector, "AVX-512 and GFNI"},
                                           ParityMethodCase{"Lanes", ParityMethod::Lanes, "(none)"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CdCodeMethods, ThePlainAndTheFastestGiveTheSameVerdictsAndCodesOnRealShapedSectors) {
    struct Spoil {
        const char* name;
        std::size_t at;  // a byte to change, or past the sector for none
    };
    // An offset means different things in different layouts: 2070 is one of the zero bytes of Mode
    // 1 but user data in Form 1, and 2350 is EDC in Form 2 but parity in the others. Changes to
    // the sync, mode byte or subheader can also change how the sector is classified, and both ways
    // must agree there too.
    const std::vector<Spoil> spoils = {{"as made", kSectorSize},   {"sync", 5},          {"header", 13},
                                       {"mode byte", kModeOffset}, {"subheader", 18},    {"data", 1000},
                                       {"last data", 2047 + 24},   {"Mode 1 EDC", 2065}, {"Form 1 EDC", 2073},
                                       {"zero bytes", 2070},       {"first P", 2076},    {"last P", 2247},
                                       {"first Q", 2248},          {"last Q", 2351},     {"Form 2 EDC", 2350}};
    for (const Layout layout : {Layout::Mode1, Layout::Form1, Layout::Form2WithEdc, Layout::Form2WithoutEdc}) {
        for (const Spoil& spoil : spoils) {
            for (std::int64_t index = 0; index < 3; ++index) {
                // The indexes give sector numbers 0, 150 and 300, so the address bytes differ as
                // well as the data.
                TestSector sector = testing::cd::buildSector(layout, 150 * index, static_cast<std::uint32_t>(index));
                if (spoil.at < kSectorSize) {
                    sector[spoil.at] ^= 0x21;
                }
                CodeVerdict plain;
                TestSector plainMade = sector;
                {
                    // The inner block ends the guard's life before the second round. Without it
                    // both rounds would use the plain methods and the comparison would show
                    // nothing.
                    const PlainCodeMethods guard(true);
                    plain = verify(bytesOf(sector));
                    recompute(bytesOf(plainMade));
                }
                // Runs under the setting that was in force before the block, on the same sector:
                // verify only reads, and recompute was given a copy.
                const CodeVerdict fastest = verify(bytesOf(sector));
                TestSector fastestMade = sector;
                recompute(bytesOf(fastestMade));
                const std::string where = std::string(spoil.name) + ", layout " + std::to_string(int(layout)) +
                                          ", sector " + std::to_string(index);
                EXPECT_EQ(plain.edcHolds, fastest.edcHolds) << where;
                EXPECT_EQ(plain.eccHolds, fastest.eccHolds) << where;
                EXPECT_EQ(plainMade, fastestMade) << where;
                // Agreement alone would also be met if both ways rejected everything, so the
                // untouched sectors must be found to hold.
                if (spoil.at == kSectorSize) {
                    EXPECT_TRUE(fastest.holds()) << where;
                }
            }
        }
    }
    // Sectors spoiled as a test means them, each caught by both.
    TestSector mode1 = testing::cd::buildSector(Layout::Mode1, 16, 2);
    // Byte 2200 lies in the P parity, beyond what the Mode 1 EDC covers, so only the parity
    // verdict may change. Byte 40 of the Form 1 sector is user data under both codes, so both must
    // fail.
    mode1[2200] ^= 0x01;
    TestSector form1 = testing::cd::buildSector(Layout::Form1, 16, 2);
    form1[40] ^= 0x01;
    for (const bool plain : {true, false}) {
        // With false the guard asks for the fast methods explicitly, so this round does not depend
        // on the setting the process came in with.
        const PlainCodeMethods guard(plain);
        const CodeVerdict m = verify(bytesOf(mode1));
        EXPECT_TRUE(m.edcHolds && !m.eccHolds) << "plain " << plain;
        const CodeVerdict f = verify(bytesOf(form1));
        EXPECT_TRUE(!f.edcHolds && !f.eccHolds) << "plain " << plain;
    }
}

TEST(CdCodeMethods, TheFastestIsTheFirstTheProcessorHas) {
    // The tables and the lanes need no special instructions. They must be available everywhere,
    // because they are what remains when the processor has nothing faster.
    EXPECT_TRUE(available(EdcMethod::Tables));
    EXPECT_TRUE(available(ParityMethod::Lanes));
    // A wider folding needs what the narrower one needs.
    EXPECT_TRUE(!available(EdcMethod::WideCarrylessMultiply) || available(EdcMethod::CarrylessMultiply));
    const testing::Bytes bytes = testing::randomBytes(2064, 5);
    // No method is named here, so edc chooses for itself. The same call is repeated under the
    // guard, and the value must not depend on the choice.
    EXPECT_EQ(edc(bytes), slowEdcValue(bytes.data(), bytes.size()));
    const PlainCodeMethods guard(true);
    EXPECT_TRUE(plainCodeMethods());
    EXPECT_EQ(edc(bytes), slowEdcValue(bytes.data(), bytes.size()));
}

// Sector 0 has the address 00:02:00, so writing minute 1 is a real change. In Form 1 the EDC
// starts at the subheader and the parity counts the address as zeros, so both still hold. In Mode
// 1 the EDC runs from the sync and the parity covers the address, so both break.
TEST(CdParity, OnlyMode1ProtectsTheAddress) {
    TestSector form1 = testing::cd::buildSector(Layout::Form1, 0, 4);
    TestSector mode1 = testing::cd::buildSector(Layout::Mode1, 0, 4);
    for (TestSector* sector : {&form1, &mode1}) {
        (*sector)[12] = 0x01;  // minute 1
    }
    EXPECT_TRUE(verify(bytesOf(form1)).holds());
    const CodeVerdict verdict = verify(bytesOf(mode1));
    EXPECT_FALSE(verdict.eccHolds);
    EXPECT_FALSE(verdict.edcHolds);
}

TEST(CdRegenerate, AMode1SectorWithSyncAndParityZeroedComesBackWhole) {
    for (std::uint32_t seed = 0; seed < 8; ++seed) {
        const TestSector original = testing::cd::buildSector(Layout::Mode1, 1000 + seed, seed);
        TestSector stripped = original;
        // Only the sync and the parity are cleared. The address, mode byte, data and EDC stay, and
        // the parity has to be worked out again from them.
        std::memset(stripped.data(), 0, kSyncSize);
        std::memset(stripped.data() + kParityOffset, 0, kParitySize);
        regenerateMode1(bytesOf(stripped));
        ASSERT_EQ(stripped, original) << "seed " << seed;
    }
}

// The mode byte is 2, so the parity must be left as zeros even though Form 1 has parity of its
// own. The expected sector is therefore the original with its parity cleared, not the original
// itself.
TEST(CdRegenerate, ASectorOfAnotherModeGetsOnlyItsSync) {
    const TestSector original = testing::cd::buildSector(Layout::Form1, 7, 7);
    TestSector stripped = original;
    std::memset(stripped.data(), 0, kSyncSize);
    std::memset(stripped.data() + kParityOffset, 0, kParitySize);
    TestSector expected = original;
    std::memset(expected.data() + kParityOffset, 0, kParitySize);
    regenerateMode1(bytesOf(stripped));
    EXPECT_EQ(stripped, expected);
}

TEST(CdSectorKind, SectorsWithoutCodes) {
    struct Row {
        const char* name;
        std::function<void(TestSector&)> spoil;
        SectorKind kind;
    };
    // Each row starts from a good Form 1 sector and changes one byte. Byte 11 is the last of the
    // sync, normally zero, and kSubheaderOffset + 4 is the first byte of the second subheader
    // copy, which no longer matches the first.
    const std::vector<Row> rows = {
        {"no sync", [](TestSector& s) { s[11] = 0xFF; }, SectorKind::NoSync},
        {"mode 0", [](TestSector& s) { s[kModeOffset] = 0; }, SectorKind::Mode0},
        {"mode 2, subheader copies differ", [](TestSector& s) { s[kSubheaderOffset + 4] ^= 1; }, SectorKind::Mode2},
        {"mode 3", [](TestSector& s) { s[kModeOffset] = 3; }, SectorKind::OtherMode},
    };
    for (const Row& row : rows) {
        TestSector sector = testing::cd::buildSector(Layout::Form1, 0, 1);
        row.spoil(sector);
        sector[1000] ^= 0xFF;  // codes that would not hold, if there were any
        EXPECT_EQ(classify(bytesOf(sector)), row.kind) << row.name;
        EXPECT_FALSE(carriesCodes(row.kind)) << row.name;
        // For a kind without codes the verdict holds whatever the data is, despite the byte
        // changed above.
        EXPECT_TRUE(verify(bytesOf(sector)).holds()) << row.name;
        const TestSector before = sector;
        recompute(bytesOf(sector));
        // recompute must write nothing into such a sector, since it has no field set aside for
        // codes.
        EXPECT_EQ(sector, before) << row.name;
    }
}

TEST(CdAddress, SectorNumbersAndHeaders) {
    struct Row {
        std::int64_t index;
        const char* msf;
    };
    // Addresses run 150 sectors ahead of the index, at 75 a second: 4350 + 150 = 4500 is exactly
    // one minute, and 359849 + 150 = 359999 is the last sector before 80 minutes.
    for (const Row& row : {Row{0, "00:02:00"}, Row{74, "00:02:74"}, Row{75, "00:03:00"}, Row{4350, "01:00:00"},
                           Row{359849, "79:59:74"}}) {
        EXPECT_EQ(msfOfSector(row.index).text(), row.msf);
        const TestSector sector = testing::cd::buildSector(Layout::Mode1, row.index, 0);
        Msf fromHeader;
        ASSERT_TRUE(headerMsf(bytesOf(sector), fromHeader));
        EXPECT_EQ(fromHeader.text(), row.msf);
    }
    TestSector notBcd = testing::cd::buildSector(Layout::Mode1, 0, 0);
    // Byte 13 holds the seconds as two decimal digits, one in each half. A low half of 10 is no
    // digit, so headerMsf has to refuse the header.
    notBcd[13] = 0x0A;
    Msf msf;
    EXPECT_FALSE(headerMsf(bytesOf(notBcd), msf));
}

}  // namespace
}  // namespace tolvane::engine::cd
