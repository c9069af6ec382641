#pragma once

#include <string>

namespace CLI {
class App;
}

namespace tolvane::cli {

// `tolvane-cli check PATCH IMAGE`: does this image fit this patch? Exit 0 when it does, 1 when not.
class CheckCli {
public:
    static constexpr const char* kUsage = "tolvane-cli check PATCH IMAGE";

    explicit CheckCli(CLI::App& parent);
    bool chosen() const;
    int run();

private:
    CLI::App* m_app;
    std::string m_patch;
    std::string m_image;
};

}  // namespace tolvane::cli
