#pragma once

#include <string>

namespace CLI {
class App;
}

namespace tolvane::cli {

// `tolvane-cli reverse SOURCE IMAGE [REVERSE] [--debug]`: the Reverse button, driven from the command line.
class ReverseCli {
public:
    explicit ReverseCli(CLI::App& parent);
    bool chosen() const;
    int run();

private:
    CLI::App* m_app;
    std::string m_source;
    std::string m_image;
    std::string m_reverse;
    bool m_debug = false;
};

}  // namespace tolvane::cli
