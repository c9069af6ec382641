#include "cli/TrackLayout.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "cli/FormatCli.h"
#include "engine/io/Error.h"
#include "engine/patch/Layout.h"

namespace tolvane::cli {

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
    if (!track && patch && format.source != nullptr) {
        try {
            claim = format.source(*patch);
        } catch (const engine::EngineError&) {
            return image;
        }
    }
    const std::optional<engine::TrackLayout> layout = engine::trackLayoutFor(image, *imageFile, claim, track);
    if (!layout) {
        return image;
    }
    std::cout << (track ? "Track " : "Made for track ") << layout->track << ", " << engine::quoted(layout->file)
              << (track ? ", as --track chooses" : "") << ": read as a BIN of its own.\n";
    imageFile = openInput(layout->file.string());
    return layout->file.string();
}

}  // namespace tolvane::cli
