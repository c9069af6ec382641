/*
 * Runs the check command in one of two modes, chosen by how many files were given. One file is
 * scanned as a raw CD image for sectors whose codes do not hold; two are a patch and an image,
 * where the patch's format decides how they are compared. Both modes answer through the exit
 * status, while an input that cannot be judged at all is refused by an exception.
 */
#include "cli/CheckCli.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "cli/DatNotes.h"
#include "cli/FormatCli.h"
#include "cli/FormatNames.h"
#include "cli/TrackLayout.h"
#include "engine/image/Images.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/ImageReader.h"
#include "engine/ops/SectorCheck.h"

namespace tolvane::cli {

namespace {

void print(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        std::cout << line << '\n';
    }
}

}  // namespace

CheckCli::CheckCli(CLI::App& parent)
    : Command(
          parent, "check",
          "Tell whether an image fits a patch (" + formatNames("or") + "), and whether a raw CD image's EDC/ECC hold",
          "[PATCH] IMAGE") {
    // One positional list takes both forms, because the optional PATCH comes before the required
    // IMAGE: "check game.bin" puts the image at index 0, while "check fix.bps game.bin" puts the
    // patch there and the image at index 1.
    options()
        .add_option(
            "FILES", m_files,
            "PATCH IMAGE: the patch (" + formatNamesWithVersions("or") +
                ") and the image to hold against it; IMAGE alone: a raw CD image whose sectors' EDC/ECC to check")
        ->required()
        ->expected(1, 2);
    addTrackOption(options(), m_track);
    addDatOption(options(), m_dats);
}

int CheckCli::run() {
    if (m_files.size() == 1) {
        const std::string& image = m_files[0];
        engine::image::refuseMisreadImage(image, {});
        // Read through, each part once: positioned reads cost less than the page faults and the tearing down of a
        // mapping of the whole image.
        engine::ImageReader reader =
            engine::image::openImage(engine::File::openForReading(image), engine::ImageReader::Access::PositionedReads);
        // Throws instead of returning 1, which would claim that a sector's codes had been checked
        // and found wrong.
        if (!engine::isRawCdImage(reader)) {
            throw engine::EngineError(engine::quoted(image) +
                                      " is not a raw CD image (2352-byte sectors, one of the first 16 beginning with "
                                      "the sync pattern), so it has no EDC/ECC to check; to hold an image against a "
                                      "patch, give both: check PATCH IMAGE.");
        }
        const engine::SectorScan scan = engine::scanSectors(reader);
        print(scan.explanation());
        return scan.failing == 0 ? 0 : 1;
    }
    const std::string& patch = m_files[0];
    const std::string& image = m_files[1];
    const std::optional<engine::File> patchFile = openInput(patch);
    const engine::FormatDescriptor& format = patchFormatOf(patchFile);
    std::optional<engine::File> imageFile = openInput(image);
    refuseMisreadImage(image, imageFile, format);
    const std::string layout = patchedLayout(image, imageFile, patchFile, format, m_track);
    const engine::CheckRequest request{patch, layout, handed(patchFile), handed(imageFile)};
    // knownDats gives null when there are no DATs to name dumps by. Both branches run checkWith
    // and return its status; with a catalog, a line about a wrong source may follow.
    if (const auto catalog = knownDats(m_dats)) {
        return checkNamingDumps(request, format, *catalog);
    }
    return checkWith(request, format);
}

}  // namespace tolvane::cli
