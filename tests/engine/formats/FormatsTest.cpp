// The format registry: every format told by its first bytes through the magics its room owns, and the PPF reader's
// refusal of the other formats' patches.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "engine/formats/Formats.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/ppf/PatchLayout.h"
#include "engine/ppfops/EntryPoints.h"
#include "support/TestFiles.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

struct SignatureRow {
    const char* name;
    std::string firstBytes;
    const char* format;  // nullptr: none
    std::string_view magic;
};

void PrintTo(const SignatureRow& row, std::ostream* os) {
    *os << row.name;
}

const SignatureRow kRows[] = {
    {"Ppf10", "PPF10\x00rest", "PPF", "PPF10"},
    {"Ppf20", "PPF20\x01", "PPF", "PPF20"},
    {"Ppf30", "PPF30", "PPF", "PPF30"},
    {"Ips", "PATCH\x00\x00\x10", "IPS", "PATCH"},
    {"Ups", "UPS1\x80", "UPS", "UPS1"},
    {"Bps", "BPS1", "BPS", "BPS1"},
    {"Vcdiff", std::string("\xD6\xC3\xC4\x00\x00", 5), "VCDIFF", std::string_view("\xD6\xC3\xC4\x00", 4)},
    {"VcdiffOfAnotherVersion", std::string("\xD6\xC3\xC4\x01", 4), nullptr, {}},
    {"CutShortOfItsMagic", "PPF2", nullptr, {}},
    {"LowerCase", "ppf20", nullptr, {}},
    {"UnknownVersion", "PPF40", nullptr, {}},
    {"Nothing", "", nullptr, {}},
};

class Signatures : public ::testing::TestWithParam<SignatureRow> {};

TEST_P(Signatures, TellTheFormatFromTheFirstBytesOfAFile) {
    const SignatureRow& row = GetParam();
    const Bytes bytes = bytesOf(row.firstBytes);
    const std::optional<MagicMatch> match = matchMagic(patchFormats(), bytes);
    ASSERT_EQ(match.has_value(), row.format != nullptr);
    if (match) {
        EXPECT_EQ(match->format->name, row.format);
        EXPECT_EQ(match->magic, row.magic);
        EXPECT_EQ(match->format, formatNamed(row.format));
    }

    testing::TempDir dir;
    testing::writeBytes(dir / "p", bytes);
    const PatchStart start = readPatchStart(File::openForReading(dir / "p"));
    EXPECT_EQ(start.match.has_value(), row.format != nullptr);
    if (start.match) {
        EXPECT_EQ(start.match->format->name, row.format);
    }
    // As many bytes as the longest magic, for messages that show what a file begins with.
    EXPECT_EQ(start.bytes, Bytes(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 5)));
}

INSTANTIATE_TEST_SUITE_P(Rows, Signatures, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Each magic belongs to one format, and each format has a name, a magic and an ending of its own.
TEST(Registry, GivesEachMagicNameAndEndingOnce) {
    std::set<std::string_view> names;
    std::set<std::string_view> magics;
    std::set<std::string_view> endings;
    for (const FormatDescriptor* format : patchFormats()) {
        EXPECT_TRUE(names.insert(format->name).second) << format->name;
        EXPECT_FALSE(format->magics.empty()) << format->name;
        EXPECT_FALSE(format->endings.empty()) << format->name;
        for (const std::string_view magic : format->magics) {
            EXPECT_TRUE(magics.insert(magic).second) << format->name;
            EXPECT_EQ(matchMagic(patchFormats(), bytesOf(magic))->format, format) << format->name;
        }
        for (const std::string_view ending : format->endings) {
            EXPECT_TRUE(endings.insert(ending).second) << format->name;
        }
    }
    EXPECT_EQ(names, (std::set<std::string_view>{"PPF", "IPS", "UPS", "BPS", "VCDIFF"}));
    // Only PPF carries undo data and has add-undo; every format's undo can carry the codes of the sectors the patch
    // changes, those that name the checksum of the patched file they take for the disc whose codes were made again.
    for (const FormatDescriptor* format : patchFormats()) {
        const bool ppf = format->name == "PPF";
        EXPECT_EQ(format->can.undoData, ppf) << format->name;
        EXPECT_EQ(format->can.addUndo, ppf) << format->name;
        EXPECT_TRUE(format->can.sectorFix) << format->name;
        EXPECT_EQ(format->can.fixedInput, format->name == "UPS" || format->name == "BPS") << format->name;
    }
}

// The other formats' patches are refused by the PPF reader as any other non-PPF file is.
// The command line runs every command through a format's entry points: a format without them could not be run.
TEST(Registry, GivesEveryFormatEntryPointsForEveryCommand) {
    for (const FormatDescriptor* format : patchFormats()) {
        ASSERT_NE(format->run, nullptr) << format->name;
        EXPECT_NE(format->run->reverse, nullptr) << format->name;
        EXPECT_NE(format->run->apply, nullptr) << format->name;
        EXPECT_NE(format->run->check, nullptr) << format->name;
        EXPECT_NE(format->run->verify, nullptr) << format->name;
        EXPECT_FALSE(format->run->undoCalled.empty()) << format->name;
        // add-undo runs the entry point of the formats that say they can, and refuses the others by that word.
        EXPECT_EQ(format->run->addUndo != nullptr, format->can.addUndo) << format->name;
        EXPECT_EQ(format->run->addUndoWrites.empty(), !format->can.addUndo) << format->name;
    }
    // A file no magic claims is read by a format of the registry, which says what it begins with.
    EXPECT_NE(std::find(patchFormats().begin(), patchFormats().end(), &unclaimedFormat()), patchFormats().end());
}

TEST(SignaturesOfOtherFormats, AreNotPpfPatchesToThePpfReader) {
    testing::TempDir dir;
    for (const FormatDescriptor* format : patchFormats()) {
        if (format->name == "PPF") {
            continue;
        }
        for (const std::string_view magic : format->magics) {
            Bytes bytes = bytesOf(magic);
            bytes.resize(2000, 0);
            testing::writeBytes(dir / "p.ppf", bytes);
            const File file = File::openForReading(dir / "p.ppf");
            try {
                readPatch(file);
                ADD_FAILURE() << "read as a PPF patch: " << magic;
            } catch (const EngineError& e) {
                EXPECT_EQ(
                    std::string(e.what()).rfind(quoted(dir / "p.ppf") + " is not a PPF patch: it begins with \"", 0), 0)
                    << e.what();
            }
        }
    }
}

TEST(SignaturesOfPpf, NameEachVersionOnce) {
    for (const VersionConstants& version : kVersions) {
        EXPECT_EQ(ppfVersionOf(bytesOf(version.magic)), version.version) << version.name;
        EXPECT_EQ(version.magic.substr(0, 3), "PPF") << version.name;
        EXPECT_EQ(matchMagic(patchFormats(), bytesOf(version.magic))->format, &ppfFormat()) << version.name;
    }
}

}  // namespace
}  // namespace tolvane::engine
