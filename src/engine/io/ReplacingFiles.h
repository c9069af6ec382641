#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "engine/io/ReplacingFile.h"

namespace tolvane::engine {

// Several new files that replace their destinations all together or not at all, across a kill or a power cut.
//
// Each new file is written as a ReplacingFile. commit() flushes them all (a full disk or a failed write surfaces
// there, before anything moves), gives each its hidden name, and then writes the move record: every hidden name,
// its destination and the new file's identity, with a checksum. The record is itself a ReplacingFile, so a file
// under its name is always complete: once it has its name the run is committed. The files are then renamed over
// their destinations one by one, and the record is removed.
//
// A run that fails or is stopped before the record has its name leaves every destination as it was (the hidden
// files go, as a ReplacingFile's do). One killed after it is finished by finishMoves() on the record, which renames
// what was not renamed yet: each destination then holds its new file. Nothing in between survives, as a rename is
// atomic and each one is made again until the record is gone.
class ReplacingFiles {
public:
    explicit ReplacingFiles(const std::filesystem::path& record);

    // A new file for `destination`, valid for as long as this lives.
    ReplacingFile& add(const std::filesystem::path& destination);
    std::size_t size() const { return m_files.size(); }

    // Moves every file into place as described above. A stop request is honoured up to the record's naming.
    void commit();

private:
    std::filesystem::path m_record;
    std::vector<std::unique_ptr<ReplacingFile>> m_files;
};

// Finishes the moves of a run that was killed after its record was written, and removes the record: nullopt when
// there is no record at `record`, otherwise the number of files it moved now (0 when each destination held its new
// file already). A record that is damaged, or names a hidden file that is neither there nor in place, is refused
// with an EngineError that changes nothing.
std::optional<std::size_t> finishMoves(const std::filesystem::path& record);

// Whether a move record lies at `record`.
bool movesPending(const std::filesystem::path& record);

}  // namespace tolvane::engine
