/*
 * Settles which file a patch runs against when IMAGE may be a CUE sheet. The patch's claim about
 * its source, or the --track option, goes to engine::layoutFor; if that picks a track, the track's
 * file takes the place of both the path and the open image, and otherwise both stay as they were,
 * with a warning where there is something to tell.
 */
#include "cli/TrackLayout.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "cli/Command.h"
#include "cli/FormatCli.h"
#include "engine/image/Images.h"
#include "engine/io/Error.h"
#include "engine/patch/Layout.h"

namespace tolvane::cli {

// A number outside 1 to 99 fails the parse. Without the option `track` stays empty, which
// patchedLayout reads as leave to ask the patch.
void addTrackOption(CLI::App& app, std::optional<unsigned>& track) {
    app.add_option("--track", track,
                   "IMAGE is a CUE sheet: read the file of track N alone, as the patch was made for it, where the "
                   "patch does not tell (a patch that tells is run on the file it was made for)")
        ->check(CLI::Range(1, 99));
}

std::string patchedLayout(const std::string& image, std::optional<engine::File>& imageFile,
                          const std::optional<engine::File>& patch, const engine::FormatDescriptor& format,
                          std::optional<unsigned> track) {
    if (!imageFile) {
        return image;
    }
    engine::SourceClaim claim;
    // An explicit --track wins, so the patch is not asked; a format without a `source` function
    // leaves the claim empty.
    if (!track && patch && format.source != nullptr) {
        try {
            claim = format.source(*patch);
        } catch (const engine::EngineError&) {
            return image;
        }
    }
    const engine::LayoutFit fit = engine::layoutFor(image, *imageFile, claim, track);
    if (!fit.track) {
        if (!fit.note.empty()) {
            warn({fit.note});
        }
        // Tracks 2 and 5 of the claimed size give "the files of tracks 2, 5 have that size"; a
        // single one gives the singular wording.
        if (!fit.sameSize.empty()) {
            std::string tracks;
            for (const unsigned number : fit.sameSize) {
                tracks += (tracks.empty() ? "" : ", ") + std::to_string(number);
            }
            warn({std::string(fit.claimedMade ? "the patch makes a file of " : "the patch was made for a file of ") +
                  std::to_string(fit.claimedSize) + " bytes, and the merged disc of " + engine::quoted(image) +
                  " holds " + std::to_string(fit.discSize) + "; the " +
                  (fit.sameSize.size() == 1 ? "file of track " : "files of tracks ") + tracks +
                  (fit.sameSize.size() == 1 ? " has" : " have") + " that size, but " +
                  (fit.noneHoldsTheRest ? "none holds the source the patch describes"
                                        : "nothing in the patch tells which it was made for") +
                  ": --track N reads one alone."});
        }
        return image;
    }
    const engine::TrackLayout* layout = &*fit.track;
    std::cout << (track ? "Track " : "Made for track ") << layout->track << ", " << engine::quoted(layout->file)
              << (track ? ", as --track chooses" : "") << ": read as a BIN of its own.\n";
    try {
        imageFile = engine::image::openSheetFile(layout->file);
    } catch (const std::exception&) {
        // The sheet's open image must not stay behind under the track's path, so a failed open
        // leaves no file at all, and the path is returned all the same.
        imageFile.reset();
    }
    return layout->file.string();
}

}  // namespace tolvane::cli
