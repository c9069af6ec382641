#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tolvane::fuzz {

// One folder per process, on a memory file system when there is one: an input costs a few small files. A process
// that aborts or is killed cannot remove it, so a caller running many gives them a parent to clear
// (TOLVANE_FUZZ_DIR).
class Workspace {
public:
    // The folder's name is `prefix` and six random characters; one that cannot be made aborts the run.
    explicit Workspace(const std::string& prefix);
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    Workspace(Workspace&&) = delete;
    Workspace& operator=(Workspace&&) = delete;
    ~Workspace();

    std::filesystem::path operator/(const char* name) const { return m_dir / name; }
    // The names of what the folder holds, sorted.
    std::vector<std::string> entries() const;

private:
    std::filesystem::path m_dir;
};

}  // namespace tolvane::fuzz
