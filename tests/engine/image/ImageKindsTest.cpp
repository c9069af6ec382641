// Telling a CUE sheet and a CHD apart from a disc image by their bytes, and the one refusal every command makes of
// an image it would misread.

#include <gtest/gtest.h>

#include "engine/image/Images.h"
#include "engine/io/CueSheet.h"
#include "engine/io/Error.h"
#include "support/TestFiles.h"

namespace tolvane::engine {
namespace {

using testing::Bytes;

// One row feeds both halves of the test below: the bytes are parsed in memory, then written to a
// file and read back. An empty optional and an empty list would mean different things, as only the
// former says that parsing must give nothing.
struct SheetCase {
    const char* name;
    Bytes bytes;
    std::optional<std::vector<std::string>> files;  // nothing: not a sheet
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SheetCase. Without it a failing case would be printed as a dump of the struct's raw bytes.
void PrintTo(const SheetCase& c, std::ostream* os) {
    *os << c.name;
}

// The tail follows the text with nothing between them, so text that ends in a line end leaves the
// binary bytes to start a line of their own.
Bytes withBinaryTail(std::string_view text) {
    Bytes bytes = testing::toBytes(text);
    const Bytes tail = testing::randomBytes(2352, 5);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

// Defined above kSheets on purpose: objects of one source file are initialised in order, and the
// table copies this list while it is being built.
const std::vector<std::string> kTwoTracks{"Game (Track 1).bin", "Game (Track 2).bin"};

// Two literals are written with care. The byte order mark is a literal apart from FILE, as a hex
// escape takes in every hex digit after it and "\xBFFILE" would read the F as part of the number.
// The text with a NUL gives its length, 20 bytes of the FILE line, the NUL and 15 of the TRACK
// line, making 36; without it the view would end at the NUL and leave a plain FILE line.
const SheetCase kSheets[] = {
    {"TracksInFilesOfTheirOwn",
     testing::toBytes("FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                      "FILE \"Game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n"
                      "    INDEX 01 00:02:00\n"),
     kTwoTracks},
    {"ByteOrderMarkAndCrlf",
     testing::toBytes("\xEF\xBB\xBF"
                      "FILE \"Game (Track 1).bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
                      "FILE \"Game (Track 2).bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:00:00\r\n"),
     kTwoTracks},
    {"CarriageReturnsAlone", testing::toBytes("FILE \"a.bin\" BINARY\r  TRACK 01 MODE1/2352\r    INDEX 01 00:00:00\r"),
     std::vector<std::string>{"a.bin"}},
    {"RemarksCdTextAndBlankLines",
     testing::toBytes("REM GENRE Game\nREM DATE 1998\nREM COMMENT \"ripped\"\nCATALOG 0000000000000\n"
                      "PERFORMER \"Someone\"\nTITLE \"A Game\"\n\n\t\nCDTEXTFILE \"game.cdt\"\n"
                      "FILE \"game.bin\" BINARY\n\tTRACK 01 MODE1/2352\n\t\tFLAGS DCP\n\t\tISRC ABCDE1234567\n"
                      "\t\tSONGWRITER \"x\"\n\t\tPREGAP 00:02:00\n\t\tINDEX 01 00:00:00\n\t\tPOSTGAP 00:02:00\n"),
     std::vector<std::string>{"game.bin"}},
    {"LowerCaseAndNoFinalLineEnd",
     testing::toBytes("file \"game.bin\" binary\n  track 01 mode2/2352\n  index 01 00:00:00"),
     std::vector<std::string>{"game.bin"}},
    {"NamesUnquotedWithBlanks",
     testing::toBytes("FILE Game Track 1.bin BINARY\nTRACK 01 MODE2/2352\n"
                      "FILE plain.bin BINARY\nTRACK 02 AUDIO\nFILE alone.bin\n"),
     std::vector<std::string>{"Game Track 1.bin", "plain.bin", "alone.bin"}},
    {"NameWithLatin1Bytes", testing::toBytes("FILE \"Caf\xE9.bin\" BINARY\nTRACK 01 MODE1/2352\n"),
     std::vector<std::string>{"Caf\xE9.bin"}},
    // A BIN may begin with the very text of a sheet; its sectors after that are not text.
    {"BinBeginningWithASheetsText", withBinaryTail("FILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2352\n"), std::nullopt},
    {"TextWithALineOfNoKeyword", testing::toBytes("FILE list of the disc\nTRACK 01 is the game\nthen the music\n"),
     std::nullopt},
    {"KeywordRunOnIntoAWord", testing::toBytes("FILES \"game.bin\" BINARY\nTRACK 01 MODE1/2352\n"), std::nullopt},
    {"NoFileLine", testing::toBytes("REM only remarks\nTITLE \"x\"\nTRACK 01 AUDIO\n"), std::nullopt},
    {"NulInTheText", testing::toBytes(std::string_view("FILE \"a.bin\" BINARY\n\0TRACK 01 AUDIO\n", 36)), std::nullopt},
    {"Empty", Bytes{}, std::nullopt},
    {"ByteOrderMarkAlone", testing::toBytes("\xEF\xBB\xBF"), std::nullopt},
};

class CueSheetSniff : public ::testing::TestWithParam<SheetCase> {};

TEST_P(CueSheetSniff, ToldByItsTextAlone) {
    const SheetCase& c = GetParam();
    const std::optional<CueSheet> parsed = CueSheet::parse(c.bytes);
    // An ASSERT, as the comparison below dereferences c.files: past this line a parsed sheet means
    // that the row has a list.
    ASSERT_EQ(parsed.has_value(), c.files.has_value());
    if (parsed) {
        // Names are compared in order and byte for byte. An unquoted name keeps its blanks and
        // loses only the type after it: "FILE Game Track 1.bin BINARY" gives "Game Track 1.bin",
        // while "FILE alone.bin", with no type, gives the whole "alone.bin".
        EXPECT_EQ(parsed->files, *c.files);
    }
    // Read from a file, whatever it is called, the same.
    testing::TempDir dir;
    testing::writeBytes(dir / "image.bin", c.bytes);
    // The row without bytes comes here as a file of length zero, which must give nothing rather
    // than an error.
    const std::optional<CueSheet> read = CueSheet::read(File::openForReading(dir / "image.bin"));
    ASSERT_EQ(read.has_value(), c.files.has_value());
    if (read) {
        EXPECT_EQ(read->files, *c.files);
    }
}

// The row's name becomes the end of the test's name, so it has to be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, CueSheetSniff, ::testing::ValuesIn(kSheets),
                         [](const auto& info) { return std::string(info.param.name); });

// A file longer than any sheet is an image, even one whose bytes are all a sheet's lines.
TEST(CueSheetSniffSize, AFileLongerThanAnySheetIsAnImage) {
    std::string text = "FILE \"game.bin\" BINARY\n";
    // The loop ends only once the text is past the limit. A REM line is 52 bytes, so the text ends
    // 1 to 52 bytes over kMaxBytes.
    while (text.size() <= static_cast<std::size_t>(CueSheet::kMaxBytes)) {
        text += "REM padding padding padding padding padding padding\n";
    }
    testing::TempDir dir;
    testing::writeBytes(dir / "big.cue", testing::toBytes(text));
    // The same bytes parse as a sheet in memory, so the refusal on the next line can come from the
    // file's length alone.
    EXPECT_TRUE(CueSheet::parse(testing::toBytes(text)).has_value());
    EXPECT_FALSE(CueSheet::read(File::openForReading(dir / "big.cue")).has_value());
}

// The kind of a file is told by its bytes, whatever its name; the kind of an output by its name, an extension no
// kind asks for giving the disc's own bytes and a name without one the input's kind.
TEST(ImageKindTable, TellsAFileByItsBytesAndAnOutputByItsName) {
    testing::TempDir dir;
    // Only the signature is filled in and the rest is zeros, so the kind has to be told without a
    // valid header or any hunk to decode.
    Bytes chd = testing::toBytes("MComprHD");
    chd.resize(124 + 4096, 0);
    testing::writeBytes(dir / "game.bin", chd);
    testing::writeBytes(dir / "game.chd", testing::randomBytes(4096, 3));
    // Six of the signature's eight bytes: a file that ends inside the signature is a plain one,
    // not an error.
    testing::writeBytes(dir / "short.chd", testing::toBytes("MCompr"));
    const image::ImageKind& packed = image::kindOf(File::openForReading(dir / "game.bin"));
    EXPECT_EQ(packed.name, "CHD");
    EXPECT_TRUE(image::isPlainFile(image::kindOf(File::openForReading(dir / "game.chd"))));
    EXPECT_TRUE(image::isPlainFile(image::kindOf(File::openForReading(dir / "short.chd"))));
    EXPECT_TRUE(image::isPlainFile(image::plainFile()));
    EXPECT_EQ(image::imageKinds().size(), 4U);
    // Kinds are compared by address here and in the rows below, so the lookups must return the
    // table's own entries and not copies.
    EXPECT_EQ(&image::imageKinds().back(), &image::plainFile());

    const image::ImageKind& plain = image::plainFile();
    struct Row {
        const char* output;
        const image::ImageKind* input;
        const image::ImageKind* expected;
    };
    // Where the extension decides, most rows take an input of the other kind, so that echoing the
    // input would fail: "out.bin" from a CHD must be plain. "a.chd/out" and ".chd" have no
    // extension, the dot being in the folder's name or leading the file's, and keep the plain
    // input's kind.
    for (const Row& row :
         {Row{"out.chd", &plain, &packed}, Row{"dir/OUT.CHD", &packed, &packed}, Row{"out.bin", &packed, &plain},
          Row{"out.iso", &packed, &plain}, Row{"out", &packed, &packed}, Row{"out", &plain, &plain},
          Row{"a.chd/out", &plain, &plain}, Row{".chd", &plain, &plain}}) {
        EXPECT_EQ(&image::kindForOutput(row.output, *row.input), row.expected) << row.output;
    }
}

// Gives the refusal's text, or an empty string if the image passes. Only an EngineError counts as
// a refusal; an exception of another type leaves this function and fails the test.
std::string refusalOf(const std::filesystem::path& image, const image::ImageUse& use) {
    try {
        image::refuseMisreadImage(image, use);
    } catch (const EngineError& e) {
        EXPECT_TRUE(e.changedNothing());
        return e.what();
    }
    return {};
}

class MisreadImage : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    // Writes a sheet without the track files it names, which a test adds itself if it needs them.
    // Track numbers are a 0 and one digit, so `tracks` must stay at nine or below: a tenth would
    // be numbered 00.
    void sheet(const std::string& name, std::size_t tracks) {
        std::string text;
        for (std::size_t i = 1; i <= tracks; ++i) {
            text += "FILE \"Game (Track " + std::to_string(i) + ").bin\" BINARY\n  TRACK 0" + std::to_string(i % 10) +
                    " AUDIO\n    INDEX 01 00:00:00\n";
        }
        testing::writeBytes(m_dir / name, testing::toBytes(text));
    }

    // GoogleTest builds a new fixture for each test, so a track file written in one cannot satisfy
    // a sheet in another.
    testing::TempDir m_dir;
};

TEST_F(MisreadImage, ACueSheetIsReadAsItsDiscByEveryFormatRefusedOnlyForTheLineThatCannotBeRead) {
    sheet("one.cue", 1);
    sheet("three.txt", 3);
    sheet("nine.cue", 9);
    // The text is the same for one, three or nine tracks, as the first missing file ends the
    // check. The track is looked for in the sheet's own folder.
    const auto missing = [&](const std::string& name) {
        return "\"" + path(name) + "\", line 1 (FILE \"Game (Track 1).bin\" BINARY): the track file \"" +
               path("Game (Track 1).bin") + "\" is not there.";
    };
    const image::ImageUse uses[] = {{"IPS", false}, {"BPS", false}, {"VCDIFF", false}, {}, {"PPF", true}};
    for (const image::ImageUse use : uses) {
        SCOPED_TRACE(std::string(use.format));
        EXPECT_EQ(refusalOf(path("one.cue"), use), missing("one.cue"));
        EXPECT_EQ(refusalOf(path("three.txt"), use), missing("three.txt"));
        EXPECT_EQ(refusalOf(path("nine.cue"), use), missing("nine.cue"));
    }
    // With its only track in place, the untouched one.cue passes. The other two sheets still lack
    // their second track and are not tried again.
    testing::writeBytes(m_dir / "Game (Track 1).bin", Bytes(2352 * 3, 0));
    for (const image::ImageUse use : uses) {
        EXPECT_EQ(refusalOf(path("one.cue"), use), "");
    }
}

TEST_F(MisreadImage, ACHDPassesForEveryFormatWhateverItsName) {
    // Every format reads the disc it holds; one named like a BIN or a sheet is told by its bytes.
    Bytes chd = testing::toBytes("MComprHD");
    // Zeros after the signature are enough here, so passing does not depend on the disc inside
    // being readable.
    chd.resize(124 + 4096, 0);
    for (const char* name : {"game.chd", "game.bin", "game.cue"}) {
        testing::writeBytes(m_dir / name, chd);
        for (const image::ImageUse use : {image::ImageUse{"PPF", true}, image::ImageUse{},
                                          image::ImageUse{"UPS", false}, image::ImageUse{"IPS", false}}) {
            EXPECT_EQ(refusalOf(path(name), use), "") << name << " " << use.format;
        }
    }
}

TEST_F(MisreadImage, ImagesAndFilesThatCannotBeOpenedPass) {
    testing::writeBytes(m_dir / "game.bin", testing::randomBytes(4096, 2));
    // The first line starts as a sheet's does, but "keep" is no keyword, so the file counts as an
    // image and passes.
    testing::writeBytes(m_dir / "readme.txt", testing::toBytes("FILE \"game.bin\" is the disc\nkeep it safe\n"));
    for (const image::ImageUse use : {image::ImageUse{"PPF", true}, image::ImageUse{"BPS", false}}) {
        EXPECT_EQ(refusalOf(path("game.bin"), use), "");
        EXPECT_EQ(refusalOf(path("readme.txt"), use), "");
        // A missing file and, below, a folder give no refusal from this check, which speaks only
        // of images it could open.
        EXPECT_EQ(refusalOf(path("missing.bin"), use), "");
        EXPECT_EQ(refusalOf(m_dir.path(), use), "");
    }
}

}  // namespace
}  // namespace tolvane::engine
