#include "cli/ReverseCli.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>

#include "cli/EdcOptions.h"
#include "cli/FormatCli.h"
#include "cli/FormatNames.h"
#include "cli/TerminalProgress.h"
#include "commands/ReverseCommand.h"
#include "engine/ops/ImageCheck.h"
#include "engine/ops/Reverse.h"
#include "engine/ppf/UndoDataNote.h"

namespace tolvane::cli {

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
}

int ReverseCli::run() {
    const engine::FormatDescriptor* format = patchFormatOf(m_source);
    if (m_lzma && (format == nullptr || !format->can.packedUndo)) {
        const std::string packing = formatNamesThat(&engine::FormatAbilities::packedUndo, "or");
        std::cerr << "tolvane-cli: --lzma packs " << packing << " undo patches; " << m_source << " is not a " << packing
                  << " patch.\n";
        return 1;
    }
    if (m_force && (format == nullptr || !format->can.forcedUndo)) {
        const std::string forcing = formatNamesThat(&engine::FormatAbilities::forcedUndo, "or");
        std::cerr << "tolvane-cli: --force writes a " << forcing << " undo patch despite failed window checksums; "
                  << m_source << " is not a " << forcing << " patch.\n";
        return 1;
    }
    refuseMisreadImage(m_image, format);
    if (format != nullptr && format->run != nullptr) {
        const int status = reverseWith({.patch = m_source,
                                        .image = m_image,
                                        .undo = m_reverse,
                                        .debug = m_debug,
                                        .strict = m_strict,
                                        .lzma = m_lzma,
                                        .force = m_force,
                                        .withEdc = m_withEdc},
                                       *format);
        if (m_withEdc && !format->can.sectorFix) {
            std::cerr << "tolvane-cli: warning: --with-edc works with "
                      << formatNamesThat(&engine::FormatAbilities::sectorFix, "and")
                      << " patches only; the undo patch carries no EDC/ECC records.\n";
        }
        return status;
    }
    // A misfit is worth a warning, never a change to the reverse patch; errors are left to the Reverse command,
    // which reports them in its own words. The check looks at the records as the reversal's walk hands them out,
    // so it costs no second pass over the files. With --strict it must finish before anything is written, so it
    // walks on its own first, and its warnings come before the outcome.
    std::optional<engine::ImageFit> fit;
    commands::ReverseOptions options;
    options.everyVersion = true;
    options.logNameOnlyForDebug = true;
    options.check = m_strict ? engine::ImageCheckWhen::BeforeWriting : engine::ImageCheckWhen::Beside;
    options.checked = [&fit](const engine::ImageFit& found) { fit = found; };
    engine::ReverseSummary summary;
    options.withEdc = m_withEdc;
    options.summary = &summary;
    TerminalProgress progress("Reversing");
    const commands::ReverseOutcome outcome =
        commands::reverseFiles({m_source, m_image, m_reverse, m_debug}, options, progress);
    progress.finish();
    if (fit && (outcome.ok || outcome.misfitRefused)) {
        warn(fit->problems());
    }
    if (outcome.misfitRefused) {
        std::cerr << "tolvane-cli: the image does not fit the patch, so no reverse patch was written (leave out "
                     "--strict to write it all the same).\n";
        return 1;
    }
    if (outcome.ok) {
        std::cout << outcome.message << '\n';
        if (m_withEdc && summary.rawCd) {
            std::cout << "EDC/ECC: " << summary.codeRecords << (summary.codeRecords == 1 ? " record" : " records")
                      << " after the copied ones write back the codes of " << summary.codeSectors
                      << (summary.codeSectors == 1 ? " sector.\n" : " sectors.\n");
        } else if (m_withEdc) {
            std::cout << "EDC/ECC: the image is not a raw CD image (2352-byte sectors with the sync pattern), so the "
                         "reverse patch carries no codes.\n";
        }
        if (outcome.keptUndoData) {
            std::cout << "Note: " << engine::kUndoDataKeptNote << '\n';
        }
        return 0;
    }
    std::cerr << "tolvane-cli: " << outcome.message << '\n';
    return 1;
}

}  // namespace tolvane::cli
