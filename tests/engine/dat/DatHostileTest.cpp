// DATs that are broken or made to hurt: each refused with a message that names the file and the line of the fault,
// in bounded time and memory (entities are never expanded, claimed sizes are held to caps before anything is
// allocated or inflated), or, where it is only odd, read harmlessly.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/dat/Dat.h"
#include "engine/dat/DatFixtures.h"
#include "engine/io/Error.h"
#include "support/OutsideTools.h"
#include "support/TestFiles.h"

namespace tolvane::engine::dat {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// One DAT that must be refused, with what the refusal has to say. Lines count from 1, and `says`
// is a part of the message, not the whole of it.
struct Refusal {
    const char* name;
    std::string text;
    std::size_t line;  // 0: the message names no line
    const char* says;
};

// googletest finds this overload by the argument's type and prints the case's name instead of the
// raw bytes of the struct.
void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.name;
}

const std::string kXmlStart = "<?xml version=\"1.0\"?>\n<datafile>\n";
// A size and CRC in good form, so that only the attribute a case adds after them is at fault.
const std::string kRom = "size=\"2352\" crc=\"0badf00d\"";

std::string xmlRom(const std::string& attributes) {
    return kXmlStart + "<game name=\"A (USA)\">\n<rom name=\"a.bin\" " + attributes + "/>\n</game>\n</datafile>\n";
}

std::string textRom(const std::string& fields) {
    return "clrmamepro (\n\tname \"X\"\n)\n\ngame (\n\tname \"A (USA)\"\n\trom ( name \"a.bin\" " + fields + " )\n)\n";
}

// The classic: nine entities of ten each, a billion "lol"s when expanded.
std::string billionLaughs() {
    std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile [\n<!ENTITY lol \"lol\">\n";
    for (int i = 1; i <= 9; ++i) {
        text += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) {
            // The first entity refers to "&lol;" and each later one to the one before it, so lol1
            // stands for 10 copies, lol2 for 100 and lol9 for 10^9.
            text += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
        }
        text += "\">\n";
    }
    return text + "]>\n<datafile>\n<game name=\"&lol9;\"><rom name=\"&lol9;\" size=\"1\"/></game>\n</datafile>\n";
}

// 16 << 20 is 16777216, the byte count the messages in the table must give. It has to be defined
// before the table, as do the strings above, because objects in one source file are initialized in
// the order they are written.
const std::string kHuge(16 << 20, 'x');

const Refusal kRefusals[] = {
    // Logiqx XML
    {"XmlUnclosedElement", kXmlStart + "<game name=\"A\">\n<rom name=\"a\" size=\"1\">\n</game>\n</datafile>\n", 5,
     "not well-formed XML"},
    {"XmlAttributeNotQuoted", kXmlStart + "<game name=\"A\">\n<rom name=a size=\"1\"/>\n</game>\n</datafile>\n", 4,
     "not well-formed XML"},
    {"XmlCutShort", kXmlStart + "<game name=\"A\">\n<rom name=\"a\" si", 4, "not well-formed XML"},
    {"XmlRootIsNotADatafile", "<?xml version=\"1.0\"?>\n<html>\n<game name=\"A\"/>\n</html>\n", 2,
     "its root is <html>"},
    {"XmlBillionLaughs", billionLaughs(), 2, "declares entities of its own"},
    {"XmlExternalEntity",
     "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n<datafile>\n"
     "<game name=\"&x;\"/>\n</datafile>\n",
     2, "declares entities of its own"},
    {"XmlHugeGameName", kXmlStart + "<game name=\"" + kHuge + "\">\n</game>\n</datafile>\n", 3,
     "a game name of 16777216 bytes"},
    {"XmlHugeRomName",
     kXmlStart + "<game name=\"A\">\n<rom name=\"" + kHuge + "\" size=\"1\"/>\n</game>\n</datafile>\n", 4,
     "a rom name of 16777216 bytes"},
    {"XmlHugeDescription",
     kXmlStart + "<game name=\"A\">\n<description>" + kHuge + "</description>\n</game>\n</datafile>\n", 3,
     "a description of 16777216 bytes"},
    {"XmlCrcTooShort", xmlRom("size=\"1\" crc=\"badf00d\""), 4, "crc=\"badf00d\", which is not 8 hex digits"},
    {"XmlCrcNotHex", xmlRom("size=\"1\" crc=\"0badf00g\""), 4, "not 8 hex digits"},
    {"XmlMd5TooLong", xmlRom(kRom + " md5=\"0123456789abcdef0123456789abcdef0\""), 4, "not 32 hex digits"},
    {"XmlSha1NotHex", xmlRom(kRom + " sha1=\"0123456789abcdef0123456789abcdef0123456z\""), 4, "not 40 hex digits"},
    {"XmlSha256Short", xmlRom(kRom + " sha256=\"0123456789abcdef\""), 4, "not 64 hex digits"},
    {"XmlSizeNotANumber", xmlRom("size=\"12k\""), 4, "size=\"12k\", which is not a size in bytes"},
    {"XmlSizeNegative", xmlRom("size=\"-1\""), 4, "not a size in bytes"},
    {"XmlSizePast64Bits", xmlRom("size=\"99999999999999999999\""), 4, "not a size in bytes"},
    {"XmlSizeMissing", xmlRom("crc=\"0badf00d\""), 4, "has no size"},
    {"XmlStatusUnknown", xmlRom(kRom + " status=\"bad\""), 4, "status=\"bad\", which is none of"},
    {"XmlRomWithoutName", kXmlStart + "<game name=\"A\">\n<rom size=\"1\"/>\n</game>\n</datafile>\n", 4,
     "a <rom> with no name"},
    {"XmlGameWithoutName", kXmlStart + "<game>\n<rom name=\"a\" size=\"1\"/>\n</game>\n</datafile>\n", 3,
     "a <game> with no name"},
    {"XmlDuplicateGames",
     kXmlStart + "<game name=\"A (USA)\">\n<rom name=\"a\" size=\"1\"/>\n</game>\n<game name=\"B\"/>\n"
                 "<machine name=\"A (USA)\"/>\n</datafile>\n",
     7, "the game \"A (USA)\" is listed a second time (first on line 3)"},
    // clrmamepro text
    {"TextNeither", "Sony - PlayStation checksums\n", 1, "neither Logiqx XML nor clrmamepro text"},
    {"TextEmpty", "", 0, "neither Logiqx XML nor clrmamepro text"},
    {"TextStringNotClosed", "clrmamepro (\n\tname \"X\n)\n", 2, "a string that is not closed on its line"},
    {"TextBlockNotClosed", "clrmamepro ( name \"X\" )\n\ngame (\n\tname \"A\"\n\trom ( name \"a\" size 1 )\n", 3,
     "not closed before the file ends"},
    {"TextRomNotClosed", "game (\n\tname \"A\"\n\trom ( name \"a\" size 1\n", 3, "not closed before the file ends"},
    {"TextStrayClose", "clrmamepro ( name \"X\" )\n)\n", 2, "expected a block such as \"game (\", found \")\""},
    {"TextKeyWithoutValue", textRom("size"), 7, "\"size\" has no value"},
    {"TextStringWhereKeyGoes", "game (\n\t\"A\"\n)\n", 2, "expected a key such as \"name\""},
    {"TextRomNotABlock", "game (\n\tname \"A\"\n\trom \"a\"\n)\n", 3, "\"rom\" is not followed by \"(\""},
    {"TextHugeName", "game (\n\tname \"" + kHuge + "\"\n)\n", 2, "a name of 16777216 bytes"},
    {"TextCrcTooLong", textRom("size 1 crc 0badf00d0"), 7, "crc 0badf00d0 is not 8 hex digits"},
    {"TextMd5NotHex", textRom("size 1 md5 0123456789abcdef0123456789abcdeg"), 7, "not 32 hex digits"},
    {"TextSha1Short", textRom("size 1 sha1 0123"), 7, "sha1 0123 is not 40 hex digits"},
    {"TextSizePast64Bits", textRom("size 18446744073709551616"), 7, "not a size in bytes"},
    {"TextSizeMissing", textRom("crc 0badf00d"), 7, "has no size"},
    {"TextFlagsUnknown", textRom("size 1 flags broken"), 7, "flags broken is none of"},
    {"TextControlByte", std::string("game (\n\tname \"A\0B\"\n)\n", 20), 2, "a control byte"},
    {"TextGameWithoutName", "game (\n\tdescription \"A\"\n)\n", 1, "a game with no name"},
    {"TextRomWithoutName", "game (\n\tname \"A\"\n\trom ( size 1 )\n)\n", 3, "a rom with no name"},
    {"TextDuplicateGames", "game (\n\tname \"A (USA)\"\n)\ngame (\n\tname \"B\"\n)\nmachine (\n\tname \"A (USA)\"\n)\n",
     7, "the game \"A (USA)\" is listed a second time (first on line 1)"},
};

// Runs `load` and checks the EngineError it must throw. An exception of another type is not caught
// here and fails the test through googletest.
void expectRefused(const std::function<void()>& load, const fs::path& path, std::size_t line, const char* says) {
    try {
        load();
        ADD_FAILURE() << "loaded";
    } catch (const EngineError& error) {
        const std::string message = error.what();
        const std::string where =
            "\"" + path.string() + "\"" + (line > 0 ? ", line " + std::to_string(line) + ": " : std::string(": "));
        // rfind with position 0 can match only at the start, so 0 means that the message begins
        // with `where`. Printing is cut to 300 characters so that a message quoting a 16 MiB field
        // does not flood the log.
        EXPECT_EQ(message.rfind(where, 0), 0u) << message.substr(0, 300);
        EXPECT_NE(message.find(says), std::string::npos) << message.substr(0, 300);
        EXPECT_LT(message.size(), 1000u) << "a message that repeats a huge field";
        EXPECT_TRUE(error.changedNothing());
    }
}

class DatRefusalTest : public ::testing::TestWithParam<Refusal> {
protected:
    // googletest makes a new fixture for each case, so the same file name can serve them all.
    TempDir m_dir;
};

TEST_P(DatRefusalTest, IsRefusedNamingTheLine) {
    const Refusal& c = GetParam();
    const fs::path path = m_dir / "bad.dat";
    testing::writeBytes(path, testing::toBytes(c.text));
    Catalog catalog;
    // The same catalog takes both attempts, from the file and then from memory, so the second also
    // shows that a refusal leaves the catalog fit for another load.
    expectRefused([&] { catalog.load(path); }, path, c.line, c.says);
    EXPECT_TRUE(catalog.empty());
    // No file of this name is written: the bytes are handed over, and the name is there for the
    // message to give.
    expectRefused([&] { catalog.loadBytes(testing::toBytes(c.text), "held.dat"); }, "held.dat", c.line, c.says);
    EXPECT_TRUE(catalog.dats().empty());
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Dats, DatRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// What is odd but not wrong is read, and what a reader could recurse on does not take it down.
TEST(DatOddities, ReadHarmlessly) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t games;
    };
    // Both deep texts are left open here, nested by the loops below and then closed properly, so
    // they are well formed and only their depth is unusual.
    std::string deepText = "clrmamepro ( name \"X\" )\ngame (\n\tname \"A\"\n\textra ";
    std::string deepXml = kXmlStart + "<game name=\"A\">";
    // A reader that called itself for each level would need 200000 stack frames here.
    for (int i = 0; i < 200000; ++i) {
        deepText += "( k ";
        deepXml += "<x>";
    }
    for (int i = 0; i < 200000; ++i) {
        deepText += ") ";
        deepXml += "</x>";
    }
    // The rom comes after the nested part, so it is found only if the reader gets back out to the
    // game's own level.
    deepText += "\n\trom ( name \"a\" size 1 crc 0badf00d )\n)\n";
    deepXml += "<rom name=\"a\" size=\"1\" crc=\"0badf00d\"/></game>\n</datafile>\n";
    // The numbers are the games expected. In the case of unknown blocks, "resource" counts as a
    // game beside "A" while "emulator" does not, which makes 2. A DAT without games still loads,
    // as a DAT with 0 games.
    const Case cases[] = {
        {"TextBlocksNestedDeepInAnUnknownKey", deepText, 1},
        {"XmlElementsNestedDeepInAGame", deepXml, 1},
        {"XmlUndeclaredEntityLeftAsWritten", xmlRom("size=\"1\" crc=\"0badf00d\" name2=\"&nbsp;\""), 1},
        {"XmlEmptyChecksumsAreNoChecksums", xmlRom("size=\"1\" crc=\"0badf00d\" md5=\"\" sha1=\"\" sha256=\"\""), 1},
        {"TextUnknownBlocksAndKeys",
         "emulator (\n\tname \"x\"\n)\ngame (\n\tname \"A\"\n\tyear 1995\n\trom ( name \"a\" size 1 crc 0badf00d "
         "region ( x y ) )\n)\nresource (\n\tname \"bios\"\n)\n",
         2},
        {"XmlNoGames", kXmlStart + "<header><name>Empty</name></header>\n</datafile>\n", 0},
        {"TextHeaderOnly", "clrmamepro (\n\tname \"Empty\"\n)\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Catalog catalog;
        catalog.loadBytes(testing::toBytes(c.text), "odd.dat");
        EXPECT_EQ(catalog.games().size(), c.games);
        EXPECT_EQ(catalog.dats().size(), 1u);
        // Each case that has games holds exactly one rom of size 1 and CRC 0badf00d, so the lookup
        // must find one.
        if (c.games > 0) {
            EXPECT_EQ(catalog.bySizeAndCrc(1, 0x0BADF00D).size(), 1u);
        }
        for (const Game& game : catalog.games()) {
            for (const Rom& rom : game.roms) {
                // No case gives a real MD5, SHA-1 or SHA-256. The one with empty attributes must
                // therefore read as having none, not as having an empty or zero checksum.
                EXPECT_FALSE(rom.md5 || rom.sha1 || rom.sha256) << rom.name;
            }
        }
    }
}

// A DAT bigger than any published one is refused by its size, before a byte of it is read.
TEST(DatOddities, FileOverTheCapIsRefusedUnread) {
    TempDir dir;
    const fs::path path = dir / "huge.dat";
    testing::writeBytes(path, testing::toBytes("<?xml version=\"1.0\"?>\n"));
    // One byte past the cap: 512 << 20 is 536870912, and the file gets 536870913. No line is
    // expected in the message, as the size alone decides.
    fs::resize_file(path, (512ULL << 20) + 1);  // sparse: nothing is written
    Catalog catalog;
    expectRefused([&] { catalog.load(path); }, path, 0, "more than the 512 MiB a DAT is read to");
}

// Zips made by Python's zipfile, then, where the case says, their size fields rewritten as a zip bomb writes them.
struct ZipCase {
    // A zip to be made and refused. `make` is Python source that takes the place of MAKE in the
    // program below, so it must set both variables, even if `claims` is empty.
    const char* name;
    const char* make;  // the Python that fills `members` (name, bytes) and `claims` (name, claimed size)
    const char* says;
    bool namesMember;  // whether the message names the member rather than the archive
};

void PrintTo(const ZipCase& c, std::ostream* os) {
    *os << c.name;
}

// A Python bytes literal; the doubled backslashes leave \n for Python to turn into line ends. It
// comes to 24 + 55 = 79 bytes, the number the case that falls short of its claim expects, so a
// change here must be made there too.
const char* const kGoodDat =
    "b'clrmamepro ( name \"X\" )\\ngame ( name \"A\" rom ( name \"a\" size 1 crc 0badf00d ) )\\n'";

// Each case is built to meet just one limit. 0xFFFFFFF0 is 4294967280, just below the 0xFFFFFFFF
// that marks a Zip64 size. Deflate makes at most about 1032 bytes of one, so 64 MiB of zeros pack
// to some 65 KB, which cannot yield 400 MiB. Three members claiming 400 MiB each stay under 512
// MiB, and at 500 KiB of random bytes their ratio is only about 819, but together they claim 1200
// MiB, over the 1024. In the last case a good DAT precedes the broken one, and none of it may
// stay.
const ZipCase kZips[] = {
    {"MemberInflatesPastItsClaim", "members = [('bomb.dat', bytes(64 << 20))]\nclaims = {'bomb.dat': 1000}\n",
     "inflates to more than the 1000 bytes the archive says", true},
    {"MemberClaimsFourGiB", "members = [('bomb.dat', bytes(64 << 20))]\nclaims = {'bomb.dat': 0xFFFFFFF0}\n",
     "says it holds 4294967280 bytes, more than the 512 MiB", true},
    {"MemberClaimsMoreThanDeflateMakes",
     "members = [('bomb.dat', bytes(64 << 20))]\nclaims = {'bomb.dat': 400 << 20}\n", "more than deflate makes of them",
     true},
    {"MembersClaimMoreThanTheArchiveCap",
     "import random\nrandom.seed(1)\n"
     "members = [('%d.dat' % i, random.randbytes(500 << 10)) for i in range(3)]\n"
     "claims = {'%d.dat' % i: 400 << 20 for i in range(3)}\n",
     "its DATs hold more than the 1024 MiB an archive is read to", false},
    {"MemberInflatesShortOfItsClaim", "members = [('short.dat', GOOD)]\nclaims = {'short.dat': 5000}\n",
     "short.dat\": inflates to 79 bytes where the archive says 5000", true},
    {"NoDatInside", "members = [('readme.txt', b'hello'), ('sub/', b'')]\nclaims = {}\n",
     "the archive holds no DAT file", false},
    {"BrokenDatInside", "members = [('good.dat', GOOD), ('bad.xml', b'<datafile>\\n<game')]\nclaims = {}\n",
     "bad.xml\", line 2: not well-formed XML", true},
};

// Writes an ordinary archive, then overwrites the uncompressed size of each member named in
// `claims`. A zip holds that size twice, in the local header at offset 22 and in the central
// directory at 24, and both are changed so that they agree. The compressed sizes and CRCs stay
// true. GOOD is set before MAKE because the cases use it, and MAKE stands at the start of a line
// so that several lines of Python fit in its place.
const char* const kZipMaker = R"(
import sys, struct, zipfile
path = sys.argv[1]
GOOD = GOOD_DAT
MAKE
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as archive:
    for name, data in members:
        archive.writestr(name, data)
data = bytearray(open(path, 'rb').read())
for signature, name_length, name_at, size_at in ((b'PK\x03\x04', 26, 30, 22), (b'PK\x01\x02', 28, 46, 24)):
    at = data.find(signature)
    while at >= 0:
        length = struct.unpack_from('<H', data, at + name_length)[0]
        name = bytes(data[at + name_at:at + name_at + length]).decode()
        if name in claims:
            struct.pack_into('<I', data, at + size_at, claims[name])
        at = data.find(signature, at + 4)
open(path, 'wb').write(data)
)";

class DatZipRefusalTest : public ::testing::TestWithParam<ZipCase> {
protected:
    // googletest runs SetUp before the body of each case, so the tool is asked for before
    // runPython looks for it.
    void SetUp() override { TOLVANE_NEED_TOOL("python3"); }
    TempDir m_dir;
};

TEST_P(DatZipRefusalTest, IsRefusedBeforeItIsInflatedWhole) {
    const ZipCase& c = GetParam();
    std::string program = kZipMaker;
    // 8 and 4 are the lengths of the placeholders GOOD_DAT and MAKE, which are replaced where they
    // first occur.
    program.replace(program.find("GOOD_DAT"), 8, kGoodDat);
    program.replace(program.find("MAKE"), 4, c.make);
    const fs::path path = m_dir / "dats.zip";
    testing::runPython(program, {path.string()});
    Catalog catalog;
    try {
        catalog.load(path);
        // FAIL leaves the test at once, so the check for an empty catalog runs only after a
        // refusal.
        FAIL() << "loaded";
    } catch (const EngineError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        // A member is named as if the archive were a folder, "dats.zip/bomb.dat", so a slash
        // follows the archive's path; otherwise the closing quote does. This is why expectRefused,
        // which wants the quote right after the path, is not used here.
        EXPECT_EQ(message.rfind("\"" + path.string() + (c.namesMember ? "/" : "\""), 0), 0u) << message;
        EXPECT_TRUE(error.changedNothing());
    }
    EXPECT_TRUE(catalog.empty());
}

INSTANTIATE_TEST_SUITE_P(Zips, DatZipRefusalTest, ::testing::ValuesIn(kZips),
                         [](const auto& info) { return std::string(info.param.name); });

// A zip cut short, as a download that stopped is: refused as a whole, wherever the cut falls.
TEST(DatZipCut, IsRefused) {
    TOLVANE_NEED_TOOL("python3");
    TempDir dir;
    const fs::path whole = dir / "whole.zip";
    std::string program = kZipMaker;
    program.replace(program.find("GOOD_DAT"), 8, kGoodDat);
    // The 3000 random bytes hardly compress and make up most of the archive, so a cut at half its
    // length falls inside that member. The second DAT renames its game to "C", as two games called
    // "A" would not give the two that are counted below.
    program.replace(program.find("MAKE"), 4,
                    "import random\nrandom.seed(2)\nmembers = [('a.dat', GOOD), ('b.bin', random.randbytes(3000)), "
                    "('c.dat', GOOD.replace(b'\"A\"', b'\"C\"'))]\nclaims = {}\n");
    testing::runPython(program, {whole.string()});
    const testing::Bytes bytes = testing::readBytes(whole);
    Catalog catalog;
    catalog.load(whole);
    // The whole archive must load first, or the refusals of its cut copies would prove nothing
    // about the cuts.
    ASSERT_EQ(catalog.games().size(), 2u);
    // The cuts take one byte off the end record, remove that record entirely (22 bytes when the
    // archive has no comment), end in the middle member, and end just after the first local
    // header, which takes 30 bytes and the name.
    for (const std::size_t keep : {bytes.size() - 1, bytes.size() - 22, bytes.size() / 2, std::size_t{60}}) {
        SCOPED_TRACE(keep);
        const fs::path cut = dir / ("cut" + std::to_string(keep) + ".zip");
        testing::writeBytes(cut, testing::Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep)));
        Catalog fresh;
        expectRefused([&] { fresh.load(cut); }, cut, 0, "not a zip archive that can be read");
        // The same bytes from memory must be refused in the same words, with the path given as
        // their name.
        expectRefused([&] { fresh.loadBytes(testing::readBytes(cut), cut); }, cut, 0,
                      "not a zip archive that can be read");
        EXPECT_TRUE(fresh.empty());
    }
}

}  // namespace
}  // namespace tolvane::engine::dat
