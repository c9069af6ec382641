#pragma once

namespace CLI {
class App;
}

namespace tolvane::cli {

// The options for the EDC/ECC of raw CD images, worded once for the commands that take them.

// apply: the codes of the sectors the patch writes into made again where they held before it.
void addFixEdcOption(CLI::App& app, bool& fixEdc);

// reverse: the original code bytes written back after the copied records.
void addReverseWithEdcOption(CLI::App& app, bool& withEdc);

// add-undo: the code bytes carried too, made again as `apply --fix-edc` makes them, the original as undo bytes.
void addUndoWithEdcOption(CLI::App& app, bool& withEdc);

}  // namespace tolvane::cli
