#pragma once

#include <string>

namespace CLI {
class App;
}

namespace tolvane::cli {

// `tolvane-cli apply IMAGE PATCH [-o OUTPUT] [--force] [--undo]`: applies a patch of any PPF version, or undoes
// a PPF 3.0 patch with its undo data, to a copy or in place.
class ApplyCli {
public:
    static constexpr const char* kUsage = "tolvane-cli apply IMAGE PATCH [-o OUTPUT] [--force] [--undo]";

    explicit ApplyCli(CLI::App& parent);
    bool chosen() const;
    int run();

private:
    int toCopy();
    int inPlace();

    CLI::App* m_app;
    std::string m_image;
    std::string m_patch;
    std::string m_output;
    bool m_force = false;
    bool m_undo = false;
};

}  // namespace tolvane::cli
