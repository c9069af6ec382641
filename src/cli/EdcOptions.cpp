/*
 * Adds the EDC/ECC flags to a command's parser. Two share the name --with-edc but promise
 * different things: reverse writes back the image's own codes, while add-undo carries recomputed
 * codes with the image's own as undo bytes.
 */
#include "cli/EdcOptions.h"

#include <CLI/CLI.hpp>

namespace tolvane::cli {

// As in the two functions below, the parser keeps a reference to the bool and sets it while
// parsing, so it must live until then. Without the flag it keeps its initial value.
void addFixEdcOption(CLI::App& app, bool& fixEdc) {
    app.add_flag("--fix-edc", fixEdc,
                 "on a raw CD image (2352-byte sectors), recompute the EDC/ECC of every sector the patch writes into "
                 "whose EDC/ECC held before it; sectors whose codes were wrong already are left as found");
}

void addReverseWithEdcOption(CLI::App& app, bool& withEdc) {
    app.add_flag("--with-edc", withEdc,
                 "on a raw CD image (2352-byte sectors), also write back the image's EDC/ECC bytes of every sector the "
                 "source writes into, in records after the copied ones, so that the reverse patch gives back the "
                 "original even after the codes were recomputed (apply --fix-edc, or another tool); such a reverse "
                 "patch is no longer a record-for-record copy of the source");
}

void addUndoWithEdcOption(CLI::App& app, bool& withEdc) {
    app.add_flag("--with-edc", withEdc,
                 "on a raw CD image (2352-byte sectors), also carry the EDC/ECC bytes of every sector the source "
                 "writes into: recomputed where they held before (as apply --fix-edc does), the image's own as the "
                 "undo bytes, so that undoing gives back the original even after the codes were recomputed");
}

}  // namespace tolvane::cli
