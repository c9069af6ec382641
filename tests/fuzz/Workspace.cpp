/*
 * Makes a uniquely named working folder for the fuzz checks and removes it with all it holds when
 * the object is destroyed. The parent is TOLVANE_FUZZ_DIR if set and not empty, else /dev/shm
 * where that is a folder, else the system's temporary folder.
 */
#include "Workspace.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace tolvane::fuzz {

namespace fs = std::filesystem;

Workspace::Workspace(const std::string& prefix) {
    const char* given = std::getenv("TOLVANE_FUZZ_DIR");
    const fs::path base = given != nullptr && *given != '\0' ? fs::path(given)
                          : fs::is_directory("/dev/shm")     ? fs::path("/dev/shm")
                                                             : fs::temp_directory_path();
    std::string pattern = (base / (prefix + "XXXXXX")).string();
    // mkdtemp writes the chosen name over the six X's in place, so pattern holds the real path
    // only after this call.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "fuzz check failed: cannot make a working folder under %s\n", base.c_str());
        std::abort();
    }
    m_dir = pattern;
}

Workspace::~Workspace() {
    std::error_code ec;
    fs::remove_all(m_dir, ec);
}

std::vector<std::string> Workspace::entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tolvane::fuzz
