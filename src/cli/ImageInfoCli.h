#pragma once

#include <string>

#include "cli/Command.h"

namespace tolvane::cli {

// `tolvane-cli image-info IMAGE`: what kind of image a file is and what the commands read in it; for a CHD, how
// it keeps its data (codecs, hunks, tracks, SHA-1s).
class ImageInfoCli final : public Command {
public:
    explicit ImageInfoCli(CLI::App& parent);
    int run() override;

private:
    std::string m_image;
};

}  // namespace tolvane::cli
