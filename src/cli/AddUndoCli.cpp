#include "cli/AddUndoCli.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "cli/EdcOptions.h"
#include "cli/FormatCli.h"
#include "cli/TerminalProgress.h"
#include "cli/TrackLayout.h"
#include "engine/image/Images.h"
#include "engine/io/File.h"
#include "engine/ppf/UndoDataNote.h"
#include "engine/ppfops/AddUndo.h"
#include "engine/ppfops/DerivedNames.h"
#include "engine/ppfops/EntryPoints.h"

namespace tolvane::cli {

AddUndoCli::AddUndoCli(CLI::App& parent)
    : Command(parent, "add-undo", "Write a PPF 3.0 patch with undo data that makes a patch's change on a disc image",
              "SOURCE IMAGE [OUTPUT] [--with-edc]") {
    options().add_option("SOURCE", m_source, "the patch (PPF 1.0, 2.0 or 3.0)")->required();
    options().add_option("IMAGE", m_image, "the unpatched disc image; the undo data is taken from it")->required();
    options().add_option(
        "OUTPUT", m_output,
        "where to write the new patch (default: SOURCE less its last four characters, plus -undo.ppf)");
    addUndoWithEdcOption(options(), m_withEdc);
    addTrackOption(options(), m_track);
}

int AddUndoCli::run() {
    std::optional<engine::File> image = openInput(m_image);
    if (image) {
        engine::image::refuseMisreadImage(m_image, *image, {"PPF", true});
    } else {
        engine::image::refuseMisreadImage(m_image, {"PPF", true});
    }
    const std::optional<engine::File> source = openInput(m_source);
    // Its source is PPF alone: what a PPF patch says of its source tells the layout, anything else is refused later.
    const std::string layout = patchedLayout(m_image, image, source, engine::ppfFormat(), m_track);
    if (m_output.empty()) {
        const auto derived = engine::derivedUndoPatchPath(m_source);
        if (!derived) {
            std::cerr << "tolvane-cli: cannot derive the output name from " << engine::quoted(m_source)
                      << ", which is shorter than four characters; give OUTPUT.\n";
            return 1;
        }
        m_output = *derived;
    }
    TerminalProgress progress("Adding undo data");
    engine::AddUndoJob job{m_source, layout, m_output};
    job.withEdc = m_withEdc;
    job.imageFile = handed(image);
    const engine::AddUndoSummary result = engine::addUndo(job, progress);
    progress.finish();
    warn(result.warnings);
    std::cout << "Wrote " << engine::quoted(m_output) << ", a PPF 3.0 patch with undo data: " << result.records
              << (result.records == 1 ? " record, " : " records, ") << result.dataBytes << " bytes changed, "
              << result.fileSize << " bytes in all.\n";
    if (m_withEdc && result.rawCd) {
        std::cout << "EDC/ECC: " << result.codeRecords << (result.codeRecords == 1 ? " record" : " records")
                  << " of them, after the others, carry the codes of " << result.codeSectors
                  << (result.codeSectors == 1 ? " sector.\n" : " sectors.\n");
    } else if (m_withEdc) {
        std::cout << "EDC/ECC: the image is not a raw CD image (2352-byte sectors with the sync pattern), so the "
                     "new patch carries no codes.\n";
    }
    std::cout << "Note: " << engine::kUndoDataWrittenNote << '\n';
    return 0;
}

}  // namespace tolvane::cli
