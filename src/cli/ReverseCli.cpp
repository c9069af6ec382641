#include "cli/ReverseCli.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>

#include "cli/OtherFormats.h"
#include "cli/TerminalProgress.h"
#include "commands/ReverseCommand.h"
#include "engine/ops/ImageCheck.h"
#include "engine/ops/Reverse.h"
#include "engine/ppf/UndoDataNote.h"

namespace tolvane::cli {

ReverseCli::ReverseCli(CLI::App& parent)
    : Command(parent, "reverse", "Write the undo patch of a PPF patch (1.0, 2.0 or 3.0)",
              "SOURCE IMAGE [REVERSE] [--debug] [--strict] [--lzma]") {
    options().add_option("SOURCE", m_source, "the PPF patch to reverse")->required();
    options().add_option("IMAGE", m_image, "the unpatched disc image the patch was made for")->required();
    options().add_option("REVERSE", m_reverse,
                         "where to write the reverse patch (default: SOURCE less its last "
                         "four characters, plus -rev.ppf)");
    options().add_flag("--debug", m_debug, "also write a log of the records to REVERSE less .ppf, plus -debug.txt");
    options().add_flag("--strict", m_strict, "refuse, writing nothing, when the image does not fit the patch");
    options().add_flag("--lzma", m_lzma, "VCDIFF: pack the undo patch's sections with LZMA, as xdelta3 -S lzma does");
}

int ReverseCli::run() {
    if (m_lzma && !isVcdiff(m_source)) {
        std::cerr << "tolvane-cli: --lzma packs VCDIFF undo patches; " << m_source << " is not a VCDIFF patch.\n";
        return 1;
    }
    if (const auto status = routeReverse({.patch = m_source,
                                          .image = m_image,
                                          .undo = m_reverse,
                                          .debug = m_debug,
                                          .strict = m_strict,
                                          .lzma = m_lzma})) {
        return *status;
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
        if (outcome.keptUndoData) {
            std::cout << "Note: " << engine::kUndoDataKeptNote << '\n';
        }
        return 0;
    }
    std::cerr << "tolvane-cli: " << outcome.message << '\n';
    return 1;
}

}  // namespace tolvane::cli
