// The contract of `tolvane-cli` itself, before any command: ``, run as the real program on the files of the patch
// folder.

#include "cli/CommandContract.h"

namespace tolvane::cli {
namespace {

using testing::containing;
using testing::exactly;
using testing::nothing;

// Runs the tool with no real command and pins what it answers: a version line on standard output
// with exit code 0, or exit code 2 with the message on standard error and nothing on standard
// output. Each row goes to the shared CommandContract test, which runs it.
const testing::CliCase kProgramCases[] = {
    {"Version", {"--version"}, 0, exactly("tolvane-cli 0.1\n"), nothing()},
    {"UnknownCommand", {"bogus", "@/fix.ppf"}, 2, nothing(), containing({"tolvane-cli: unknown command \"bogus\"\n"})},
    {"NoCommand",
     {},
     2,
     nothing(),
     containing(
         {"usage: tolvane-cli reverse SOURCE IMAGE [REVERSE] [--debug] [--strict] [--with-edc] [--lzma] [--force]\n"
          "       tolvane-cli info PATCH [--json]\n"
          "       tolvane-cli check [PATCH] IMAGE\n"
          "       tolvane-cli verify SOURCE REVERSE IMAGE\n"
          "       tolvane-cli apply IMAGE PATCH [-o OUTPUT] [--force] [--undo] [--fix-edc]\n"
          "       tolvane-cli add-undo SOURCE IMAGE [OUTPUT] [--with-edc]\n"
          "       tolvane-cli image-info IMAGE\n"
          "       tolvane-cli identify IMAGE|FOLDER... [--dat PATH]... [--edc] [--json]\n"
          "(see tolvane-cli --help)\n"})},
};

// The checks live with CommandContract; the prefix keeps these rows apart from other tables run
// through the same suite.
INSTANTIATE_TEST_SUITE_P(Program, CommandContract, ::testing::ValuesIn(kProgramCases), testing::cliCaseName);

}  // namespace
}  // namespace tolvane::cli
