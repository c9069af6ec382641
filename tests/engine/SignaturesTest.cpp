// The one signature table: every kind told by its first bytes, the kinds Tolvane cannot read yet among them,
// and the PPF reader's refusal of those unchanged.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/patch/Signatures.h"
#include "engine/ppf/PatchLayout.h"
#include "support/TestFiles.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;

// An unset kind means the first bytes must match no signature, as with "PPF2", which stops one
// byte short of a magic.
struct SignatureRow {
    const char* name;
    std::string firstBytes;
    std::optional<PatchKind> kind;
};

// GoogleTest calls this by argument lookup, so a failing row shows its name and not its raw bytes.
void PrintTo(const SignatureRow& row, std::ostream* os) {
    *os << row.name;
}

// The VCDIFF rows give their length, since a string built from a bare literal ends at its first
// zero byte and would lose the two that follow the magic.
const SignatureRow kRows[] = {
    {"Ppf10", "PPF10\x00rest", PatchKind::Ppf10},
    {"Ppf20", "PPF20\x01", PatchKind::Ppf20},
    {"Ppf30", "PPF30", PatchKind::Ppf30},
    {"Ips", "PATCH\x00\x00\x10", PatchKind::Ips},
    {"Ups", "UPS1\x80", PatchKind::Ups},
    {"Bps", "BPS1", PatchKind::Bps},
    {"Vcdiff", std::string("\xD6\xC3\xC4\x00\x00", 5), PatchKind::Vcdiff},
    {"VcdiffOfAnotherVersion", std::string("\xD6\xC3\xC4\x01", 4), std::nullopt},
    {"CutShortOfItsMagic", "PPF2", std::nullopt},
    {"LowerCase", "ppf20", std::nullopt},
    {"UnknownVersion", "PPF40", std::nullopt},
    {"Nothing", "", std::nullopt},
};

class Signatures : public ::testing::TestWithParam<SignatureRow> {};

// Each row goes through both ways in: the bytes in memory, and the same bytes read back from a
// file. Both must name the same kind.
TEST_P(Signatures, TellTheKindFromTheFirstBytesOfAFile) {
    const SignatureRow& row = GetParam();
    const Bytes bytes(row.firstBytes.begin(), row.firstBytes.end());
    EXPECT_EQ(patchKindOf(bytes), row.kind);

    testing::TempDir dir;
    testing::writeBytes(dir / "p", bytes);
    const PatchStart start = readPatchStart(File::openForReading(dir / "p"));
    EXPECT_EQ(start.kind, row.kind);
    // At most five bytes are kept: "PPF20" and a sixth byte give five, "PPF2" gives four, and the
    // empty file none. The min keeps the end iterator inside a short row.
    EXPECT_EQ(start.bytes, Bytes(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 5)));
}

INSTANTIATE_TEST_SUITE_P(Rows, Signatures, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The kinds with a room of their own still to come are refused by the PPF reader as any other non-PPF file is.
TEST(SignaturesOfOtherKinds, AreNotPpfPatchesToThePpfReader) {
    testing::TempDir dir;
    for (const Signature& signature : kSignatures) {
        // A kind with a PPF version is one that readPatch takes, so only the others are tried
        // here.
        if (ppfVersionOf(signature.kind)) {
            continue;
        }
        Bytes bytes(signature.magic.begin(), signature.magic.end());
        // Zeros fill the file up to 2000 bytes, so that it is more than a bare magic when the
        // reader looks at how it begins.
        bytes.resize(2000, 0);
        testing::writeBytes(dir / "p.ppf", bytes);
        // Opened outside the try, so that a failure to open is not taken for the refusal under
        // test.
        const File file = File::openForReading(dir / "p.ppf");
        try {
            readPatch(file);
            ADD_FAILURE() << "read as a PPF patch: " << signature.magic;
        } catch (const EngineError& e) {
            // Searching backwards from position 0 can match only at the very start, so 0 means
            // that the message begins with this text.
            EXPECT_EQ(std::string(e.what()).rfind(quoted(dir / "p.ppf") + " is not a PPF patch: it begins with \"", 0),
                      0)
                << e.what();
        }
    }
}

// Ties the two tables together: the kind of each row in kVersions must lead back to that row's
// version, and its magic must start with "PPF".
TEST(SignaturesOfPpf, NameEachVersionOnce) {
    for (const VersionConstants& version : kVersions) {
        EXPECT_EQ(ppfVersionOf(version.kind), version.version) << version.name;
        EXPECT_EQ(magicOf(version.kind).substr(0, 3), "PPF") << version.name;
    }
}

}  // namespace
}  // namespace tolvane::engine
