/*
 * Adds the EDC/ECC switches to a command's options and words the outcome of a recompute. Each
 * option function ties a flag to a bool of the caller, which hands the value on after parsing.
 * Once an apply is over, noteFixedCodes turns its counts into one line on stdout.
 */
#include "cli/EdcOptions.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "cli/FormatNames.h"

namespace tolvane::cli {

void addFixEdcOption(CLI::App& app, bool& fixEdc) {
    // CLI11 keeps a reference to the bool and writes it during parsing, so the variable must
    // outlive the parse.
    app.add_flag("--fix-edc", fixEdc,
                 "on a raw CD image (2352-byte sectors), recompute the EDC/ECC of every sector the patch writes into "
                 "whose EDC/ECC held before it; sectors whose codes were wrong already are left as found");
}

void addReverseWithEdcOption(CLI::App& app, bool& withEdc) {
    // The format names in this help come from the abilities the formats declare, so the text
    // follows a change there.
    app.add_flag("--with-edc", withEdc,
                 formatNamesThat(&engine::FormatAbilities::sectorFix, "and") +
                     ": on a raw CD image (2352-byte sectors), also write back the image's EDC/ECC bytes of every "
                     "sector the source writes into, so that the reverse patch gives back the original even after the "
                     "codes were recomputed (apply --fix-edc, or another tool); a PPF reverse patch gets them in "
                     "records after the copied ones, and is then no longer a record-for-record copy of the source; " +
                     formatNamesThat(&engine::FormatAbilities::fixedInput, "and") +
                     " undo patches, which name the checksum of the one patched file they take, are then made for the "
                     "disc as apply --fix-edc leaves it");
}

void addUndoWithEdcOption(CLI::App& app, bool& withEdc) {
    app.add_flag("--with-edc", withEdc,
                 "on a raw CD image (2352-byte sectors), also carry the EDC/ECC bytes of every sector the source "
                 "writes into: recomputed where they held before (as apply --fix-edc does), the image's own as the "
                 "undo bytes, so that undoing gives back the original even after the codes were recomputed");
}

namespace {

// Only a count of 1 takes the singular: 0 gives "0 sectors".
std::string sectors(std::int64_t count) {
    return std::to_string(count) + (count == 1 ? " sector" : " sectors");
}

}  // namespace

void noteFixedCodes(bool asked, bool rawCd, std::int64_t recomputed, std::int64_t leftAsFound) {
    if (!asked) {
        return;
    }
    // Tested before the counts are used, as they say nothing for an image without raw sectors.
    if (!rawCd) {
        std::cout << "EDC/ECC: the image is not a raw CD image (2352-byte sectors with the sync pattern), so no "
                     "codes were recomputed.\n";
        return;
    }
    // With counts of 1 and 0 this reads "recomputed for 1 sector" and "0 sectors it writes into".
    std::cout << "EDC/ECC: recomputed for " << sectors(recomputed) << " whose codes the patch broke; "
              << sectors(leftAsFound) << " it writes into had codes that did not hold already, left as found.\n";
}

}  // namespace tolvane::cli
