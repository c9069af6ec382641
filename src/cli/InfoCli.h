#pragma once

#include <string>
#include <vector>

#include "cli/Command.h"

namespace tolvane::cli {

// `tolvane-cli info PATCH [--json]`: what a PPF patch of any version holds.
class InfoCli final : public Command {
public:
    explicit InfoCli(CLI::App& parent);
    int run() override;

private:
    std::string m_patch;
    bool m_json = false;
    std::vector<std::string> m_dats;
};

}  // namespace tolvane::cli
