/*
 * Finds programs by walking the folders of PATH and words the message for a missing one, reading
 * the environment anew on each call.
 */
#include "support/OutsideTools.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string_view>

namespace tolvane::testing {

std::filesystem::path findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::filesystem::path candidate = std::filesystem::path(dir) / name;
        // An empty entry, as in "/bin::/usr/bin", would leave the bare name, which access() looks
        // up in the working folder, so it is passed over.
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

bool toolsRequired() {
    const char* required = std::getenv("TOLVANE_REQUIRE_TOOLS");
    return required != nullptr && std::string_view(required) == "1";
}

std::string notInstalled(const std::string& name) {
    const std::string package = name == "chdman" ? "mame-tools" : name;
    return name + " is not installed (Debian package " + package + "; scripts/setup.sh installs it)";
}

}  // namespace tolvane::testing
