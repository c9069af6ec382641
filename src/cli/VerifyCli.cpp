#include "cli/VerifyCli.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "cli/FormatCli.h"
#include "cli/FormatNames.h"
#include "engine/ops/Verify.h"

namespace tolvane::cli {

VerifyCli::VerifyCli(CLI::App& parent)
    : Command(parent, "verify", "Prove that a reverse patch undoes its source patch, touching no image",
              "SOURCE REVERSE IMAGE") {
    options().add_option("SOURCE", m_source, "the source patch (" + formatNamesWithVersions("or") + ")")->required();
    options().add_option("REVERSE", m_reverse, "its reverse patch")->required();
    options().add_option("IMAGE", m_image, "the unpatched image")->required();
}

int VerifyCli::run() {
    const engine::FormatDescriptor* format = patchFormatOf(m_source);
    refuseMisreadImage(m_image, format);
    if (format != nullptr && format->run != nullptr) {
        return verifyWith({m_source, m_reverse, m_image}, *format);
    }
    const engine::PpfVerifyResult result = engine::verifyReverse(m_source, m_reverse, m_image);
    for (const std::string& note : result.notes) {
        std::cout << "Note: " << note << '\n';
    }
    if (!result.undoes) {
        std::cout << result.difference << '\n' << "The reverse patch does not undo the source patch on this image.\n";
        return 1;
    }
    std::cout << "The reverse patch undoes the source patch on this image: " << result.records
              << (result.records == 1 ? " record, " : " records, ") << result.dataBytes << " bytes of data checked.\n";
    return 0;
}

}  // namespace tolvane::cli
