#pragma once

#include <filesystem>

#include "engine/File.h"

namespace tolvane::engine {

// Writes a new version of a file beside it and moves it into place only on commit(), so that a failed or
// interrupted run leaves whatever was at the destination untouched. A destination that is a symbolic link
// gets the new bytes in the file that the link points at, as a plain copy would.
class ReplacingFile {
public:
    explicit ReplacingFile(const std::filesystem::path& destination);
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ReplacingFile(ReplacingFile&&) = delete;
    ReplacingFile& operator=(ReplacingFile&&) = delete;
    // Removes the temporary file unless commit() succeeded.
    ~ReplacingFile();

    File& file() { return m_file; }
    const std::filesystem::path& destination() const { return m_destination; }
    const std::filesystem::path& temporaryPath() const { return m_temporary; }

    // Saves the new bytes to disk and closes the file. Disk-full and I/O errors may surface only here, so a
    // caller that replaces several files flushes them all before moving any into place.
    void flush();
    // Flushes, if not done yet, then replaces the destination with the new bytes.
    void commit();

private:
    std::filesystem::path m_shownName;    // as the user named it, for messages
    std::filesystem::path m_destination;  // after following symbolic links
    std::filesystem::path m_temporary;
    File m_file;
    bool m_flushed = false;
    bool m_committed = false;
};

}  // namespace tolvane::engine
