// IPS, UPS and BPS patches made to hurt: cut short, numbers that overflow, hunks and copies outside the files,
// run records at the end, a missing EOF. Describing, applying and reversing each is refused with a message that
// names the patch and what is wrong, and leaves no file behind.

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

using testing::BpsBuilder;
using testing::Bytes;

// Runs two tables of rows, each through its own parameterised test. A row of kCases builds a
// malformed patch, which is written beside a 256-byte image and handed to describe, apply and undo
// in turn, and each of them must throw. A row of kChecks starts from a well-formed patch and
// spoils one thing in it or in the image, so that the apply is refused by a check and then goes
// ahead when forced. In both tests Format picks the patch's file name and the engine functions to
// call.
enum class Format { Ips, Ups, Bps };

struct HostileCase {
    const char* name;
    Format format;
    // Called by the test body with kImage. The IPS rows and the two too-short rows ignore the
    // image, since they carry no CRCs.
    std::function<Bytes(const Bytes& image)> patch;
    // Looked for as a substring of the error's message, so it holds only the words that tell this
    // fault from the others.
    const char* problem;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// HostileCase. Failures then show the row's name and not a dump of the struct's bytes.
void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

const Bytes kImage = testing::randomBytes(256, 3);

Bytes bytesOf(std::initializer_list<std::uint8_t> bytes) {
    return Bytes(bytes);
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// UPS or BPS: the body, then right CRCs for the image as source and `target` as target.
Bytes framed(Bytes body, const Bytes& target) {
    // With the CRCs right, a refusal has to come from the body and not from a CRC check. The
    // source CRC is kImage's whatever source size the body claims.
    return testing::withCrcs(std::move(body), testing::referenceCrc32(kImage), testing::referenceCrc32(target));
}

Bytes upsHead(std::uint64_t source, std::uint64_t target) {
    Bytes out = testing::toBytes("UPS1");
    testing::putNumber(out, source);
    testing::putNumber(out, target);
    return out;
}

Bytes bpsHead(std::uint64_t source, std::uint64_t target, std::uint64_t metadata = 0) {
    Bytes out = testing::toBytes("BPS1");
    testing::putNumber(out, source);
    testing::putNumber(out, target);
    testing::putNumber(out, metadata);
    return out;
}

// A BPS action is one number, with the length less one above the two bits of the kind: 0
// SourceRead, 1 TargetRead, 2 SourceCopy, 3 TargetCopy. So action(1, 100) stores 99 * 4 + 1 = 397.
// The length must be at least 1, as 0 would wrap round.
Bytes action(std::uint64_t kind, std::uint64_t length) {
    Bytes out;
    testing::putNumber(out, ((length - 1) << 2) | kind);
    return out;
}

// The sizes in the BPS heads are chosen so that a row crosses only the bound it names. A
// SourceRead of 300 with a target size of 300 passes only the 256-byte source, and one of 11 with
// a target size of 10 passes only the target.
const HostileCase kCases[] = {
    {"IpsWithoutEof", Format::Ips,
     [](const Bytes&) {
         // A whole record, the byte 7 at offset 1, so the missing EOF is all that is wrong.
         return cat(testing::toBytes("PATCH"), bytesOf({0, 0, 1, 0, 1, 7}));
     },
     "ends without EOF"},
    {"IpsEndingInsideAnOffset", Format::Ips,
     [](const Bytes&) {
         // Two of the three bytes of an offset.
         return cat(testing::toBytes("PATCH"), bytesOf({0, 0}));
     },
     "ends without EOF"},
    {"IpsRecordCutShort", Format::Ips,
     [](const Bytes&) {
         // The record claims 9 bytes of data and has 3.
         return cat(testing::toBytes("PATCH"), bytesOf({0, 0, 1, 0, 9, 1, 2, 3}));
     },
     "record cut short"},
    {"IpsRunRecordAtTheEnd", Format::Ips,
     [](const Bytes&) {
         // A length of 0 marks a run record, which goes on with a two-byte count and the value to
         // repeat. Here only the first byte of the count is left.
         return cat(testing::toBytes("PATCH"), bytesOf({0, 0, 1, 0, 0, 0}));
     },
     "run record cut short"},
    {"IpsRunOfLengthZero", Format::Ips,
     [](const Bytes&) {
         // The run record is complete and EOF follows it, so only its count of 0 is wrong. The
         // record starts at offset 5, right after the five bytes of PATCH.
         return cat(testing::toBytes("PATCH"), bytesOf({0, 0, 100, 0, 0, 0, 0, 9, 'E', 'O', 'F'}));
     },
     "run record of length 0 for the file's offset 100 (0x64); the record is at offset 5 (0x5)."},
    {"IpsJunkAfterEof", Format::Ips, [](const Bytes&) { return testing::toBytes("PATCHEOF\x01\x02"); },
     "bytes after EOF"},
    {"UpsTooShort", Format::Ups, [](const Bytes&) { return testing::toBytes("UPS1\x80\x80"); }, "too short"},
    {"UpsSizeOverflowing", Format::Ups,
     [](const Bytes& image) { return framed(cat(testing::toBytes("UPS1"), Bytes(12, 0x7F)), image); }, "overflows"},
    {"UpsHunkWithoutItsZero", Format::Ups,
     [](const Bytes& image) {
         // 0x80 is a skip of 0, then come three XOR bytes that run right up to the CRCs.
         return framed(cat(upsHead(256, 256), bytesOf({0x80, 1, 2, 3})), image);
     },
     "without its closing zero"},
    {"UpsSkipPastBothSizes", Format::Ups,
     [](const Bytes& image) {
         Bytes body = upsHead(256, 256);
         // The skip alone leaves both 256-byte files. The hunk after it is well formed, one XOR
         // byte and its closing zero.
         testing::putNumber(body, 1000);
         return framed(cat(body, bytesOf({1, 0})), image);
     },
     "past both file sizes"},
    {"UpsHunkChangingPastBothSizes", Format::Ups,
     [](const Bytes& image) {
         Bytes body = upsHead(256, 256);
         // The skip itself is in range. The XOR bytes fall on 254, 255 and 256, and the third is
         // one past the last byte of either file.
         testing::putNumber(body, 254);
         return framed(cat(body, bytesOf({1, 2, 3, 0})), image);
     },
     "past both file sizes"},
    {"BpsTooShort", Format::Bps, [](const Bytes&) { return testing::toBytes("BPS1\x80"); }, "too short"},
    {"BpsNumberOverflowing", Format::Bps,
     [](const Bytes& image) { return framed(cat(bpsHead(256, 256), Bytes(10, 0x7F)), image); }, "overflows"},
    {"BpsMetadataPastTheEnd", Format::Bps,
     [](const Bytes& image) { return framed(cat(bpsHead(256, 256, 5000), Bytes(10, 0x20)), image); },
     "bytes of metadata, past"},
    {"BpsTargetReadCutShort", Format::Bps,
     [](const Bytes& image) { return framed(cat(bpsHead(256, 256), cat(action(1, 100), Bytes(10, 1))), image); },
     "cut short"},
    {"BpsSourceReadPastTheSource", Format::Bps,
     [](const Bytes& image) { return framed(cat(bpsHead(256, 300), action(0, 300)), image); }, "past the source size"},
    {"BpsActionPastTheTargetSize", Format::Bps,
     [](const Bytes& image) { return framed(cat(bpsHead(256, 10), action(0, 11)), image); }, "past the target size"},
    {"BpsSourceCopyBeforeTheSource", Format::Bps,
     [](const Bytes& image) { return framed(cat(bpsHead(256, 4), cat(action(2, 4), bytesOf({0x83}))), image); },
     "outside the source"},
    {"BpsSourceCopyPastTheSource", Format::Bps,
     [](const Bytes& image) {
         Bytes body = cat(bpsHead(256, 10), action(2, 10));
         // The low bit of a copy offset is its sign, so 250 << 1 moves the cursor forward to 250
         // and the 10 bytes would end at 260, past 256. The 0x83 in the row before holds 3, which
         // is one back from the start.
         testing::putNumber(body, 250 << 1);
         return framed(body, image);
     },
     "outside the source"},
    {"BpsTargetCopyOfNothingYet", Format::Bps,
     [](const Bytes& image) { return framed(cat(bpsHead(256, 4), cat(action(3, 4), bytesOf({0x80}))), image); },
     "outside the target written so far"},
    {"BpsFewerBytesThanItsTargetSize", Format::Bps,
     [](const Bytes& image) { return framed(cat(bpsHead(256, 256), action(0, 100)), image); }, "makes 100 bytes"},
    {"BpsCopyOffsetCutShort", Format::Bps,
     [](const Bytes& image) { return framed(cat(bpsHead(256, 4), action(2, 4)), image); }, "cut short"},
};

// Gives the whole file name, not just the extension. It is both the name the patch is written
// under and the text the error message must contain.
const char* extensionOf(Format format) {
    return format == Format::Ips ? "hack.ips" : format == Format::Ups ? "hack.ups" : "hack.bps";
}

class DeltaHostile : public ::testing::TestWithParam<HostileCase> {
protected:
    // Only an EngineError counts as a refusal; an exception of an unrelated type leaves this
    // method and fails the test. ADD_FAILURE doesn't return, so the folder is checked even after a
    // patch was wrongly accepted.
    void expectRefused(const std::function<void()>& run) {
        try {
            run();
            ADD_FAILURE() << "accepted";
        } catch (const EngineError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(GetParam().problem), std::string::npos) << message;
            EXPECT_NE(message.find(extensionOf(GetParam().format)), std::string::npos) << message;
        }
        // The list is compared whole and in order, so a leftover output or temporary file fails
        // here. The runs of a row share the folder, so a leftover from one fails the later ones
        // too.
        EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"game.bin", extensionOf(GetParam().format)}));
    }

    testing::TempDir m_dir;
};

TEST_P(DeltaHostile, IsRefusedByEveryCommandNamingWhatIsWrong) {
    const HostileCase& c = GetParam();
    const std::filesystem::path patch = m_dir / extensionOf(c.format);
    const std::filesystem::path image = m_dir / "game.bin";
    testing::writeBytes(patch, c.patch(kImage));
    testing::writeBytes(image, kImage);
    NoProgress progress;
    // The last value is the force flag, left off so that nothing is waved through.
    const ApplyOptions apply{image, patch, m_dir / "out.bin", false};
    switch (c.format) {
        case Format::Ips:
            expectRefused([&] { describeIps(patch); });
            expectRefused([&] { applyIps(apply, progress); });
            expectRefused([&] { testing::runUndo(writeIpsUndo, patch, image, m_dir / "undo.ips"); });
            break;
        case Format::Ups:
            expectRefused([&] { describeUps(patch, progress); });
            expectRefused([&] { applyUps(apply, progress); });
            expectRefused([&] { testing::runUndo(writeUpsUndo, patch, image, m_dir / "undo.ups"); });
            break;
        case Format::Bps:
            expectRefused([&] { describeBps(patch, progress); });
            expectRefused([&] { applyBps(apply, progress); });
            expectRefused([&] { testing::runUndo(writeBpsUndo, patch, image, m_dir / "undo.bps"); });
            break;
    }
}

// The row's name becomes part of the test's name, so it may hold only letters, digits and
// underscores and must be unique in its table.
INSTANTIATE_TEST_SUITE_P(Rows, DeltaHostile, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The checks an apply makes: each one that fails writes nothing, names itself, and --force writes all the same.
struct CheckCase {
    const char* name;
    Format format;
    // Called after the patch is built from the unspoilt image and before either is written to
    // disk.
    std::function<void(Bytes& patch, Bytes& image)> spoil;
    // The name as it stands in the message, between "The" and "check failed", and in the notes of
    // a forced run.
    const char* check;
};

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

// Counts from the end, 1 being the last byte. The patch closes with three 4-byte CRCs, so 12 to 9
// are the source's, 8 to 5 the target's and 4 to 1 the patch's own.
void lie(Bytes& patch, std::size_t fromEnd) {
    patch[patch.size() - fromEnd] ^= 0x01;
}

// After a change to the stored CRCs the patch's own CRC is made anew, so that only the one lie is told.
void reframe(Bytes& patch) {
    // Drops the old patch CRC first, because the new one covers everything before it, the changed
    // target CRC included.
    patch.resize(patch.size() - 4);
    testing::putLe32(patch, testing::referenceCrc32(patch));
}

// IPS has no rows, since the format stores neither sizes nor CRCs of its files. The test takes any
// format other than Bps as UPS, so an IPS row would need more than a line here.
const CheckCase kChecks[] = {
    {"BpsSourceSize", Format::Bps, [](Bytes&, Bytes& image) { image.push_back(0); }, "source size"},
    {"BpsSourceCrc", Format::Bps, [](Bytes&, Bytes& image) { image[9] ^= 1; }, "source CRC-32"},
    {"BpsTargetCrc", Format::Bps,
     [](Bytes& patch, Bytes&) {
         // Flips a bit in the first byte of the stored target CRC. Without the reframe the patch's
         // own CRC would be wrong as well.
         lie(patch, 8);
         reframe(patch);
     },
     "target CRC-32"},
    {"BpsPatchCrc", Format::Bps, [](Bytes& patch, Bytes&) { lie(patch, 1); }, "patch CRC-32"},
    {"UpsSourceSize", Format::Ups, [](Bytes&, Bytes& image) { image.push_back(0); }, "source size"},
    {"UpsSourceCrc", Format::Ups, [](Bytes&, Bytes& image) { image[9] ^= 1; }, "source CRC-32"},
    {"UpsTargetCrc", Format::Ups,
     [](Bytes& patch, Bytes&) {
         lie(patch, 8);
         reframe(patch);
     },
     "target CRC-32"},
    {"UpsPatchCrc", Format::Ups, [](Bytes& patch, Bytes&) { lie(patch, 1); }, "patch CRC-32"},
};

class DeltaApplyCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(DeltaApplyCheck, AFailedCheckWritesNothingUnlessForced) {
    const CheckCase& c = GetParam();
    testing::TempDir dir;
    Bytes image = kImage;
    Bytes target = kImage;
    target[100] ^= 0xFF;
    // Both patches change only byte 100. The BPS actions cover 100 + 1 + 155 = 256 bytes, the
    // whole target.
    Bytes patch = c.format == Format::Bps
                      ? BpsBuilder(kImage).sourceRead(100).targetRead({target[100]}).sourceRead(155).build()
                      : testing::makeUps(kImage, target);
    c.spoil(patch, image);
    const std::filesystem::path patchPath = dir / extensionOf(c.format);
    testing::writeBytes(patchPath, patch);
    testing::writeBytes(dir / "game.bin", image);
    // The two functions share one signature, so the conditional gives a plain function pointer.
    const auto apply = c.format == Format::Bps ? applyBps : applyUps;
    NoProgress progress;

    // In place too: the image keeps its bytes.
    for (const std::filesystem::path& output : {dir / "out.bin", std::filesystem::path()}) {
        // An empty output path means in place.
        try {
            apply({dir / "game.bin", patchPath, output, false}, progress);
            ADD_FAILURE() << "no refusal";
        } catch (const ApplyRefused& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("The ") + c.check + " check failed"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"game.bin", patchPath.filename().string()}));
        // Compared with the image as spoilt, which is what was written, and not with kImage.
        EXPECT_EQ(testing::readBytes(dir / "game.bin"), image);
    }

    // Has to come after the loop, whose folder checks expect no out.bin.
    const ApplyResult forced = apply({dir / "game.bin", patchPath, dir / "out.bin", true}, progress);
    EXPECT_TRUE(std::filesystem::exists(dir / "out.bin"));
    // A wrong source fails the later checks too; the first note is the check that failed first.
    ASSERT_FALSE(forced.notes.empty());
    EXPECT_NE(forced.notes[0].find(c.check), std::string::npos) << forced.notes[0];
}

INSTANTIATE_TEST_SUITE_P(Rows, DeltaApplyCheck, ::testing::ValuesIn(kChecks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::engine
