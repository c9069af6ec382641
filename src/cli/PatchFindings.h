#pragma once

#include <filesystem>
#include <string>

#include "engine/patch/FormatDescriptor.h"
#include "engine/patch/Results.h"

// What check found wrong with a patch's own bytes, in words: every finding of every format is worded here.
namespace tolvane::cli {

// One sentence naming the patch, what is wrong with it and where, as reverse and apply say it when they refuse it.
std::string findingText(const engine::PatchFinding& finding, const engine::FormatDescriptor& format,
                        const std::filesystem::path& patch);

}  // namespace tolvane::cli
