#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/Command.h"

namespace tolvane::cli {

// `tolvane-cli apply IMAGE PATCH [-o OUTPUT] [--force] [--undo] [--fix-edc] [--dat PATH]`: applies a patch of any PPF
// version, or undoes a PPF 3.0 patch with its undo data, to a copy or in place; where DATs are known, says when the
// result is a dump they list.
class ApplyCli final : public Command {
public:
    explicit ApplyCli(CLI::App& parent);
    bool writes() const override { return true; }
    int run() override;

private:
    std::string m_image;
    std::string m_patch;
    std::string m_output;
    bool m_force = false;
    bool m_undo = false;
    bool m_fixEdc = false;
    std::optional<unsigned> m_track;
    std::vector<std::string> m_dats;
};

}  // namespace tolvane::cli
