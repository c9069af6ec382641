#pragma once

#include <span>
#include <string_view>

#include "engine/patch/FormatDescriptor.h"

namespace tolvane::engine {

class File;

// Every patch format Tolvane reads, one descriptor per format room, in the order help texts name them.
std::span<const FormatDescriptor* const> patchFormats();

// The patch's first bytes and the format among patchFormats() whose magic they begin with.
PatchStart readPatchStart(const File& patch);

// The format a file that no magic claims is read as: PPF, whose reader says what such a file begins with.
const FormatDescriptor& unclaimedFormat();

// The format of that name, nullptr for none.
const FormatDescriptor* formatNamed(std::string_view name);

}  // namespace tolvane::engine
