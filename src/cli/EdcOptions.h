#pragma once

#include <cstdint>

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

// What apply --fix-edc did, on stdout: how many sectors' codes it made again and left as found, or that the image is
// no raw CD image. Nothing when it was not asked for.
void noteFixedCodes(bool asked, bool rawCd, std::int64_t recomputed, std::int64_t leftAsFound);

}  // namespace tolvane::cli
