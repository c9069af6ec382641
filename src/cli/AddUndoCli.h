#pragma once

#include <string>

namespace CLI {
class App;
}

namespace tolvane::cli {

// `tolvane-cli add-undo SOURCE IMAGE [OUTPUT]`: writes a PPF 3.0 patch with undo data that makes SOURCE's change
// on IMAGE, so that PPF 3.0 appliers can undo it.
class AddUndoCli {
public:
    static constexpr const char* kUsage = "tolvane-cli add-undo SOURCE IMAGE [OUTPUT]";

    explicit AddUndoCli(CLI::App& parent);
    bool chosen() const;
    int run();

private:
    CLI::App* m_app;
    std::string m_source;
    std::string m_image;
    std::string m_output;
};

}  // namespace tolvane::cli
