#pragma once

#include <string>
#include <vector>

#include "cli/Command.h"

namespace tolvane::cli {

// `tolvane-cli identify IMAGE|FOLDER... [--dat PATH]... [--edc] [--json]`: which dump of which game each image is,
// as DAT files list them, or the nearest game and what differs.
class IdentifyCli final : public Command {
public:
    explicit IdentifyCli(CLI::App& parent);
    int run() override;

private:
    std::vector<std::string> m_images;
    std::vector<std::string> m_dats;
    bool m_edc = false;
    bool m_json = false;
};

}  // namespace tolvane::cli
