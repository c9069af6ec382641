#pragma once

#include <optional>
#include <string>

#include "cli/Command.h"

namespace tolvane::cli {

// `tolvane-cli verify SOURCE REVERSE IMAGE`: proves, reading only, that REVERSE undoes SOURCE on IMAGE.
class VerifyCli final : public Command {
public:
    explicit VerifyCli(CLI::App& parent);
    int run() override;

private:
    std::string m_source;
    std::string m_reverse;
    std::string m_image;
    std::optional<unsigned> m_track;
};

}  // namespace tolvane::cli
