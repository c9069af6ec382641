#pragma once

#include <string_view>

namespace tolvane::engine {

// Some emulators apply PPF patches as they load a disc and read PPF 3.0's undo flag, but never skip the undo
// bytes that follow each record's data, so every record of a patch with undo data comes out wrong there. What the
// commands tell a user whenever a patch with undo data is written or looked at; the wording is kept together so
// that it stays the same everywhere.
inline constexpr std::string_view kUndoDataWrittenNote =
    "Some emulators that apply PPF patches as they load a disc misread undo data and corrupt the game as it runs: "
    "give them the source patch, not this one.";
inline constexpr std::string_view kUndoDataHeldNote =
    "This patch carries undo data, which some emulators that apply PPF patches as they load a disc misread, "
    "corrupting the game as it runs: give them the patch it was made from, without undo data.";
inline constexpr std::string_view kUndoDataKeptNote =
    "The reverse patch keeps the source's undo data, which some emulators that apply PPF patches as they load a "
    "disc misread, corrupting the game as it runs: do not give it to them.";

}  // namespace tolvane::engine
