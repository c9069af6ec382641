// Bash completion for tolvane-cli: commands, each command's options, and patches or images by position.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/RunProgram.h"
#include "support/TestFiles.h"

namespace tolvane::cli {
namespace {

// Runs the completion script in a real bash and compares what it offers with a table. Each case
// gives the words typed after the program's name; the test fills a folder with sample files, sets
// bash's completion variables, calls the script's function and reads COMPREPLY back one entry per
// line. The offers are sorted before comparing, so expected lists must be in byte order: capitals
// before small letters, and "--undo" before "-o".
struct CompletionCase {
    const char* name;
    std::vector<std::string> words;  // the last one is being typed
    std::vector<std::string> offered;
};

// GoogleTest finds this by the argument's type and prints the name in place of the struct's raw
// bytes.
void PrintTo(const CompletionCase& c, std::ostream* os) {
    *os << c.name;
}

// Patches of every format Tolvane reads, told by their names' endings in any case.
const std::vector<std::string> kPatches{"B.PPF", "a fix.ppf", "hack.bps", "old.Ips", "sub", "z.ups"};
const std::vector<std::string> kAnyFile{"B.PPF", "a fix.ppf", "game.bin", "hack.bps", "old.Ips", "sub", "z.ups"};

// Copies kPatches and kAnyFile while it is initialised, so both must stay defined above it.
const CompletionCase kCases[] = {
    {"CommandByPrefix", {"ch"}, {"check"}},
    {"AllCommands", {""}, {"add-undo", "apply", "check", "info", "reverse", "verify"}},
    {"ProgramOptions", {"--v"}, {"--version"}},
    {"ReverseOptions", {"reverse", "--"}, {"--debug", "--help", "--strict"}},
    {"InfoOptions", {"info", "--j"}, {"--json"}},
    {"ApplyOptions", {"apply", "-"}, {"--force", "--help", "--output", "--undo", "-o"}},
    {"PatchComesFirstForCheck", {"check", ""}, kPatches},
    {"ThenTheImage", {"check", "x.ppf", ""}, kAnyFile},
    {"ImageComesFirstForApply", {"apply", ""}, kAnyFile},
    {"ThenThePatch", {"apply", "game.bin", ""}, kPatches},
    {"OptionsDoNotCountAsArguments", {"apply", "--force", "game.bin", ""}, kPatches},
    {"OutputIsAnyFile", {"apply", "game.bin", "-o", ""}, kAnyFile},
    {"VerifyTakesTwoPatchesThenTheImage", {"verify", "x.ppf", ""}, kPatches},
    {"VerifysImage", {"verify", "x.ppf", "y.ppf", ""}, kAnyFile},
    {"NothingAfterTheLastArgument", {"verify", "x.ppf", "y.ppf", "game.bin", ""}, {}},
    {"ReverseNamesTheReversePatchThird", {"reverse", "x.ppf", "game.bin", ""}, kPatches},
    {"AddUndoTakesAPatchFirst", {"add-undo", ""}, kPatches},
    {"AddUndosImage", {"add-undo", "x.ppf", ""}, kAnyFile},
    {"AddUndoNamesTheNewPatchThird", {"add-undo", "x.ppf", "game.bin", ""}, kPatches},
};

class Completion : public ::testing::TestWithParam<CompletionCase> {};

TEST_P(Completion, Offers) {
    testing::TempDir dir;
    for (const char* name : {"a fix.ppf", "B.PPF", "game.bin", "hack.bps", "old.Ips", "z.ups"}) {
        testing::writeBytes(dir / name, {});
    }
    std::filesystem::create_directory(dir / "sub");

    // The relative path is resolved against the working directory, so the test must be started in
    // the folder that holds share.
    const std::string script = std::filesystem::absolute("share/bash-completion/tolvane-cli").string();
    // Loads the completion, then completes the words given after the first three arguments.
    const std::string complete =
        "source \"$1\" && cd \"$2\" && COMP_CWORD=$3 && shift 3 && COMP_WORDS=(\"$@\") && _tolvane_cli && "
        "printf '%s\\n' \"${COMPREPLY[@]}\"";
    // After -c and its command, "bash" becomes $0 and the next three $1 to $3. Word 0 is the
    // program's name, so the number of words is also the index of the last one: {"check", ""}
    // gives 2, the empty word being typed.
    std::vector<std::string> arguments{
        "-c", complete, "bash", script, dir.path().string(), std::to_string(GetParam().words.size()), "tolvane-cli"};
    arguments.insert(arguments.end(), GetParam().words.begin(), GetParam().words.end());
    const auto result = testing::runProgram("/bin/bash", arguments);
    ASSERT_EQ(result.exitCode, 0) << result.err;

    std::vector<std::string> offered;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        // With no offers, printf still prints one empty line; skipping it lets such a case match
        // an empty list.
        if (!line.empty()) {
            offered.push_back(line);
        }
    }
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, GetParam().offered);
}

INSTANTIATE_TEST_SUITE_P(Cases, Completion, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::cli
