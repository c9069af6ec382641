#pragma once

#include <string>

namespace CLI {
class App;
}

namespace tolvane::cli {

// `tolvane-cli info PATCH [--json]`: what a PPF 2.0 patch holds.
class InfoCli {
public:
    static constexpr const char* kUsage = "tolvane-cli info PATCH [--json]";

    explicit InfoCli(CLI::App& parent);
    bool chosen() const;
    int run();

private:
    CLI::App* m_app;
    std::string m_patch;
    bool m_json = false;
};

}  // namespace tolvane::cli
