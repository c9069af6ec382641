// Patches made to hurt: cut short, lying about their trailing block, aiming at the edges of the offset range, or
// holding millions of empty records. Each is either refused with a message that names the patch and leaves no
// file behind, or reversed exactly as the byte-by-byte reference says. The damaged patches every command refuses
// are in DamagedPatchTest.cpp.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/io/Error.h"
#include "engine/ppfops/Reverse.h"
#include "support/ReferenceReverse.h"
#include "support/ReverseJob.h"
#include "support/SameBytes.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;
using testing::PatchBuilder;

using testing::kInt32Max;
using testing::kInt32Min;

class HostileFixture : public ::testing::Test {
protected:
    ReverseJob job() const {
        return ReverseJob{m_dir / "fix.ppf", m_dir / "game.bin", m_dir / "fix-rev.ppf", std::nullopt};
    }

    // Runs the engine on `patch` and holds it to the reference: refused exactly when the reference refuses.
    // A reverse patch from an earlier run is there, and the debug log is asked for: a refusal keeps the one and
    // leaves no trace of the other.
    void expectLikeTheReference(const Bytes& patch) {
        testing::writeBytes(m_dir / "fix.ppf", patch);
        testing::writeBytes(m_dir / "game.bin", m_image);
        testing::writeBytes(m_dir / "fix-rev.ppf", testing::toBytes("previous reverse patch"));
        std::filesystem::remove(m_dir / "fix-rev-debug.txt");
        const std::optional<Bytes> expected = testing::referenceReverse(patch, m_image);
        NoProgress progress;
        ReverseJob withLog = job();
        withLog.debugLog = m_dir / "fix-rev-debug.txt";
        try {
            testing::reverseAsPpf20(withLog, progress);
            ASSERT_TRUE(expected) << "accepted a patch that must be refused";
            EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "fix-rev.ppf"), *expected));
        } catch (const EngineError& e) {
            m_message = e.what();
            EXPECT_FALSE(expected) << "refused a good patch: " << e.what();
            EXPECT_NE(m_message.find("\"" + (m_dir / "fix.ppf").string() + "\""), std::string::npos) << m_message;
            EXPECT_EQ(testing::readText(m_dir / "fix-rev.ppf"), "previous reverse patch");
            EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"fix-rev.ppf", "fix.ppf", "game.bin"}));
        }
        EXPECT_EQ(testing::readBytes(m_dir / "fix.ppf"), patch);
        EXPECT_EQ(testing::readBytes(m_dir / "game.bin"), m_image);
    }

    testing::TempDir m_dir;
    Bytes m_image = testing::randomBytes(0x9800, 17);  // reaches past the check block's image bytes
    std::string m_message;
};

// ---- The table ---------------------------------------------------------------------------------------------

struct HostileCase {
    const char* name;
    std::function<Bytes()> patch;
    const char* message;  // part of the refusal's text; nullptr for a patch that must be reversed
};

const HostileCase kHostile[] = {
    // Refusals are in DamagedPatchTest.cpp, with every other command and version.

    // "@E" at F - 20 in a patch that has no trailing block: the two bytes are all the rule looks at. The made-up
    // area end falls exactly between two records: the tail is taken for a trailing block and kept as it is, as
    // the rule says.
    {"AccidentalMarkerOnARecordBoundary",
     [] {
         Bytes p = testing::accidentalMarker(0, 2);
         // F - 38 - L must land on 1084 + 2 * 8, the start of the last record.
         testing::putInt32At(p, p.size() - 4, static_cast<std::int32_t>(p.size() - 38 - (1084 + 16)));
         return p;
     },
     nullptr},

    {"MostNegativeTargetWithoutData", [] { return PatchBuilder().record(kInt32Min, {}).record(0, {1}).build(); },
     nullptr},
    // Past the image's end: zeros, and the size field grows to the record's end, past 2^31.
    {"LargestTarget", [] { return PatchBuilder().imageSize(0x9800).record(kInt32Max, {1}).build(); }, nullptr},
    {"LargestTargetFullLength",
     [] { return PatchBuilder().imageSize(0x9800).record(kInt32Max, testing::randomBytes(255, 3)).build(); }, nullptr},
    {"TargetsAroundTwoToThe31",
     [] {
         return PatchBuilder()
             .record(kInt32Max - 255, testing::randomBytes(255, 4))
             .record(kInt32Max - 1, {1, 2, 3})
             .record(10, {4})
             .build();
     },
     nullptr},
    {"SizeFieldLargerThanAnyRecordIsKept",
     [] { return PatchBuilder().imageSize(0xFFFFFFFF).record(kInt32Max, testing::randomBytes(255, 5)).build(); },
     nullptr},
    {"RecordsOverlappingTheCheckBlockFromBothEnds",
     [] {
         return PatchBuilder()
             .checkBlock(testing::randomBytes(1024, 6))
             .record(0x9320 - 255 + 1, testing::randomBytes(255, 7))
             .record(0x9720 - 1, testing::randomBytes(255, 8))
             .record(0x9320 - 5, {})
             .build();
     },
     nullptr},
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

class HostilePatch : public HostileFixture, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostilePatch, IsRefusedOrReversedExactly) {
    const Bytes patch = GetParam().patch();
    expectLikeTheReference(patch);
    if (GetParam().message == nullptr) {
        EXPECT_EQ(m_message, "");
    } else {
        EXPECT_NE(m_message.find(GetParam().message), std::string::npos) << m_message;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostilePatch, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostileFixture, EveryLengthBelowTwentyIsRefused) {
    const Bytes start = testing::toBytes("PPF20@E@E@E@E@E@E@E@E");
    for (std::size_t length = 1; length < 20; ++length) {
        SCOPED_TRACE(length);
        expectLikeTheReference(Bytes(start.begin(), start.begin() + static_cast<std::ptrdiff_t>(length)));
        EXPECT_NE(m_message.find("only " + std::to_string(length) + " bytes long"), std::string::npos) << m_message;
    }
}

// Every cut of a real-shaped patch, from the header's end to one byte short, with and without its trailing
// block: each is either refused or, where the cut happens to fall between records, reversed exactly.
TEST_F(HostileFixture, EveryCutOfAPatch) {
    for (const bool withTrailer : {false, true}) {
        PatchBuilder builder;
        builder.record(100, {1, 2, 3}).record(0x9330, {4, 5}).record(7, {}).record(300, testing::randomBytes(40, 9));
        if (withTrailer) {
            builder.trailer("a short text");
        }
        const Bytes whole = builder.build();
        for (std::size_t length = 1084; length < whole.size(); ++length) {
            SCOPED_TRACE(std::to_string(length) + (withTrailer ? " with trailer" : ""));
            std::filesystem::remove(m_dir / "fix-rev.ppf");
            m_message.clear();
            expectLikeTheReference(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
        }
    }
}

// Ten million empty records: a 50 MB patch with nothing to read from the image. Every record is walked and
// reported, and the reverse patch differs from the source only in the stamp.
TEST_F(HostileFixture, TenMillionEmptyRecords) {
    constexpr std::int64_t kRecords = 10'000'000;
    Bytes patch = PatchBuilder().imageSize(0x9800).build();
    patch.resize(1084 + 5 * kRecords);
    for (std::int64_t i = 0; i < kRecords; ++i) {
        testing::putInt32At(patch, static_cast<std::size_t>(1084 + 5 * i),
                            static_cast<std::int32_t>(i * 7919 - kRecords));
    }
    testing::writeBytes(m_dir / "fix.ppf", patch);
    testing::writeBytes(m_dir / "game.bin", m_image);

    class Counting final : public ProgressObserver {
    public:
        void started(std::int64_t maximum) override { m_maximum = maximum; }
        bool advanced(std::int64_t position) override {
            ok = ok && position > m_last && position <= m_maximum;
            m_last = position;
            ++calls;
            return true;
        }
        std::int64_t calls = 0;
        bool ok = true;
        bool endedOnTheMaximum() const { return m_last == m_maximum; }

    private:
        std::int64_t m_maximum = 0;
        std::int64_t m_last = 0;
    } progress;
    const ReverseSummary summary = testing::reverseAsPpf20(job(), progress);

    EXPECT_EQ(summary.records, kRecords);
    EXPECT_EQ(summary.dataBytes, 0);
    EXPECT_EQ(progress.calls, kRecords);
    EXPECT_TRUE(progress.ok);
    EXPECT_TRUE(progress.endedOnTheMaximum());
    std::memcpy(patch.data() + 49, "*UNDO*", 6);
    EXPECT_TRUE(testing::sameBytes(testing::readBytes(m_dir / "fix-rev.ppf"), patch));
}

}  // namespace
}  // namespace tolvane::engine
