#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/Command.h"

namespace tolvane::cli {

// `tolvane-cli reverse SOURCE IMAGE [REVERSE] [--debug] [--strict] [--lzma]`: the Reverse button, driven from the
// command line. It checks first that the image fits the patch and warns when not; --strict makes that an error.
// Where DATs are known, it names the image as they list it, or a wrong source in words.
class ReverseCli final : public Command {
public:
    explicit ReverseCli(CLI::App& parent);
    bool writes() const override { return true; }
    int run() override;

private:
    std::string m_source;
    std::string m_image;
    std::string m_reverse;
    bool m_debug = false;
    bool m_strict = false;
    bool m_withEdc = false;
    bool m_lzma = false;
    bool m_force = false;
    std::optional<unsigned> m_track;
    std::vector<std::string> m_dats;
};

}  // namespace tolvane::cli
