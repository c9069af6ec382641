#pragma once

// Runs one of the engine's undo writers the way the command line does: into a ReplacingFile, committed only
// after the writer returns.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/delta/Delta.h"
#include "engine/io/Error.h"
#include "engine/io/ReplacingFile.h"
#include "support/TestFiles.h"

namespace tolvane::testing {

class PieceRecorder final : public engine::PieceLog {
public:
    void piece(const engine::UndoPiece& piece) override { pieces.push_back(piece); }
    std::vector<engine::UndoPiece> pieces;
};

using UndoWriterFn =
    std::function<engine::UndoResult(const engine::UndoOptions&, engine::ReplacingFile&, engine::ProgressObserver&)>;

inline engine::UndoResult runUndo(const UndoWriterFn& write, const std::filesystem::path& patch,
                                  const std::filesystem::path& image, const std::filesystem::path& undo,
                                  engine::PieceLog* log = nullptr) {
    engine::ReplacingFile out(undo);
    engine::NoProgress progress;
    const engine::UndoResult result = write({patch, image, log}, out, progress);
    out.commit();
    return result;
}

// Runs `write`, an undo's run that must be refused with a message holding `says`; `dir` then holds only `left`.
inline void expectUndoRefused(const std::function<void()>& write, const std::string& says, const TempDir& dir,
                              const std::vector<std::string>& left) {
    try {
        write();
        ADD_FAILURE() << "no refusal";
    } catch (const engine::EngineError& e) {
        EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
    }
    EXPECT_EQ(dir.entries(), left);
}

}  // namespace tolvane::testing
