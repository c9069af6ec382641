/*
 * Shows what a patch holds: the patch's format picks the function that builds the fields, DAT
 * files may add more, and one printer writes them as text or JSON.
 */
#include "cli/InfoCli.h"

#include <CLI/CLI.hpp>

#include "cli/DatNotes.h"
#include "cli/FormatCli.h"
#include "cli/FormatInfo.h"
#include "cli/FormatNames.h"

namespace tolvane::cli {

InfoCli::InfoCli(CLI::App& parent)
    : Command(parent, "info", "Show what a patch holds (" + formatNames("or") + ")", "PATCH [--json]") {
    options().add_option("PATCH", m_patch, "the patch (" + formatNamesWithVersions("or") + ")")->required();
    options().add_flag("--json", m_json, "print the same as one JSON object");
    addDatOption(options(), m_dats);
}

int InfoCli::run() {
    const engine::FormatDescriptor& format = patchFormatOf(m_patch);
    // infoOf() gives the format's own function, which is then called with the patch's path.
    InfoFields fields = infoOf(format)(m_patch);
    // Only UPS and BPS carry their source's and target's checksums whole; PPF 2.0 names its image's size.
    const std::string_view name = format.name;
    if (name == "UPS" || name == "BPS") {
        // Without a catalog the fields stay as the format gave them. Additions must come before
        // printInfo(), which prints the list once.
        if (const auto catalog = knownDats(m_dats)) {
            addDumpFields(fields, *catalog);
        }
    } else if (name == "PPF") {
        if (const auto catalog = knownDats(m_dats)) {
            addPpfDumpField(fields, *catalog);
        }
    }
    printInfo(fields, m_json);
    return 0;
}

}  // namespace tolvane::cli
