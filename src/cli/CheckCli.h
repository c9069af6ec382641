#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/Command.h"

namespace tolvane::cli {

// `tolvane-cli check [PATCH] IMAGE`: does this image fit this patch? Exit 0 when it does, 1 when not. On a raw CD
// image also whether its sectors' EDC/ECC hold, and which the patch would break; IMAGE alone, only that (exit 1
// when some sector's codes do not hold).
class CheckCli final : public Command {
public:
    explicit CheckCli(CLI::App& parent);
    int run() override;

private:
    std::vector<std::string> m_files;
    std::optional<unsigned> m_track;
    std::vector<std::string> m_dats;
};

}  // namespace tolvane::cli
