// The contract of `info`, run as the real program on the files of the patch folder.

#include "cli/CommandContract.h"

namespace tolvane::cli {
namespace {

using testing::containing;
using testing::exactly;
using testing::nothing;

// Runs `info` once per row and pins its exit code and what it writes to each output stream. A row
// holds a test name, the arguments, the exit code, then the expected standard output and standard
// error: a report exits 0 with no error text, a file that cannot be read as a patch exits 1, a
// missing argument exits 2, and both failures leave standard output empty. Fragments that span
// several lines also fix the order of neighbouring fields, and in JSON the indentation and commas.
// Text and JSON must agree: image offset 0x80A0 in one is 32928 in the other.
const testing::CliCase kInfoCases[] = {
    {"InfoHelp", {"info", "--help"}, 0, containing({"--json"}), nothing()},
    {"InfoText",
     {"info", "@/fix.ppf"},
     0,
     containing({"Records:         3 (1 without data)\nData bytes:      258\n"}),
     nothing()},
    {"InfoJson", {"info", "--json", "@/fix.ppf"}, 0, containing({"    \"records\": 3,\n"}), nothing()},
    {"InfoOfAReversePatch", {"info", "@/fix-rev.ppf"}, 0, containing({"Undo stamp:      yes"}), nothing()},
    {"InfoOfAnImage",
     {"info", "@/game.bin"},
     1,
     nothing(),
     containing({"tolvane-cli: \"@/game.bin\" is not a PPF patch"})},
    {"InfoOfNothing", {"info", "@/none.ppf"}, 1, nothing(), containing({"Cannot open \"@/none.ppf\""})},
    {"InfoWithoutPatch",
     {"info"},
     2,
     nothing(),
     containing({"usage: tolvane-cli info PATCH [--json]\n(see tolvane-cli --help)"})},
    // No size field, no check block, no trailer, and a warning about the count of 0.
    {"InfoOfAPpf10Patch",
     {"info", "@/one.ppf"},
     0,
     containing({"Signature:       PPF10\nVersion:         PPF 1.0\nEncoding byte:   0\n",
                 "Image size:      none (a PPF 1.0 patch has no size field)\nCheck block:     none\n",
                 "Warning:         1 record has a count of 0 (the first at position 65 (byte offset 64))."}),
     nothing()},
    {"InfoOfAPpf30Patch",
     {"info", "@/three.ppf"},
     0,
     containing(
         {"Image type:      1 (GI, check block from image offset 0x80A0)\nBlock check:     1 (a check block follows)\n"
          "Undo data:       1 (each record carries undo bytes)\nImage size:      none (a PPF 3.0 patch has no size "
          "field)\nCheck block:     present (a copy of image offset 0x80A0)\n",
          "Warning:         This patch carries undo data, which some emulators that apply PPF patches as they load a "
          "disc misread, corrupting the game as it runs: give them the patch it was made from, without undo "
          "data.\n"}),
     nothing()},
    {"InfoJsonOfAPpf30Patch",
     {"info", "--json", "@/three.ppf"},
     0,
     containing(
         {"    \"version\": \"3.0\",\n",
          "    \"imageSize\": null,\n    \"checkBlockBlank\": false,\n    \"checkBlockImageOffset\": 32928,\n"
          "    \"imageType\": 1,\n    \"blockCheck\": 1,\n    \"undoData\": 1,\n    \"unusedByte\": 0,\n",
          "  \"warnings\": [\n    \"This patch carries undo data, which some emulators that apply PPF patches as "
          "they load a disc misread, corrupting the game as it runs: give them the patch it was made from, "
          "without undo data.\"\n  ]\n"}),
     nothing()},
    // A patch without undo data has no such note.
    {"InfoJsonOfAPpf20Patch", {"info", "--json", "@/fix.ppf"}, 0, containing({"  \"warnings\": []\n"}), nothing()},
    {"InfoJsonOfAPpf10Patch",
     {"info", "--json", "@/one.ppf"},
     0,
     containing({"    \"trailer\": null\n  },\n  \"warnings\": [\n    \"1 record has a count of 0"}),
     nothing()},
    {"InfoOfACutPpf30Patch",
     {"info", "@/three-cut.ppf"},
     1,
     nothing(),
     containing(
         {"tolvane-cli: The patch \"@/three-cut.ppf\" is damaged: it is only 700 bytes long, shorter than the PPF 3.0 "
          "header of 1084 bytes.\n"})},
};

// Turns each row into a separate test of the CommandContract suite, under the prefix Info, which
// must differ from the prefix of any other instantiation of that suite in the same program.
// ValuesIn takes the length from the array itself, so a new row is run without a change here.
// GoogleTest needs the names that cliCaseName returns to be unique within this table and made of
// letters, digits and underscores, so a copied row needs a new name of its own.
INSTANTIATE_TEST_SUITE_P(Info, CommandContract, ::testing::ValuesIn(kInfoCases), testing::cliCaseName);

}  // namespace
}  // namespace tolvane::cli
