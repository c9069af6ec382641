#pragma once

#include <string>

namespace CLI {
class App;
}

namespace tolvane::cli {

// `tolvane-cli verify SOURCE REVERSE IMAGE`: proves, reading only, that REVERSE undoes SOURCE on IMAGE.
class VerifyCli {
public:
    static constexpr const char* kUsage = "tolvane-cli verify SOURCE REVERSE IMAGE";

    explicit VerifyCli(CLI::App& parent);
    bool chosen() const;
    int run();

private:
    CLI::App* m_app;
    std::string m_source;
    std::string m_reverse;
    std::string m_image;
};

}  // namespace tolvane::cli
