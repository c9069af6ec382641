/*
 * Prints the engine's explanation of whether an image fits a patch and turns the verdict into the
 * exit status, 0 for a fit and 1 for a misfit.
 */
#include "cli/CheckCli.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "cli/OtherFormats.h"
#include "engine/ops/ImageCheck.h"

namespace tolvane::cli {

CheckCli::CheckCli(CLI::App& parent)
    : Command(parent, "check", "Tell whether a disc image fits a PPF patch", "PATCH IMAGE") {
    options().add_option("PATCH", m_patch, "the PPF 1.0, 2.0 or 3.0 patch")->required();
    options().add_option("IMAGE", m_image, "the disc image to hold against it")->required();
}

int CheckCli::run() {
    // Any status returned here, 0 included, is final; PPF's own check runs only without one.
    if (const auto status = routeCheck({m_patch, m_image})) {
        return *status;
    }
    const engine::ImageFit fit = engine::checkImage(m_patch, m_image);
    for (const std::string& line : fit.explanation()) {
        std::cout << line << '\n';
    }
    return fit.fits() ? 0 : 1;
}

}  // namespace tolvane::cli
