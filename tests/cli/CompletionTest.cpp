// Bash completion for tolvane-cli: commands, each command's options, and patches or images by position.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/RunProgram.h"
#include "support/TestFiles.h"

namespace tolvane::cli {
namespace {

struct CompletionCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::vector<std::string> words;  // the last one is being typed
    // Compared with a sorted list, so it must be in byte order: capitals before small letters, and
    // "--undo" before "-o". Empty means that nothing may be offered.
    std::vector<std::string> offered;
};

// Google Test finds this by argument type and prints a failing case by its name instead of dumping
// its bytes.
void PrintTo(const CompletionCase& c, std::ostream* os) {
    *os << c.name;
}

// The folder's files: patches of every format Tolvane reads, told by their names' endings in any case (VCDIFF under
// the three endings xdelta3 patches go by), an image, and names that only look close to a patch's.
const std::vector<std::string> kFiles{"B.PPF",    "a fix.ppf", "d.Vcdiff",     "e.xdelta",  "f.XDELTA3", "game.bin",
                                      "hack.bps", "old.Ips",   "x.vcdiff.txt", "y.xdelta4", "z.ups"};
// The folder "sub" is expected wherever files are, even where only patches fit, so that a user can
// go on into it.
const std::vector<std::string> kPatches{"B.PPF",    "a fix.ppf", "d.Vcdiff", "e.xdelta", "f.XDELTA3",
                                        "hack.bps", "old.Ips",   "sub",      "z.ups"};
const std::vector<std::string> kPpfOnly{"B.PPF", "a fix.ppf", "sub"};
const std::vector<std::string> kAnyFile{"B.PPF",    "a fix.ppf", "d.Vcdiff", "e.xdelta",     "f.XDELTA3", "game.bin",
                                        "hack.bps", "old.Ips",   "sub",      "x.vcdiff.txt", "y.xdelta4", "z.ups"};

// The words follow the program's name, and an empty last word means nothing is typed yet. Patches
// such as x.ppf are not in the folder: what is offered depends on the position, not on the earlier
// files existing. The file lists are copied in here at start-up, so they must stay defined above
// this table.
const CompletionCase kCases[] = {
    {"CommandByPrefix", {"ch"}, {"check"}},
    {"AllCommands", {""}, {"add-undo", "apply", "check", "identify", "image-info", "info", "reverse", "verify"}},
    {"ProgramOptions", {"--v"}, {"--version"}},
    {"ReverseOptions",
     {"reverse", "--"},
     {"--dat", "--debug", "--force", "--help", "--lzma", "--strict", "--track", "--with-edc"}},
    {"AddUndoOptions", {"add-undo", "--"}, {"--help", "--track", "--with-edc"}},
    {"CheckOptions", {"check", "--"}, {"--dat", "--help", "--track"}},
    {"VerifyOptions", {"verify", "--t"}, {"--track"}},
    {"InfoOptions", {"info", "--j"}, {"--json"}},
    {"ApplyOptions",
     {"apply", "-"},
     {"--dat", "--fix-edc", "--force", "--help", "--output", "--track", "--undo", "-o"}},
    {"PatchOrImageComesFirstForCheck", {"check", ""}, kAnyFile},
    {"ThenTheImage", {"check", "x.ppf", ""}, kAnyFile},
    {"ImageComesFirstForApply", {"apply", ""}, kAnyFile},
    {"ThenThePatch", {"apply", "game.bin", ""}, kPatches},
    {"OptionsDoNotCountAsArguments", {"apply", "--force", "game.bin", ""}, kPatches},
    {"OutputIsAnyFile", {"apply", "game.bin", "-o", ""}, kAnyFile},
    // --track's value is a number, not a file, and no positional argument.
    {"TrackTakesANumber", {"reverse", "x.ppf", "--track", ""}, {}},
    {"TrackValueIsNoArgument", {"reverse", "--track", "1", "x.ppf", ""}, kAnyFile},
    {"TrackValueIsNoArgumentOfApply", {"apply", "game.bin", "--track", "2", ""}, kPatches},
    {"TrackValueIsNoArgumentOfVerify", {"verify", "--track", "3", "x.ppf", "y.ppf", ""}, kAnyFile},
    {"VerifyTakesTwoPatchesThenTheImage", {"verify", "x.ppf", ""}, kPatches},
    {"VerifysImage", {"verify", "x.ppf", "y.ppf", ""}, kAnyFile},
    {"NothingAfterTheLastArgument", {"verify", "x.ppf", "y.ppf", "game.bin", ""}, {}},
    {"ReverseNamesTheReversePatchThird", {"reverse", "x.ppf", "game.bin", ""}, kPatches},
    {"ReversesDatIsAnyFile", {"reverse", "x.ppf", "game.bin", "--dat", ""}, kAnyFile},
    {"ReversesDatIsNoArgument", {"reverse", "--dat", "discs.dat", "x.ppf", "game.bin", ""}, kPatches},
    // add-undo reads and writes PPF alone.
    {"AddUndoTakesAPpfPatchFirst", {"add-undo", ""}, kPpfOnly},
    {"AddUndosImage", {"add-undo", "x.ppf", ""}, kAnyFile},
    {"AddUndoNamesTheNewPatchThird", {"add-undo", "x.ppf", "game.bin", ""}, kPpfOnly},
    {"ImageInfoTakesAnyFile", {"image-info", ""}, kAnyFile},
    {"ImageInfoTakesOneFile", {"image-info", "game.bin", ""}, {}},
    {"IdentifyOptions", {"identify", "--"}, {"--dat", "--edc", "--help", "--json"}},
    {"IdentifyTakesImagesAndFolders", {"identify", "game.bin", "--edc", ""}, kAnyFile},
    {"IdentifysDatIsAnyFile", {"identify", "game.bin", "--dat", ""}, kAnyFile},
};

class Completion : public ::testing::TestWithParam<CompletionCase> {};

TEST_P(Completion, Offers) {
    testing::TempDir dir;
    for (const std::string& name : kFiles) {
        // The files are empty, so only their names can tell a patch from any other file.
        testing::writeBytes(dir / name, {});
    }
    std::filesystem::create_directory(dir / "sub");

    // Resolved against the test's working directory, which must therefore be the one that holds
    // share/.
    const std::string script = std::filesystem::absolute("share/bash-completion/tolvane-cli").string();
    // Loads the completion, then completes the words given after the first three arguments.
    const std::string complete =
        "source \"$1\" && cd \"$2\" && COMP_CWORD=$3 && shift 3 && COMP_WORDS=(\"$@\") && _tolvane_cli && "
        "printf '%s\\n' \"${COMPREPLY[@]}\"";
    // After -c and its script, "bash" becomes $0, and the next three become $1 to $3, which shift
    // 3 drops. The program's name is then COMP_WORDS[0], so the number of words is the index of
    // the last one: for apply, game.bin and "" it is 3.
    std::vector<std::string> arguments{
        "-c", complete, "bash", script, dir.path().string(), std::to_string(GetParam().words.size()), "tolvane-cli"};
    // Each word is an argument of its own, so an empty one reaches COMP_WORDS instead of
    // vanishing.
    arguments.insert(arguments.end(), GetParam().words.begin(), GetParam().words.end());
    const auto result = testing::runProgram("/bin/bash", arguments);
    // The steps are joined by &&, so a script that fails to load ends in a nonzero status. Without
    // this stop, its empty output would pass the cases that expect no offers.
    ASSERT_EQ(result.exitCode, 0) << result.err;

    std::vector<std::string> offered;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        // With an empty COMPREPLY, printf still prints one newline, which must not count as an
        // offer. Splitting by lines alone keeps "a fix.ppf" whole.
        if (!line.empty()) {
            offered.push_back(line);
        }
    }
    // The order of the offers is not tested, but a name offered twice stays twice and fails the
    // comparison.
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, GetParam().offered);
}

INSTANTIATE_TEST_SUITE_P(Cases, Completion, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::cli
