// The sizes a UPS, BPS or IPS patch claims for its output, and the growth of a PPF patch's records past the image,
// held to what the patch can make and to the free space before anything is written: a 30-byte UPS that says it
// makes 2^62 bytes, a BPS whose header says 27 GB and whose actions fail late, a valid BPS that makes 1 TiB from
// one byte, a PPF record 1 TiB out. Each is refused writing no byte, in work that follows the patch's length and
// not the size it claims; a legal claim is done in that work too.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <optional>
#include <ostream>

#include "engine/bps/BpsOps.h"
#include "engine/delta/Crc32.h"
#include "engine/io/Error.h"
#include "engine/io/SysCalls.h"
#include "engine/ips/IpsOps.h"
#include "engine/ppfops/Apply.h"
#include "engine/ups/UpsOps.h"
#include "support/FakeFreeSpace.h"
#include "support/FaultInjector.h"
#include "support/ReferencePatches.h"
#include "support/TestFiles.h"
#include "support/UndoRun.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;

constexpr std::int64_t kTebibyte = std::int64_t{1} << 40;
constexpr std::int64_t kGibibyte = std::int64_t{1} << 30;

const Bytes kImage = testing::randomBytes(256, 11);

// Counts the bytes every write puts out; past a cap it fails them as a full disk would, so that a run that does
// write what it should not stays small.
class WriteGuard {
public:
    explicit WriteGuard(std::optional<std::int64_t> room) {
        s_written = 0;
        sysCalls().pwrite = [](int fd, const void* buf, size_t count, off_t offset) -> ssize_t {
            if (s_written + static_cast<std::int64_t>(count) > kCap) {
                errno = ENOSPC;
                return -1;
            }
            const ssize_t put = realSysCalls().pwrite(fd, buf, count, offset);
            if (put > 0) {
                s_written += put;
            }
            return put;
        };
        if (room) {
            m_room.emplace(*room);
        }
    }

    static std::int64_t written() { return s_written; }

private:
    static constexpr std::int64_t kCap = std::int64_t{64} << 20;
    static inline std::atomic<std::int64_t> s_written{0};
    ScopedSysCalls m_restore;
    std::optional<testing::FakeFreeSpace> m_room;
};

// Stops a run after a few hundred steps: a run whose work follows its claimed size, not its patch, never gets
// to its end.
class FewSteps final : public ProgressObserver {
public:
    void started(std::int64_t /*maximum*/) override {}
    bool advanced(std::int64_t /*position*/) override { return ++m_steps < 512; }

private:
    int m_steps = 0;
};

// The body, then the CRC-32s of the image as source, of the target, and of the patch's own bytes.
Bytes framed(Bytes body, std::uint32_t targetCrc) {
    return testing::withCrcs(std::move(body), testing::referenceCrc32(kImage), targetCrc);
}

Bytes head(const char* magic, std::uint64_t source, std::uint64_t target) {
    Bytes out = testing::toBytes(magic);
    testing::putNumber(out, source);
    testing::putNumber(out, target);
    if (std::string(magic) == "BPS1") {
        testing::putNumber(out, 0);
    }
    return out;
}

Bytes action(Bytes out, std::uint64_t kind, std::uint64_t length) {
    testing::putNumber(out, ((length - 1) << 2) | kind);
    return out;
}

// The CRC-32 of the image followed by zeros up to `size` bytes.
std::uint32_t imageThenZeros(std::int64_t size) {
    Crc32 crc(testing::referenceCrc32(kImage));
    crc.zeros(size - static_cast<std::int64_t>(kImage.size()));
    return crc.value();
}

// A UPS patch of no hunks: the image, then zeros up to 1 TiB. Legal, and its CRC-32s are right.
Bytes upsZeroTail() {
    return framed(head("UPS1", kImage.size(), kTebibyte), imageThenZeros(kTebibyte));
}

// A BPS patch that makes 1 TiB of zeros from one byte it carries: a TargetRead of it, then one TargetCopy of the
// rest, which repeats it. Legal, and its CRC-32s are right.
Bytes bpsTebibyte() {
    Bytes body = action(head("BPS1", kImage.size(), kTebibyte), 1, 1);
    body.push_back(0);
    body = action(body, 3, kTebibyte - 1);
    testing::putNumber(body, 0);
    Crc32 zeros;
    zeros.zeros(kTebibyte);
    return framed(body, zeros.value());
}

enum Command : unsigned { ApplyCopy = 1, ApplyInPlace = 2, Reverse = 4, Check = 8 };

struct ClaimCase {
    const char* name;
    const char* patchName;
    std::function<Bytes()> patch;
    std::optional<std::int64_t> room;  // the free space the file system gives; the true one when none
    unsigned commands;
    const char* apply;  // what each refusal says
    const char* reverse;
    const char* check;
};

void PrintTo(const ClaimCase& c, std::ostream* os) {
    *os << c.name;
}

const ClaimCase kClaims[] = {
    // 30 bytes: a header that says 2^62 bytes, no hunks, and a target CRC-32 that no such file has.
    {"UpsClaimingTwoToTheSixtySecond", "hack.ups",
     [] { return framed(head("UPS1", kImage.size(), std::uint64_t{1} << 62), 0x12345678); }, std::nullopt,
     ApplyCopy | ApplyInPlace | Reverse | Check, "target CRC-32 check failed", "makes a file with the CRC-32",
     "is damaged: it makes a file with the CRC-32"},
    // 27 GB said, 20 GB of it made by one legal TargetCopy, then a SourceCopy from before the source's start.
    {"BpsClaiming27GigabytesFailingLate", "hack.bps",
     [] {
         Bytes body = action(head("BPS1", kImage.size(), 27'000'000'000), 1, 1);
         body.push_back(7);
         body = action(body, 3, 20'000'000'000);
         testing::putNumber(body, 0);
         body = action(body, 2, 16);
         testing::putNumber(body, (5 << 1) | 1);
         return framed(body, 0x12345678);
     },
     std::nullopt, ApplyCopy | ApplyInPlace | Reverse | Check, "outside the source", "outside the source",
     "outside the source"},
    {"BpsTebibyteFromOneByte", "hack.bps", bpsTebibyte, kGibibyte, ApplyCopy | ApplyInPlace | Reverse,
     "it would take 1099511627776 bytes, and the file system there has 1073741824 bytes free",
     "the bytes set aside while it is made would take 1099511627776 bytes, and the file system there has "
     "1073741824 bytes free",
     ""},
    {"UpsZeroTailPastTheFreeSpace", "hack.ups", upsZeroTail, kGibibyte, ApplyCopy | ApplyInPlace,
     "it would take 1099511627776 bytes, and the file system there has 1073741824 bytes free", "", ""},
    {"IpsGrowingPastTheFreeSpace", "hack.ips",
     [] { return testing::IpsBuilder().record(0xFFFFF0, Bytes(16, 1)).build(); }, std::int64_t{1} << 20,
     ApplyCopy | ApplyInPlace, "it would take 16777216 bytes, and the file system there has 1048576 bytes free", "",
     ""},
};

class OutputClaim : public ::testing::TestWithParam<ClaimCase> {
protected:
    void SetUp() override {
        m_patch = m_dir / GetParam().patchName;
        m_image = m_dir / "game.bin";
        testing::writeBytes(m_patch, GetParam().patch());
        testing::writeBytes(m_image, kImage);
    }

    void expectRefused(unsigned command, const char* problem, const std::function<void(ProgressObserver&)>& run) {
        if ((GetParam().commands & command) == 0) {
            return;
        }
        SCOPED_TRACE(command);
        {
            WriteGuard guard(GetParam().room);
            FewSteps progress;
            try {
                run(progress);
                ADD_FAILURE() << "accepted";
            } catch (const EngineError& e) {
                EXPECT_NE(std::string(e.what()).find(problem), std::string::npos) << e.what();
            }
            EXPECT_EQ(WriteGuard::written(), 0);
        }
        EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"game.bin", GetParam().patchName}));
        EXPECT_EQ(testing::readBytes(m_image), kImage);
    }

    ApplyResult apply(const ApplyOptions& options, ProgressObserver& progress) const {
        const std::string name = GetParam().patchName;
        return name == "hack.ups"   ? applyUps(options, progress)
               : name == "hack.bps" ? applyBps(options, progress)
                                    : applyIps(options, progress);
    }

    testing::TempDir m_dir;
    std::filesystem::path m_patch;
    std::filesystem::path m_image;
};

TEST_P(OutputClaim, IsRefusedBeforeAnyByteIsWritten) {
    const ClaimCase& c = GetParam();
    const bool ups = std::string(c.patchName) == "hack.ups";
    expectRefused(ApplyCopy, c.apply, [&](ProgressObserver& p) { apply({m_image, m_patch, m_dir / "out.bin"}, p); });
    expectRefused(ApplyInPlace, c.apply, [&](ProgressObserver& p) { apply({m_image, m_patch, {}}, p); });
    expectRefused(Reverse, c.reverse, [&](ProgressObserver& p) {
        ReplacingFile undo(m_dir / "undo.bin");
        ups ? writeUpsUndo({m_patch, m_image, nullptr}, undo, p) : writeBpsUndo({m_patch, m_image, nullptr}, undo, p);
        undo.commit();
    });
    expectRefused(Check, c.check,
                  [&](ProgressObserver& p) { ups ? checkUps(m_patch, m_image, p) : checkBps(m_patch, m_image, p); });
}

INSTANTIATE_TEST_SUITE_P(Rows, OutputClaim, ::testing::ValuesIn(kClaims),
                         [](const auto& info) { return std::string(info.param.name); });

// The image followed by zeros to 1 TiB is a legal UPS target: its undo and its check take the patch's work.
TEST(UpsZeroTail, IsReversedAndCheckedWithoutWalkingTheZeros) {
    testing::TempDir dir;
    testing::writeBytes(dir / "hack.ups", upsZeroTail());
    testing::writeBytes(dir / "game.bin", kImage);
    FewSteps steps;
    EXPECT_EQ(checkUps(dir / "hack.ups", dir / "game.bin", steps).state, CheckResult::State::Unpatched);
    {
        ReplacingFile undo(dir / "undo.ups");
        FewSteps progress;
        const UndoResult result = writeUpsUndo({dir / "hack.ups", dir / "game.bin", nullptr}, undo, progress);
        undo.commit();
        EXPECT_EQ(result.patchedSize, kTebibyte);
        EXPECT_EQ(result.pieces, 0);
    }
    // Back from the patched file: its first 256 bytes are the image's, the rest of it goes.
    Bytes expected = head("UPS1", kTebibyte, kImage.size());
    testing::putLe32(expected, imageThenZeros(kTebibyte));
    testing::putLe32(expected, testing::referenceCrc32(kImage));
    testing::putLe32(expected, testing::referenceCrc32(expected));
    EXPECT_EQ(testing::readBytes(dir / "undo.ups"), expected);
}

// verify reads the image once; what the patches claim past it is only a size that differs.
TEST(VerifyOfAHugeClaim, EndsInTheWorkOfTheImage) {
    testing::TempDir dir;
    testing::writeBytes(dir / "game.bin", kImage);
    testing::writeBytes(dir / "big.ups", framed(head("UPS1", kImage.size(), std::uint64_t{1} << 62), 0x12345678));
    testing::writeBytes(dir / "same.bps", testing::BpsBuilder(kImage).sourceRead(kImage.size()).build());
    testing::writeBytes(dir / "tib.bps", bpsTebibyte());
    WriteGuard guard(std::nullopt);
    FewSteps steps;
    const VerifyResult ups = verifyUps(dir / "big.ups", dir / "big.ups", dir / "game.bin", steps);
    EXPECT_FALSE(ups.undoes);
    EXPECT_NE(ups.difference.find("has 4611686018427387904 bytes"), std::string::npos) << ups.difference;
    const VerifyResult bps = verifyBps(dir / "same.bps", dir / "tib.bps", dir / "game.bin", steps);
    EXPECT_FALSE(bps.undoes);
    EXPECT_NE(bps.difference.find("has 1099511627776 bytes"), std::string::npos) << bps.difference;
    EXPECT_LE(WriteGuard::written(), static_cast<std::int64_t>(kImage.size()));
}

// A PPF 3.0 record 1 TiB out grows the image to that, zeros between: on 1 GiB of free space, both applies are
// refused before a byte is written, and the image and its folder stay as they were.
TEST(PpfGrowth, PastTheFreeSpaceIsRefusedBeforeAnyByteIsWritten) {
    testing::TempDir dir;
    testing::writeBytes(dir / "game.bin", kImage);
    testing::writeBytes(dir / "fix.ppf", testing::PatchBuilder::ppf30().record(kTebibyte, Bytes(16, 9)).build());
    const std::string says = "it would take " + std::to_string(kTebibyte + 16) + " bytes";
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "to a copy");
        {
            WriteGuard guard(kGibibyte);
            FewSteps progress;
            try {
                if (inPlace) {
                    InPlaceApply(dir / "game.bin", dir / "fix.ppf").apply(progress);
                } else {
                    applyToCopy(dir / "game.bin", dir / "fix.ppf", dir / "out.bin", progress);
                }
                ADD_FAILURE() << "applied";
            } catch (const EngineError& e) {
                EXPECT_NE(std::string(e.what()).find(
                              inPlace ? "would grow it by " + std::to_string(kTebibyte + 16 - 256) : says),
                          std::string::npos)
                    << e.what();
                EXPECT_NE(std::string(e.what()).find("1073741824 bytes free"), std::string::npos) << e.what();
            }
            EXPECT_EQ(WriteGuard::written(), 0);
        }
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"fix.ppf", "game.bin"}));
        EXPECT_EQ(testing::readBytes(dir / "game.bin"), kImage);
    }
}

// The CRC-32 of zeros that are not there, held against zeros that are, from several starting CRCs.
TEST(Crc32Zeros, GiveTheCrcOfTheZeroBytes) {
    for (const std::size_t count :
         {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{4096}, (std::size_t{1} << 20) + 7}) {
        for (const Bytes& before : {Bytes{}, Bytes{0xFF}, testing::randomBytes(100, 5)}) {
            Bytes whole = before;
            whole.resize(before.size() + count, 0);
            Crc32 crc;
            crc.update(before);
            crc.zeros(static_cast<std::int64_t>(count));
            EXPECT_EQ(crc.value(), testing::referenceCrc32(whole)) << before.size() << " then " << count;
        }
    }
}

}  // namespace
}  // namespace tolvane::engine
