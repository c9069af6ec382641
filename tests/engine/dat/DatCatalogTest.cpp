// Loading DAT files as users get them (Logiqx XML, clrmamepro text, a zip of them, a folder of them) and looking
// their files up by size and checksum. The checksums in the DATs are Python's, of files the tests write.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "engine/dat/Dat.h"
#include "engine/dat/DatFixtures.h"
#include "engine/io/Error.h"
#include "support/OutsideTools.h"
#include "support/RunProgram.h"
#include "support/TestFiles.h"

namespace tolvane::engine::dat {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::DatGame;
using testing::DatRom;
using testing::TempDir;

// An absent digest becomes an empty Bytes, so expectGames can compare a checksum the DAT left out
// with Bytes{} and a listed one with its decoded hex, all in one kind of assertion.
template <std::size_t N>
Bytes bytesOf(const std::optional<std::array<std::uint8_t, N>>& digest) {
    return digest ? Bytes(digest->begin(), digest->end()) : Bytes{};
}

// Makes an archive with Debian's zip, from the files in `folder` named, kept under those names.
void zipFiles(const fs::path& archive, const fs::path& folder, const std::vector<std::string>& names) {
    // With -r a folder among the names is packed with all it holds, which is how
    // ZipLoadsEachMemberThatIsADat gets Sega/Saturn.xml in by naming only "Sega".
    std::vector<std::string> arguments{"-q", "-r", archive.string()};
    arguments.insert(arguments.end(), names.begin(), names.end());
    // zip stores names as they are given, relative to the working directory, so the program has to
    // run inside the folder. The archive path is resolved after that change too, so callers pass a
    // full path.
    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    const testing::ProgramResult result = testing::runProgram(testing::findOnPath("zip"), arguments);
    // The working directory belongs to the whole process. It is put back before the assertion,
    // because a failed ASSERT_EQ returns at once and would leave later tests in the wrong folder.
    fs::current_path(previous);
    // A failed ASSERT here leaves only this function; the test that called it is marked failed but
    // runs on.
    ASSERT_EQ(result.exitCode, 0) << result.err;
}

// The games of a PlayStation DAT: a disc and its revision that shares the audio tracks, a game whose dump is known
// bad, a game with a track nobody dumped, and a name with the characters XML escapes.
class DatGames {
public:
    // In each list writeDisc returns, the tracks start at index 1, so game[2] is "Game (USA)
    // (Track 2).bin". The tests rely on the order of the games as well: 0 and 1 share audio, and 3
    // holds the undumped track.
    explicit DatGames(const fs::path& folder) {
        std::vector<DatRom> game = testing::writeDisc(folder, "Game (USA)", 3, 1);
        // The same track count and seed as the first disc give the same track bytes. Changing
        // either would break the shared lookups in LooksFilesUpBySizeAndChecksum.
        std::vector<DatRom> revision = testing::writeDisc(folder, "Game (USA) (Rev 1)", 3, 1);
        const std::vector<DatRom> otherTrack = testing::writeDisc(folder, "Other", 1, 50);
        for (std::size_t i = 1; i < game.size(); ++i) {
            game[i].status = "verified";
        }
        // This flag makes the DAT list a SHA-256 for the track. It is what lets
        // LoadsEveryGameWithTheChecksumsItLists expect anySha256() to be true, while expectGames
        // requires the digest to be absent wherever the flag is off.
        game[1].sha256 = true;
        // The revision's data track differs; its audio tracks are the same bytes.
        revision[1].hashes = otherTrack[1].hashes;
        std::vector<DatRom> bad = testing::writeDisc(folder, "Bad (Japan)", 1, 70);
        bad[1].status = "baddump";
        std::vector<DatRom> undumped = testing::writeDisc(folder, "Tom & Jerry's Chase (Europe) (Fr,De)", 2, 90);
        undumped[2].status = "nodump";
        // Each entry is name, description, files. The last two descriptions differ from their
        // names, so a reader that mixed up the two fields would be caught. \xC3\xA9 is é in UTF-8.
        m_games = {{"Game (USA)", "Game (USA)", game},
                   {"Game (USA) (Rev 1)", "Game (USA) (Rev 1)", revision},
                   {"Bad (Japan)", "Bad (Japan) - Caf\xC3\xA9", bad},
                   {"Tom & Jerry's Chase (Europe) (Fr,De)", "Tom & Jerry <Chase>", undumped}};
    }

    const std::vector<DatGame>& games() const { return m_games; }

private:
    std::vector<DatGame> m_games;
};

// Every field of every game as the DAT writer was given it, each checksum against Python's.
void expectGames(const Catalog& catalog, const std::vector<DatGame>& games, std::size_t dat) {
    // The counts are asserted before anything is indexed, since a shorter catalog would otherwise
    // be read past its end.
    ASSERT_EQ(catalog.games().size(), games.size());
    for (std::size_t g = 0; g < games.size(); ++g) {
        const Game& game = catalog.games()[g];
        SCOPED_TRACE(games[g].name);
        EXPECT_EQ(game.name, games[g].name);
        EXPECT_EQ(game.description, games[g].description);
        // A game's dat is an index into catalog.dats(), so 0 means the first DAT loaded.
        EXPECT_EQ(game.dat, dat);
        ASSERT_EQ(game.roms.size(), games[g].roms.size());
        for (std::size_t r = 0; r < game.roms.size(); ++r) {
            const Rom& rom = game.roms[r];
            const DatRom& expected = games[g].roms[r];
            SCOPED_TRACE(expected.name);
            EXPECT_EQ(rom.name, expected.name);
            EXPECT_EQ(rom.size, expected.hashes.size);
            // Any status text other than these three, an empty one included, is expected to be
            // read as Listed.
            const DumpStatus status = expected.status == "verified"  ? DumpStatus::Verified
                                      : expected.status == "baddump" ? DumpStatus::BadDump
                                      : expected.status == "nodump"  ? DumpStatus::NoDump
                                                                     : DumpStatus::Listed;
            EXPECT_EQ(rom.status, status);
            // The fixture still holds hashes for an undumped track, because its file was really
            // written, but the DAT must not give them. The size is compared above all the same;
            // only the checksums are skipped.
            if (expected.status == "nodump") {
                EXPECT_FALSE(rom.crc32 || rom.md5 || rom.sha1 || rom.sha256);
                continue;
            }
            // The expected value is wrapped in an optional, so a CRC missing from the catalog
            // fails the comparison instead of being dereferenced.
            EXPECT_EQ(rom.crc32, std::optional<std::uint32_t>(expected.hashes.crc32));
            EXPECT_EQ(bytesOf(rom.md5), testing::bytesOfHex(expected.hashes.md5));
            EXPECT_EQ(bytesOf(rom.sha1), testing::bytesOfHex(expected.hashes.sha1));
            EXPECT_EQ(bytesOf(rom.sha256), expected.sha256 ? testing::bytesOfHex(expected.hashes.sha256) : Bytes{});
        }
    }
}

// Turns the hex digest into the key type bySha1 takes. The text must decode to at most 20 bytes,
// as std::copy does not check the room in the array.
std::array<std::uint8_t, 20> sha1Of(const testing::OutsideHashes& hashes) {
    const Bytes bytes = testing::bytesOfHex(hashes.sha1);
    std::array<std::uint8_t, 20> sha1{};
    std::copy(bytes.begin(), bytes.end(), sha1.begin());
    return sha1;
}

// Flattens lookup results into pairs of game name and file name, keeping their order, so one
// EXPECT_EQ checks which files were found and in what sequence.
std::vector<std::pair<std::string, std::string>> namesOf(const std::vector<RomRef>& refs) {
    std::vector<std::pair<std::string, std::string>> names;
    names.reserve(refs.size());
    for (const RomRef& ref : refs) {
        names.emplace_back(ref.game->name, ref.rom->name);
    }
    return names;
}

// A form a DAT reaches the user in: writes the games' DAT into the folder and gives the path to load, and what the
// catalog's dats() names it.
struct DatForm {
    // Used as the suffix of the test's name, so it must be unique among the forms and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    // A plain function pointer, so the lambdas in kForms can capture nothing and get all they need
    // through the two parameters. In the returned pair, first is the path to load and second the
    // path expected in dats().
    std::pair<fs::path, fs::path> (*write)(const fs::path& folder, const std::vector<DatGame>& games);
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it the
// struct would be shown as raw bytes.
void PrintTo(const DatForm& form, std::ostream* os) {
    *os << form.name;
}

// Written into the header of every form and expected back as the DAT's name, even where the file
// is called psx.dat or carries a date.
const char* const kHeader = "Sony - PlayStation";

const DatForm kForms[] = {
    {"LogiqxDat",
     [](const fs::path& folder, const std::vector<DatGame>& games) {
         testing::writeBytes(folder / "Sony - PlayStation.dat", testing::toBytes(testing::logiqxDat(kHeader, games)));
         return std::pair{folder / "Sony - PlayStation.dat", folder / "Sony - PlayStation.dat"};
     }},
    {"LogiqxXmlWithCrlf",
     [](const fs::path& folder, const std::vector<DatGame>& games) {
         std::string text;
         // Every line feed becomes a carriage return and line feed, the line ends of a file saved
         // on Windows.
         for (const char c : testing::logiqxDat(kHeader, games)) {
             text += c == '\n' ? std::string("\r\n") : std::string(1, c);
         }
         // The three bytes in front are the UTF-8 byte order mark, which comes before the XML
         // declaration and must not stop the file from being recognised.
         testing::writeBytes(folder / "psx.xml", testing::toBytes("\xEF\xBB\xBF" + text));
         return std::pair{folder / "psx.xml", folder / "psx.xml"};
     }},
    {"ClrmameproText",
     [](const fs::path& folder, const std::vector<DatGame>& games) {
         testing::writeBytes(folder / "psx.dat", testing::toBytes(testing::clrmameproDat(kHeader, games)));
         return std::pair{folder / "psx.dat", folder / "psx.dat"};
     }},
    {"LogiqxInZip",
     [](const fs::path& folder, const std::vector<DatGame>& games) {
         testing::writeBytes(folder / "Sony - PlayStation (20270101).dat",
                             testing::toBytes(testing::logiqxDat(kHeader, games)));
         // The loose DAT stays in the folder beside the archive, but the test loads only the
         // archive's path, so the games are not counted twice.
         zipFiles(folder / "Sony - PlayStation.zip", folder, {"Sony - PlayStation (20270101).dat"});
         // A DAT inside a zip is named as if the archive were a folder: the archive's path, then
         // the member's name.
         return std::pair{folder / "Sony - PlayStation.zip",
                          folder / "Sony - PlayStation.zip" / "Sony - PlayStation (20270101).dat"};
     }},
};

// Each form runs each test with a fixture of its own, so the files of one run never meet those of
// another.
class DatFormTest : public ::testing::TestWithParam<DatForm> {
protected:
    void SetUp() override {
        // Both tools are required for every form, though only LogiqxInZip runs zip. The check sits
        // in SetUp so that it comes before a test body writes anything.
        TOLVANE_NEED_TOOL("python3");
        TOLVANE_NEED_TOOL("zip");
    }
    TempDir m_dir;
};

TEST_P(DatFormTest, LoadsEveryGameWithTheChecksumsItLists) {
    const DatGames games(m_dir.path());
    // The disc files are written first, since the DAT text is made from their hashes. Here `path`
    // goes to load() and `named` is what dats() must report.
    const auto [path, named] = GetParam().write(m_dir.path(), games.games());
    Catalog catalog;
    EXPECT_TRUE(catalog.empty());
    catalog.load(path);
    EXPECT_FALSE(catalog.empty());
    ASSERT_EQ(catalog.dats().size(), 1u);
    EXPECT_EQ(catalog.dats()[0].path, named);
    EXPECT_EQ(catalog.dats()[0].name, kHeader);
    expectGames(catalog, games.games(), 0);
    EXPECT_TRUE(catalog.anySha256());
}

TEST_P(DatFormTest, LooksFilesUpBySizeAndChecksum) {
    const DatGames games(m_dir.path());
    Catalog catalog;
    catalog.load(GetParam().write(m_dir.path(), games.games()).first);
    const std::vector<DatRom>& game = games.games()[0].roms;
    const std::vector<DatRom>& revision = games.games()[1].roms;

    // An audio track both revisions share is both games' file, in the DAT's order.
    const testing::OutsideHashes& audio = game[2].hashes;
    // Both lookups must list the first game before its revision, the order in which the DAT gives
    // them.
    const std::vector<std::pair<std::string, std::string>> shared{
        {"Game (USA)", "Game (USA) (Track 2).bin"}, {"Game (USA) (Rev 1)", "Game (USA) (Rev 1) (Track 2).bin"}};
    EXPECT_EQ(namesOf(catalog.bySizeAndCrc(audio.size, audio.crc32)), shared);
    EXPECT_EQ(namesOf(catalog.bySha1(sha1Of(audio))), shared);

    // The data tracks differ: each is its own game's.
    const testing::OutsideHashes& data = revision[1].hashes;
    const std::vector<std::pair<std::string, std::string>> revisionData{
        {"Game (USA) (Rev 1)", "Game (USA) (Rev 1) (Track 1).bin"}};
    EXPECT_EQ(namesOf(catalog.bySizeAndCrc(data.size, data.crc32)), revisionData);
    EXPECT_EQ(namesOf(catalog.bySha1(sha1Of(data))), revisionData);
    // Another CRC of that size, or that CRC at another size, is no file of the DAT.
    EXPECT_TRUE(catalog.bySizeAndCrc(data.size, data.crc32 ^ 1).empty());
    EXPECT_TRUE(catalog.bySizeAndCrc(data.size + 2352, data.crc32).empty());
    EXPECT_TRUE(catalog.bySha1({}).empty());

    // By size alone: every file of that size in the DAT's order, the undumped track among them though it has no
    // checksum.
    const DatRom& undumped = games.games()[3].roms[2];
    // The expected list is worked out from the fixture in DAT order, so it stays right if the
    // sizes writeDisc produces change.
    std::vector<std::pair<std::string, std::string>> sameSize;
    for (const DatGame& g : games.games()) {
        for (const DatRom& rom : g.roms) {
            if (rom.hashes.size == undumped.hashes.size) {
                sameSize.emplace_back(g.name, rom.name);
            }
        }
    }
    // Guards the test itself: unless another file shares the undumped track's size, the next check
    // would say nothing about order or about several matches.
    ASSERT_GE(sameSize.size(), 2u);
    EXPECT_EQ(namesOf(catalog.bySize(undumped.hashes.size)), sameSize);
    // The CRC is the real one of the undumped file, known to the fixture but not listed in the
    // DAT. Finding the track by size must not make it findable by a checksum.
    EXPECT_TRUE(catalog.bySizeAndCrc(undumped.hashes.size, undumped.hashes.crc32).empty());
}

// The last argument names each instance after its form, giving for example
// Forms/DatFormTest.LooksFilesUpBySizeAndChecksum/LogiqxInZip instead of a number.
INSTANTIATE_TEST_SUITE_P(Forms, DatFormTest, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

// Names as the XML of published DATs writes them, each read back as the text it stands for.
TEST(LogiqxNames, EntitiesAndCharacterReferencesAreDecoded) {
    struct Case {
        const char* written;
        const char* read;
    };
    // Results are compared as UTF-8 bytes. Decimal 233 and hex E9 are the same character, é, which
    // takes two bytes, C3 A9; U+30B2 takes three, E3 82 B2. The last case has the raw bytes
    // already and must pass through unchanged.
    const Case cases[] = {
        {"Tom &amp; Jerry", "Tom & Jerry"},
        {"&lt;Beta&gt; &quot;Demo&quot; &apos;98", "<Beta> \"Demo\" '98"},
        {"Pok&#233;mon", "Pok\xC3\xA9mon"},
        {"Pok&#xE9;mon &#x30B2;&#x30FC;&#x30E0;", "Pok\xC3\xA9mon \xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0"},
        {"Pok\xC3\xA9mon", "Pok\xC3\xA9mon"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        // The text is placed in an attribute, in element content and in a second attribute with
        // ".bin" after it, because a parser may decode attributes and content along separate
        // paths.
        const std::string text = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<datafile><game name=\"") +
                                 c.written + "\"><description>" + c.written + "</description><rom name=\"" + c.written +
                                 ".bin\" size=\"1\" crc=\"00000000\"/></game></datafile>\n";
        Catalog catalog;
        catalog.loadBytes(testing::toBytes(text), "names.dat");
        // A failed ASSERT ends the whole test, so the cases after it are not tried; the EXPECTs
        // below let the loop go on.
        ASSERT_EQ(catalog.games().size(), 1u);
        EXPECT_EQ(catalog.games()[0].name, c.read);
        EXPECT_EQ(catalog.games()[0].description, c.read);
        EXPECT_EQ(catalog.games()[0].roms.at(0).name, std::string(c.read) + ".bin");
    }
}

// MAME's form: <mame> of <machine>s, with <disk>s and other elements beside the roms.
TEST(LogiqxNames, MachinesAreGames) {
    const std::string text =
        "<?xml version=\"1.0\"?>\n<mame build=\"0.250\">\n"
        "<machine name=\"puzzle\"><description>Puzzle</description><year>1990</year>\n"
        "<rom name=\"p1.bin\" size=\"65536\" crc=\"0badf00d\" sha1=\"0123456789abcdef0123456789abcdef01234567\"/>\n"
        "<disk name=\"puzzle\" sha1=\"fedcba9876543210fedcba9876543210fedcba98\"/>\n"
        "<rom name=\"p2.bin\" size=\"65536\" status=\"nodump\"/></machine>\n</mame>\n";
    Catalog catalog;
    catalog.loadBytes(testing::toBytes(text), "mame.xml");
    ASSERT_EQ(catalog.games().size(), 1u);
    const Game& game = catalog.games()[0];
    EXPECT_EQ(game.name, "puzzle");
    // Two, not three: the <disk> has a name and a SHA-1 like a file, but it must not be counted
    // among the roms.
    ASSERT_EQ(game.roms.size(), 2u);
    EXPECT_EQ(game.roms[0].crc32, std::optional<std::uint32_t>(0x0BADF00D));
    EXPECT_EQ(game.roms[1].status, DumpStatus::NoDump);
    EXPECT_FALSE(catalog.anySha256());
    // p2.bin has the same size but no CRC, so only p1.bin may answer.
    EXPECT_EQ(namesOf(catalog.bySizeAndCrc(65536, 0x0BADF00D)),
              (std::vector<std::pair<std::string, std::string>>{{"puzzle", "p1.bin"}}));
}

class DatFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        TOLVANE_NEED_TOOL("python3");
        TOLVANE_NEED_TOOL("zip");
    }

    // A one-game DAT in either form, its game named `game`.
    std::vector<DatGame> writeDat(const fs::path& path, const std::string& game, bool xml, std::uint32_t seed) {
        // The disc's files go into m_dir itself wherever `path` points, so a folder of DATs under
        // test does not fill up with them. The game is returned so that a test can look up its
        // track, roms[1].
        std::vector<DatGame> games{{game, game, testing::writeDisc(m_dir.path(), game, 1, seed)}};
        testing::writeBytes(path, testing::toBytes(xml ? testing::logiqxDat(game + " DAT", games)
                                                       : testing::clrmameproDat(game + " DAT", games)));
        return games;
    }

    std::vector<std::string> datPaths(const Catalog& catalog) const {
        std::vector<std::string> paths;
        for (const DatSource& dat : catalog.dats()) {
            // lexically_relative works on the text of the path alone. That matters for a name such
            // as dats.zip/NEC.DAT, which does not exist on disk.
            paths.push_back(dat.path.lexically_relative(m_dir.path()).string());
        }
        return paths;
    }

    // Adds each game's DAT index to its name, as in "C (Europe) @1", so one comparison covers the
    // games, their order and the DAT each came from.
    std::vector<std::string> gameNames(const Catalog& catalog) const {
        std::vector<std::string> names;
        for (const Game& game : catalog.games()) {
            names.push_back(game.name + " @" + std::to_string(game.dat));
        }
        return names;
    }

    TempDir m_dir;
};

TEST_F(DatFilesTest, ZipLoadsEachMemberThatIsADat) {
    fs::create_directories(m_dir / "pack" / "Sega");
    writeDat(m_dir / "pack" / "Sony.dat", "A (USA)", true, 1);
    // The extension is in capitals and the content is the clrmamepro form; both must be accepted
    // beside the XML members.
    writeDat(m_dir / "pack" / "NEC.DAT", "B (Japan)", false, 2);
    writeDat(m_dir / "pack" / "Sega" / "Saturn.xml", "C (Europe)", true, 3);
    // Neither this nor the picture below may become a DAT or make the load fail. The stray bracket
    // would be an unclosed block if the text were parsed as clrmamepro.
    testing::writeBytes(m_dir / "pack" / "readme.txt", testing::toBytes("Not a DAT (\n"));
    testing::writeBytes(m_dir / "pack" / "cover.png", testing::randomBytes(4000, 5));
    zipFiles(m_dir / "dats.zip", m_dir / "pack", {"NEC.DAT", "Sega", "Sony.dat", "cover.png", "readme.txt"});

    Catalog catalog;
    catalog.load(m_dir / "dats.zip");
    EXPECT_EQ(datPaths(catalog),
              (std::vector<std::string>{"dats.zip/NEC.DAT", "dats.zip/Sega/Saturn.xml", "dats.zip/Sony.dat"}));
    EXPECT_EQ(gameNames(catalog), (std::vector<std::string>{"B (Japan) @0", "C (Europe) @1", "A (USA) @2"}));
    EXPECT_EQ(catalog.dats()[1].name, "C (Europe) DAT");
    // The same zip held in memory reads the same.
    Catalog fromBytes;
    // The second argument stands in for the file's location: members are named beneath it, which
    // is why the paths match those of the zip read from disk.
    fromBytes.loadBytes(testing::readBytes(m_dir / "dats.zip"), m_dir / "dats.zip");
    EXPECT_EQ(datPaths(fromBytes), datPaths(catalog));
    EXPECT_EQ(gameNames(fromBytes), gameNames(catalog));
}

TEST_F(DatFilesTest, FolderLoadsItsDatsAndZipsInNameOrderAndEachFileOnce) {
    const fs::path dats = m_dir / "dats";
    fs::create_directories(dats / "older");
    // b.xml is written before a.dat, so the expected order cannot come from the order of creation.
    const std::vector<DatGame> b = writeDat(dats / "b.xml", "B (Japan)", true, 2);
    writeDat(dats / "a.dat", "A (USA)", false, 1);
    // Kept outside the dats folder, so its game can be reached only through c.zip.
    writeDat(m_dir / "inner.dat", "C (Europe)", true, 3);
    zipFiles(dats / "c.zip", m_dir.path(), {"inner.dat"});
    writeDat(dats / "older" / "d.dat", "D (Korea)", true, 4);
    // The text looks like a clrmamepro game, yet the expected lists leave it out: a .txt file in a
    // folder is not loaded.
    testing::writeBytes(dats / "notes.txt", testing::toBytes("game ( name \"E\" )\n"));

    Catalog catalog;
    catalog.load(dats);
    // older/d.dat is absent, since loading a folder does not go down into its subfolders. It comes
    // in below, when that folder is loaded by itself.
    EXPECT_EQ(datPaths(catalog), (std::vector<std::string>{"dats/a.dat", "dats/b.xml", "dats/c.zip/inner.dat"}));
    EXPECT_EQ(gameNames(catalog), (std::vector<std::string>{"A (USA) @0", "B (Japan) @1", "C (Europe) @2"}));

    // Loaded again, by itself or with its folder, a file adds nothing; a file not loaded yet is added.
    catalog.load(dats / "b.xml");
    // The extra "." spells the same file in another way, and it must still be known as already
    // loaded.
    catalog.load(m_dir / "dats" / "." / "a.dat");
    catalog.load(dats);
    EXPECT_EQ(catalog.games().size(), 3u);
    catalog.load(dats / "older");
    EXPECT_EQ(gameNames(catalog).back(), "D (Korea) @3");
    const testing::OutsideHashes& track = b[0].roms[1].hashes;
    // One match shows that the repeated loads did not add the track to the lookups a second time
    // either.
    EXPECT_EQ(catalog.bySizeAndCrc(track.size, track.crc32).size(), 1u);
}

TEST_F(DatFilesTest, RefusedLoadLeavesTheCatalogAsItWas) {
    const fs::path dats = m_dir / "dats";
    fs::create_directories(dats);
    const std::vector<DatGame> a = writeDat(m_dir / "a.dat", "A (USA)", true, 1);
    writeDat(dats / "b.dat", "B (Japan)", true, 2);
    testing::writeBytes(dats / "c.dat", testing::toBytes("clrmamepro (\n\tname \"C\"\n)\ngame (\n\tname \"C\"\n"));
    Catalog catalog;
    catalog.load(m_dir / "a.dat");
    try {
        // b.dat is sound and comes before c.dat in name order, so this checks that a good DAT is
        // not kept when a later one in the same load fails.
        catalog.load(dats);
        FAIL() << "a folder with a broken DAT was loaded";
    } catch (const EngineError& error) {
        EXPECT_NE(std::string(error.what()).find("c.dat\", line 4:"), std::string::npos) << error.what();
        EXPECT_TRUE(error.changedNothing());
    }
    EXPECT_EQ(gameNames(catalog), std::vector<std::string>{"A (USA) @0"});
    ASSERT_EQ(catalog.dats().size(), 1u);
    // The lookups are checked as well as the lists, because a refused load must leave both as they
    // were.
    const testing::OutsideHashes& track = a[0].roms[1].hashes;
    EXPECT_EQ(namesOf(catalog.bySizeAndCrc(track.size, track.crc32)),
              (std::vector<std::pair<std::string, std::string>>{{"A (USA)", "A (USA).bin"}}));
    // Once the broken one is mended, the folder loads; b.dat was not half-loaded before.
    writeDat(dats / "c.dat", "C (Europe)", false, 3);
    catalog.load(dats);
    // B gets index 1, right after A, so the refused load used up no DAT number.
    EXPECT_EQ(gameNames(catalog), (std::vector<std::string>{"A (USA) @0", "B (Japan) @1", "C (Europe) @2"}));
}

TEST_F(DatFilesTest, WhatIsNotThereIsRefusedAndAnEmptyFolderLoadsNothing) {
    Catalog catalog;
    EXPECT_THROW(catalog.load(m_dir / "missing.dat"), EngineError);
    fs::create_directories(m_dir / "empty");
    // An empty folder is not an error, unlike the missing path above, and the queries below must
    // work on a catalog that has never held anything.
    catalog.load(m_dir / "empty");
    EXPECT_TRUE(catalog.empty());
    EXPECT_TRUE(catalog.dats().empty());
    EXPECT_TRUE(catalog.bySize(0).empty());
    EXPECT_FALSE(catalog.anySha256());
}

// The folder a run reads DATs from when it names none.
TEST(DefaultDatFolder, FollowsXdgDataHomeThenHome) {
    struct Case {
        const char* name;
        // No value means the variable is unset, while "" means it is set but empty; the two are
        // separate cases with the same expected result.
        std::optional<std::string> xdgDataHome;
        std::string expected;
    };
    const Case cases[] = {
        {"XdgDataHome", "/srv/data", "/srv/data/tolvane/dats"},
        {"XdgDataHomeUnset", std::nullopt, "/home/user/.local/share/tolvane/dats"},
        {"XdgDataHomeEmpty", "", "/home/user/.local/share/tolvane/dats"},
        {"XdgDataHomeRelativeIsIgnored", "data", "/home/user/.local/share/tolvane/dats"},
    };
    const char* savedHome = std::getenv("HOME");
    const char* savedData = std::getenv("XDG_DATA_HOME");
    // The values are copied before the first setenv, which may invalidate the pointers getenv
    // returned. The optional keeps an unset variable apart from an empty one.
    const std::optional<std::string> home = savedHome ? std::optional<std::string>(savedHome) : std::nullopt;
    const std::optional<std::string> data = savedData ? std::optional<std::string>(savedData) : std::nullopt;
    ::setenv("HOME", "/home/user", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This asks whether there is a value, not whether it is empty, so the "" case really sets
        // the variable to an empty string.
        if (c.xdgDataHome) {
            ::setenv("XDG_DATA_HOME", c.xdgDataHome->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
        // An EXPECT, not an ASSERT, so that a failure still reaches the lines that restore the
        // environment.
        EXPECT_EQ(defaultDatFolder(), fs::path(c.expected));
    }
    // The environment is shared by the whole process, so each variable gets its old value back, or
    // is removed if it was not set before.
    home ? ::setenv("HOME", home->c_str(), 1) : ::unsetenv("HOME");
    data ? ::setenv("XDG_DATA_HOME", data->c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace tolvane::engine::dat
