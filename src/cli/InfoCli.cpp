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
    // A file no magic claims is left to PPF's reader, which says what it begins with.
    const engine::FormatDescriptor* format = patchFormatOf(m_patch);
    const auto fields = format != nullptr ? infoOf(*format) : ppfInfo;
    printInfo(fields(m_patch), m_json);
    return 0;
}

}  // namespace tolvane::cli
