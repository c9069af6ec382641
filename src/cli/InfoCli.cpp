#include "cli/InfoCli.h"

#include <CLI/CLI.hpp>

#include "cli/FormatCli.h"
#include "cli/FormatInfo.h"
#include "cli/FormatNames.h"

namespace tolvane::cli {

InfoCli::InfoCli(CLI::App& parent)
    : Command(parent, "info", "Show what a patch holds (" + formatNames("or") + ")", "PATCH [--json]") {
    options().add_option("PATCH", m_patch, "the patch (" + formatNamesWithVersions("or") + ")")->required();
    options().add_flag("--json", m_json, "print the same as one JSON object");
}

int InfoCli::run() {
    printInfo(infoOf(patchFormatOf(m_patch))(m_patch), m_json);
    return 0;
}

}  // namespace tolvane::cli
