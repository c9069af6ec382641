#pragma once

#include <optional>
#include <string>

#include "cli/Command.h"

namespace tolvane::cli {

// `tolvane-cli add-undo SOURCE IMAGE [OUTPUT]`: writes a PPF 3.0 patch with undo data that makes SOURCE's change
// on IMAGE, so that PPF 3.0 appliers can undo it.
class AddUndoCli final : public Command {
public:
    explicit AddUndoCli(CLI::App& parent);
    bool writes() const override { return true; }
    int run() override;

private:
    std::string m_source;
    std::string m_image;
    std::string m_output;
    bool m_withEdc = false;
    std::optional<unsigned> m_track;
};

}  // namespace tolvane::cli
