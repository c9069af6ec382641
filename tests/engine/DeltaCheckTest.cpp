// `check` and `verify` for IPS, UPS and BPS: the unpatched, the patched and any other file told apart (by the
// CRCs of UPS and BPS, by the bytes for IPS), and an undo patch that does not restore the image caught.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "engine/bps/BpsOps.h"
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
     testing::applyIpsReference, [](const auto& p, const auto& i) { return checkIps(p, i); }, writeIpsUndo,
     [](const auto& s, const auto& r, const auto& i) { return verifyIps(s, r, i); }},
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
    EXPECT_EQ(checkIps(dir / "hack.ips", dir / "half.bin").state, State::Neither);
}

}  // namespace
}  // namespace tolvane::engine
