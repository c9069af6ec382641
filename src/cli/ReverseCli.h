#pragma once

#include <string>

namespace CLI {
class App;
}

namespace tolvane::cli {

// `tolvane-cli reverse SOURCE IMAGE [REVERSE] [--debug] [--strict]`: the Reverse button, driven from the command
// line. It checks first that the image fits the patch and warns when not; --strict makes that an error.
class ReverseCli {
public:
    static constexpr const char* kUsage = "tolvane-cli reverse SOURCE IMAGE [REVERSE] [--debug] [--strict]";

    explicit ReverseCli(CLI::App& parent);
    bool chosen() const;
    int run();

private:
    CLI::App* m_app;
    std::string m_source;
    std::string m_image;
    std::string m_reverse;
    bool m_debug = false;
    bool m_strict = false;
};

}  // namespace tolvane::cli
