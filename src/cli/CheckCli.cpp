#include "cli/CheckCli.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "engine/ImageCheck.h"

namespace tolvane::cli {

CheckCli::CheckCli(CLI::App& parent)
    : m_app(parent.add_subcommand("check", "Tell whether a disc image fits a PPF patch")) {
    m_app->add_option("PATCH", m_patch, "the PPF 1.0, 2.0 or 3.0 patch")->required();
    m_app->add_option("IMAGE", m_image, "the disc image to hold against it")->required();
}

bool CheckCli::chosen() const {
    return m_app->parsed();
}

int CheckCli::run() {
    try {
        const engine::ImageFit fit = engine::checkImage(m_patch, m_image);
        for (const std::string& line : fit.explanation()) {
            std::cout << line << '\n';
        }
        return fit.fits() ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "tolvane-cli: " << e.what() << '\n';
        return 1;
    }
}

}  // namespace tolvane::cli
