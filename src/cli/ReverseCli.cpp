/*
 * Declares the options of the reverse command and runs it. run() opens the patch, takes its
 * format, refuses options that format cannot honour, settles which image file is meant and then
 * hands one request to the shared reverse code. The order matters: what can refuse the command
 * here comes before the call that writes, and the image's path and open file are put in the
 * request only once patchedLayout has settled both.
 */
#include "cli/ReverseCli.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <optional>

#include "cli/DatNotes.h"
#include "cli/EdcOptions.h"
#include "cli/FormatCli.h"
#include "cli/FormatNames.h"
#include "cli/TrackLayout.h"

namespace tolvane::cli {

// CLI11 keeps references to the members and fills them while parsing, so this object must stay in
// place until the parse is over. The formats in the help texts come from the format table and its
// abilities, not from lists written here.
ReverseCli::ReverseCli(CLI::App& parent)
    : Command(parent, "reverse", "Write the undo patch of a " + formatNames("or") + " patch",
              "SOURCE IMAGE [REVERSE] [--debug] [--strict] [--with-edc] [--lzma] [--force]") {
    options()
        .add_option("SOURCE", m_source,
                    "the patch to reverse (" + formatNamesWithVersions("or") + ", told by its first bytes)")
        ->required();
    options().add_option("IMAGE", m_image, "the unpatched image the patch was made for")->required();
    options().add_option("REVERSE", m_reverse,
                         "where to write the reverse patch (default: SOURCE less its extension, plus -rev and the same "
                         "extension; for PPF, less its last four characters, plus -rev.ppf)");
    options().add_flag(
        "--debug", m_debug,
        "also write a log of the records or pieces to REVERSE less its extension (for PPF, its last four "
        "characters), plus -debug.txt");
    options().add_flag("--strict", m_strict, "refuse, writing nothing, when the image does not fit the patch");
    addReverseWithEdcOption(options(), m_withEdc);
    options().add_flag("--lzma", m_lzma,
                       formatNamesThat(&engine::FormatAbilities::packedUndo, "and") +
                           ": pack the undo patch's sections with LZMA, as xdelta3 -S lzma does");
    options().add_flag("--force", m_force,
                       formatNamesThat(&engine::FormatAbilities::forcedUndo, "and") +
                           ": write the undo patch even where the patch decoded on IMAGE fails a window's "
                           "Adler-32 (a warning names each such window)");
    addTrackOption(options(), m_track);
    addDatOption(options(), m_dats);
}

int ReverseCli::run() {
    const std::optional<engine::File> patch = openInput(m_source);
    const engine::FormatDescriptor& format = patchFormatOf(patch);
    // An option the format lacks ends the run with status 1 before IMAGE is even opened. The
    // ability is asked of the format's descriptor, and the same ability picks the names in the
    // message, so the two agree.
    if (m_lzma && !format.can.packedUndo) {
        const std::string packing = formatNamesThat(&engine::FormatAbilities::packedUndo, "or");
        std::cerr << "tolvane-cli: --lzma packs " << packing << " undo patches; " << m_source << " is not a " << packing
                  << " patch.\n";
        return 1;
    }
    if (m_force && !format.can.forcedUndo) {
        const std::string forcing = formatNamesThat(&engine::FormatAbilities::forcedUndo, "or");
        std::cerr << "tolvane-cli: --force writes a " << forcing << " undo patch despite failed window checksums; "
                  << m_source << " is not a " << forcing << " patch.\n";
        return 1;
    }
    // Not const, since patchedLayout may put a track's file in its place.
    std::optional<engine::File> image = openInput(m_image);
    refuseMisreadImage(m_image, image, format);
    const std::string layout = patchedLayout(m_image, image, patch, format, m_track);
    // `layout` and the handed image must name the same file, so the request is built after
    // patchedLayout and never from m_image.
    const engine::ReverseRequest request{.patch = m_source,
                                         .image = layout,
                                         .undo = m_reverse,
                                         .debug = m_debug,
                                         .strict = m_strict,
                                         .lzma = m_lzma,
                                         .force = m_force,
                                         .withEdc = m_withEdc,
                                         .patchFile = handed(patch),
                                         .imageFile = handed(image)};
    // Loaded before anything is written, so that a DAT that cannot be read refuses the command with nothing written.
    const std::unique_ptr<engine::dat::Catalog> catalog = knownDats(m_dats);
    // Without a catalog there is nothing to name the image by, and the plain reverse runs.
    const int status = catalog ? reverseNamingDumps(request, format, *catalog) : reverseWith(request, format);
    // Unlike --lzma and --force, --with-edc on a format without sector fixes is no refusal: the
    // undo is still attempted, and the warning leaves the status as it was.
    if (m_withEdc && !format.can.sectorFix) {
        std::cerr << "tolvane-cli: warning: --with-edc works with "
                  << formatNamesThat(&engine::FormatAbilities::sectorFix, "and")
                  << " patches only; the undo patch carries no EDC/ECC records.\n";
    }
    return status;
}

}  // namespace tolvane::cli
