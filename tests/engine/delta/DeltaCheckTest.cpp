// `check` and `verify` for IPS, UPS and BPS: the unpatched, the patched and any other file told apart (by the
// CRCs of UPS and BPS, by the bytes for IPS), an undo patch that does not restore the image caught, and a UPS or
// BPS patch that the other commands refuse as damaged said to be damaged.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "engine/bps/BpsOps.h"
#include "engine/io/Error.h"
#include "engine/ips/IpsOps.h"
#include "engine/ups/UpsOps.h"
#include "support/ReferencePatches.h"
#include "support/TestFiles.h"
#include "support/UndoRun.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;
using State = CheckResult::State;

struct FormatRow {
    const char* name;
    const char* patchName;
    std::function<Bytes(const Bytes& original, const Bytes& target)> make;
    std::function<Bytes(const Bytes& patch, const Bytes& image)> apply;
    std::function<CheckResult(const std::filesystem::path&, const std::filesystem::path&)> check;
    testing::UndoWriterFn undo;
    std::function<VerifyResult(const std::filesystem::path&, const std::filesystem::path&,
                               const std::filesystem::path&)>
        verify;
};

void PrintTo(const FormatRow& c, std::ostream* os) {
    *os << c.name;
}

NoProgress quiet;

const FormatRow kFormats[] = {
    {"Ips", "hack.ips",
     [](const Bytes& original, const Bytes& target) {
         (void)original;
         return testing::IpsBuilder().record(40, Bytes(target.begin() + 40, target.begin() + 48)).build();
     },
     testing::applyIpsReference, [](const auto& p, const auto& i) { return checkIps(p, i, quiet); }, writeIpsUndo,
     [](const auto& s, const auto& r, const auto& i) { return verifyIps(s, r, i, quiet); }},
    {"Ups", "hack.ups", testing::makeUps,
     [](const Bytes& p, const Bytes& i) { return testing::applyUpsReference(p, i); },
     [](const auto& p, const auto& i) { return checkUps(p, i, quiet); }, writeUpsUndo,
     [](const auto& s, const auto& r, const auto& i) { return verifyUps(s, r, i, quiet); }},
    {"Bps", "hack.bps",
     [](const Bytes& original, const Bytes& target) {
         return testing::BpsBuilder(original)
             .sourceRead(40)
             .targetRead(Bytes(target.begin() + 40, target.begin() + 48))
             .sourceCopy(48, 80)
             .build();
     },
     [](const Bytes& p, const Bytes& i) { return testing::applyBpsReference(p, i); },
     [](const auto& p, const auto& i) { return checkBps(p, i, quiet); }, writeBpsUndo,
     [](const auto& s, const auto& r, const auto& i) { return verifyBps(s, r, i, quiet); }},
};

class DeltaCheck : public ::testing::TestWithParam<FormatRow> {
protected:
    void SetUp() override {
        m_original = testing::randomBytes(128, 4);
        Bytes target = m_original;
        for (std::size_t i = 40; i < 48; ++i) {
            target[i] = static_cast<std::uint8_t>(~target[i]);
        }
        m_patch = m_dir / GetParam().patchName;
        testing::writeBytes(m_patch, GetParam().make(m_original, target));
        m_patched = GetParam().apply(testing::readBytes(m_patch), m_original);
        testing::writeBytes(m_dir / "original.bin", m_original);
        testing::writeBytes(m_dir / "patched.bin", m_patched);
    }

    testing::TempDir m_dir;
    Bytes m_original;
    Bytes m_patched;
    std::filesystem::path m_patch;
};

TEST_P(DeltaCheck, TellsUnpatchedPatchedAndNeither) {
    EXPECT_EQ(GetParam().check(m_patch, m_dir / "original.bin").state, State::Unpatched);
    EXPECT_EQ(GetParam().check(m_patch, m_dir / "patched.bin").state, State::Patched);
    // Half patched: for IPS, some of the record's bytes are there and some not.
    Bytes half = m_original;
    std::copy(m_patched.begin() + 40, m_patched.begin() + 44, half.begin() + 40);
    testing::writeBytes(m_dir / "half.bin", half);
    const CheckResult result = GetParam().check(m_patch, m_dir / "half.bin");
    const bool ips = std::string(GetParam().name) == "Ips";
    // IPS counts whole records: one record half there is not there, and the file reads as not patched yet.
    EXPECT_EQ(result.state, ips ? State::Unpatched : State::Neither);
    EXPECT_FALSE(result.explanation.empty());
}

TEST_P(DeltaCheck, VerifyPassesTheUndoAndCatchesAWrongOne) {
    testing::runUndo(GetParam().undo, m_patch, m_dir / "original.bin", m_dir / "undo.bin");
    const VerifyResult good = GetParam().verify(m_patch, m_dir / "undo.bin", m_dir / "original.bin");
    EXPECT_TRUE(good.undoes) << good.difference;

    const VerifyResult wrong = GetParam().verify(m_patch, m_patch, m_dir / "original.bin");
    if (std::string(GetParam().name) == "Ups") {
        // A UPS patch's XORs undo themselves, but its CRCs say it was made for the other file: a note says so.
        EXPECT_TRUE(wrong.undoes) << wrong.difference;
        EXPECT_EQ(wrong.notes.size(), 1U);
    } else {
        // The source patch as its own "undo" makes the patched file again, not the original.
        EXPECT_FALSE(wrong.undoes);
        EXPECT_FALSE(wrong.difference.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, DeltaCheck, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IpsCheck, APatchedFileWithPartOfTheRecordsIsNeither) {
    testing::TempDir dir;
    const Bytes original = testing::randomBytes(64, 1);
    testing::writeBytes(dir / "hack.ips", testing::IpsBuilder().record(1, {1, 2}).record(20, {3, 4}).build());
    Bytes half = original;
    half[1] = 1;
    half[2] = 2;
    testing::writeBytes(dir / "half.bin", half);
    EXPECT_EQ(checkIps(dir / "hack.ips", dir / "half.bin", quiet).state, State::Neither);
}

// A damaged UPS or BPS patch fits no file: `check` reads it whole, as apply and reverse do, and says what is
// wrong with it, even held against the very file it names as its source.
// What a row names as its damage where the patch's own CRC-32 fails its bytes.
constexpr const char* kOwnCrcFails = "its own CRC-32 fails";

struct DamagedCase {
    const char* name;
    const char* patchName;
    std::function<Bytes(const Bytes& image)> patch;
    const char* problem;
};

void PrintTo(const DamagedCase& c, std::ostream* os) {
    *os << c.name;
}

const Bytes kSource = testing::randomBytes(256, 7);

// The body, then the CRC-32s of the source, of `target` and of the patch's own bytes.
Bytes framed(Bytes body, const Bytes& target) {
    return testing::withCrcs(std::move(body), testing::referenceCrc32(kSource), testing::referenceCrc32(target));
}

Bytes head(const char* magic, std::uint64_t source, std::uint64_t target, bool bps) {
    Bytes out = testing::toBytes(magic);
    testing::putNumber(out, source);
    testing::putNumber(out, target);
    if (bps) {
        testing::putNumber(out, 0);
    }
    return out;
}

Bytes with(Bytes a, std::initializer_list<std::uint8_t> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes action(Bytes out, std::uint64_t kind, std::uint64_t length) {
    testing::putNumber(out, ((length - 1) << 2) | kind);
    return out;
}

Bytes goodUps(const Bytes& source) {
    Bytes target = source;
    target[10] ^= 0x55;
    return testing::makeUps(source, target);
}

Bytes goodBps(const Bytes& source) {
    return testing::BpsBuilder(source).sourceRead(10).targetRead({1, 2, 3}).sourceCopy(0, 243).build();
}

Bytes spoiled(Bytes patch, std::size_t fromEnd) {
    patch[patch.size() - fromEnd] ^= 1;
    return patch;
}

// The patch's own CRC-32 made right again after a change.
Bytes resealed(Bytes patch) {
    patch.resize(patch.size() - 4);
    testing::putLe32(patch, testing::referenceCrc32(patch));
    return patch;
}

const DamagedCase kDamaged[] = {
    {"UpsWrongPatchCrc", "hack.ups", [](const Bytes& s) { return spoiled(goodUps(s), 1); }, kOwnCrcFails},
    {"UpsWrongTargetCrc", "hack.ups", [](const Bytes& s) { return resealed(spoiled(goodUps(s), 5)); },
     "is damaged: it makes a file with the CRC-32"},
    {"UpsShrinkingWrongTargetCrc", "hack.ups",
     [](const Bytes& s) { return resealed(spoiled(testing::makeUps(s, Bytes(s.begin(), s.begin() + 100)), 5)); },
     "is damaged: it makes a file with the CRC-32"},
    {"UpsHunkWithoutItsClosingZero", "hack.ups",
     [](const Bytes& s) {
         return framed(with(head("UPS1", 256, 256, false), {0x80, 1, 2, 3}), s);
     },
     "without its closing zero"},
    {"UpsSkipPastTheEnd", "hack.ups",
     [](const Bytes& s) {
         Bytes body = head("UPS1", 256, 256, false);
         testing::putNumber(body, 1000);
         return framed(with(body, {1, 0}), s);
     },
     "past both file sizes"},
    {"UpsHunkPastTheTarget", "hack.ups",
     [](const Bytes& s) {
         Bytes body = head("UPS1", 256, 256, false);
         testing::putNumber(body, 254);
         return framed(with(body, {1, 2, 3, 0}), s);
     },
     "past both file sizes"},
    {"BpsWrongPatchCrc", "hack.bps", [](const Bytes& s) { return spoiled(goodBps(s), 1); }, kOwnCrcFails},
    {"BpsWrongTargetCrc", "hack.bps", [](const Bytes& s) { return resealed(spoiled(goodBps(s), 5)); },
     "is damaged: it makes a file with the CRC-32"},
    {"BpsSourceCopyBeforeTheStart", "hack.bps",
     [](const Bytes& s) { return framed(with(action(head("BPS1", 256, 4, true), 2, 4), {0x83}), s); },
     "outside the source"},
    {"BpsTargetCopyPastWhatWasWritten", "hack.bps",
     [](const Bytes& s) {
         Bytes body = action(action(head("BPS1", 256, 8, true), 0, 4), 3, 4);
         testing::putNumber(body, 4 << 1);
         return framed(body, s);
     },
     "outside the target written so far"},
    {"BpsActionsShortOfTheTarget", "hack.bps",
     [](const Bytes& s) { return framed(action(head("BPS1", 256, 256, true), 0, 100), s); }, "makes 100 bytes"},
    {"BpsActionPastTheTarget", "hack.bps",
     [](const Bytes& s) { return framed(action(head("BPS1", 256, 10, true), 0, 11), s); }, "past the target size"},
};

class DamagedPatchCheck : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedPatchCheck, SaysThePatchIsDamagedAsTheOtherCommandsDo) {
    const DamagedCase& c = GetParam();
    testing::TempDir dir;
    const std::filesystem::path patch = dir / c.patchName;
    testing::writeBytes(patch, c.patch(kSource));
    testing::writeBytes(dir / "game.bin", kSource);
    const bool ups = std::string(c.patchName) == "hack.ups";
    // A patch whose own CRC-32 fails is judged damaged, with both CRC-32s; damage found further in is refused.
    const bool ownCrcFails = std::string(c.problem) == kOwnCrcFails;
    try {
        const CheckResult result =
            ups ? checkUps(patch, dir / "game.bin", quiet) : checkBps(patch, dir / "game.bin", quiet);
        EXPECT_TRUE(ownCrcFails) << "check accepted it: " << (result.explanation.empty() ? "" : result.explanation[0]);
        EXPECT_EQ(result.state, State::Damaged);
        ASSERT_EQ(result.findings.size(), 1U);
        const PatchFinding& found = result.findings[0];
        EXPECT_EQ(found.kind, PatchFinding::Kind::OwnCrcFails);
        const Bytes bytes = c.patch(kSource);
        const std::size_t at = bytes.size() - 4;
        EXPECT_EQ(found.computed, testing::referenceCrc32(Bytes(bytes.begin(), bytes.begin() + at)));
        EXPECT_EQ(found.stated, static_cast<std::uint32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
                                                           (bytes[at + 3] << 24)));
    } catch (const EngineError& e) {
        EXPECT_FALSE(ownCrcFails) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.patchName), std::string::npos) << e.what();
    }
    // Apply refuses the same patch: the table holds damage, not a check of check's own making.
    EXPECT_THROW((ups ? applyUps : applyBps)({dir / "game.bin", patch, dir / "out.bin", false}, quiet), EngineError);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"game.bin", c.patchName}));
}

INSTANTIATE_TEST_SUITE_P(Rows, DamagedPatchCheck, ::testing::ValuesIn(kDamaged),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DamagedPatchCheck, AGoodPatchStillFitsItsSource) {
    testing::TempDir dir;
    testing::writeBytes(dir / "game.bin", kSource);
    testing::writeBytes(dir / "hack.ups", goodUps(kSource));
    testing::writeBytes(dir / "hack.bps", goodBps(kSource));
    testing::writeBytes(dir / "shrink.ups", testing::makeUps(kSource, Bytes(kSource.begin(), kSource.begin() + 100)));
    EXPECT_EQ(checkUps(dir / "hack.ups", dir / "game.bin", quiet).state, State::Unpatched);
    EXPECT_EQ(checkUps(dir / "shrink.ups", dir / "game.bin", quiet).state, State::Unpatched);
    EXPECT_EQ(checkBps(dir / "hack.bps", dir / "game.bin", quiet).state, State::Unpatched);
}

}  // namespace
}  // namespace tolvane::engine
