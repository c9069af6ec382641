#pragma once

// Damaged patches of every format, each cut or spoiled at one place of a real patch of its format, with what check
// finds in it and the words the command line gives that finding.

#include <filesystem>
#include <string>
#include <vector>

#include "engine/patch/Results.h"
#include "support/TestFiles.h"

namespace tolvane::testing {

struct DamagedPatch {
    std::string name;
    std::string file;  // its name in the folder, ending as its format's patches do
    std::string format;
    Bytes bytes;
    engine::PatchFinding finding;
    std::string words;  // check's line on standard error, "@" standing for the folder
};

// The image every patch is held against: its damage, not the image, decides the verdict.
Bytes damagedPatchesImage();

// The rows, VCDIFF's made by xdelta3 in `work` (call TOLVANE_NEED_TOOL("xdelta3") first: without it there are none
// of VCDIFF).
std::vector<DamagedPatch> damagedPatches(const std::filesystem::path& work);

}  // namespace tolvane::testing
