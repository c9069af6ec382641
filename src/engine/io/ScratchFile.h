#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace tolvane::engine {

// A file for bytes that a run sets aside and reads back before it ends: made without a name (O_TMPFILE) in
// `folder`, so that nothing of it is left whatever happens to the run. Where the file system has no unnamed
// files, it gets a hidden name of the pattern that ReplacingFile's cleanup removes, `.NAME.part-XXXXXXXX`, and
// loses it at once: only a kill in that instant leaves it, for the next run that writes NAME to remove.
//
// Failures say that `shownName` could not be written, naming the folder: the scratch file has no name of its own
// that would mean anything to the user. All I/O goes through sysCalls().
class ScratchFile {
public:
    ScratchFile(const std::filesystem::path& folder, const std::string& name, std::filesystem::path shownName);
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ScratchFile(ScratchFile&&) = delete;
    ScratchFile& operator=(ScratchFile&&) = delete;
    // Its bytes are of no use once the run is over, so a failed close is no failure.
    ~ScratchFile();

    // Refuses, before the first byte is written, `bytes` that the file system has no room for (see FreeSpace.h).
    void reserve(std::int64_t bytes) const;
    void writeAt(std::int64_t offset, std::span<const std::uint8_t> data);
    // Reads exactly out.size() bytes, which an earlier writeAt put there.
    void readAt(std::int64_t offset, std::span<std::uint8_t> out) const;

private:
    [[noreturn]] void fail(const char* what, int error) const;

    std::filesystem::path m_folder;
    std::filesystem::path m_shownName;
    int m_fd = -1;
};

}  // namespace tolvane::engine
