#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/io/ProgressObserver.h"
#include "support/TestFiles.h"

namespace tolvane::testing {

// The folder a writer under test runs in: the image as game.bin and the patch beside it. The writer puts what it
// writes in out.bin, or over game.bin when it writes in place.
class WriterFolder {
public:
    // Keeps the image and the patch, and writes the patch.
    void fill(std::string patchName, Bytes image, Bytes patch, bool inPlace);

    std::filesystem::path patchPath() const { return m_dir / m_patchName; }
    std::filesystem::path imagePath() const { return m_dir / "game.bin"; }
    std::filesystem::path output() const { return m_dir / "out.bin"; }
    std::filesystem::path written() const { return m_inPlace ? imagePath() : output(); }
    const std::filesystem::path& path() const { return m_dir.path(); }

    // Before each run: the image as it was, no output.
    void prepare() const;
    // After a refused run: the image and the patch as they were, and nothing beside them.
    void expectUntouched() const;

private:
    TempDir m_dir;
    std::string m_patchName;
    Bytes m_image;
    Bytes m_patch;
    bool m_inPlace = false;
};

// One run of the writer; a refusal is an engine::EngineError.
using WriterRun = std::function<void(engine::ProgressObserver&)>;

// A clean run, then one run for each system call of the kinds a writer makes (open, pread, pwrite, fstat, fsync,
// close, rename, link) that the clean run made, with that call failing with EIO: the run either fails, naming
// the system's reason and no temporary file, and leaves the folder as it was, or it succeeds where only a
// failure too late to matter may pass unseen, and writes exactly what the clean run wrote.
void expectEachFailingCallLeavesTheFolder(const WriterFolder& folder, const WriterRun& run);

// A clean run counts the progress reports (there must be some; `expectedReports`, when not 0, says how many),
// then one run stopped at each report in turn: each says it was stopped and leaves the folder as it was.
void expectAStopAtEachReportWritesNothing(const WriterFolder& folder, const WriterRun& run,
                                          std::size_t expectedReports = 0);

}  // namespace tolvane::testing
