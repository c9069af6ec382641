#pragma once

#include <string>

#include "cli/Command.h"

namespace tolvane::cli {

// `tolvane-cli check PATCH IMAGE`: does this image fit this patch? Exit 0 when it does, 1 when not.
class CheckCli final : public Command {
public:
    explicit CheckCli(CLI::App& parent);
    int run() override;

private:
    std::string m_patch;
    std::string m_image;
};

}  // namespace tolvane::cli
