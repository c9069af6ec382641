#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/io/Error.h"

// What the formats that the registry runs through their descriptors' entry points share: the requests and
// results of reverse, apply, check and verify, so that the command line writes each command once.
namespace tolvane::engine {

class File;
class ReplacingFile;

// One piece of an undo patch, for --debug's log: where in the file the undo makes it goes, how long it is, and
// whether the undo copies it from the patched file or carries the bytes itself.
struct UndoPiece {
    enum class Kind { Copied, Literal, Run };
    std::int64_t offset = 0;
    std::int64_t length = 0;
    Kind kind = Kind::Literal;
};

// Receives the undo's pieces in the order the undo holds them.
class PieceLog {
public:
    PieceLog() = default;
    PieceLog(const PieceLog&) = delete;
    PieceLog& operator=(const PieceLog&) = delete;
    PieceLog(PieceLog&&) = delete;
    PieceLog& operator=(PieceLog&&) = delete;
    virtual ~PieceLog() = default;
    virtual void piece(const UndoPiece& piece) = 0;
};

// Bytes [begin, end) of a file.
struct ByteRange {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    bool operator==(const ByteRange&) const = default;
};

struct UndoOptions {
    std::filesystem::path patch;
    std::filesystem::path image;  // the unpatched file
    PieceLog* log = nullptr;
    bool lzma = false;   // formats that pack sections (FormatAbilities::packedUndo): pack the undo's
    bool force = false;  // formats with checksums per window (FormatAbilities::forcedUndo): write past a failed one
    // Formats whose undo can carry them (FormatAbilities::sectorFix): stretches of the image, in ascending order and
    // apart, whose bytes the undo writes back as the image holds them whatever the patched file holds there (the
    // EDC/ECC of the sectors the patch changes, which a tool may have made again since).
    std::vector<ByteRange> carried = {};
    // Formats whose undo names the checksum of the one patched file it takes (FormatAbilities::fixedInput), with
    // `carried`: the patched disc as apply --fix-edc leaves it, which the undo is then made for.
    const File* fixedDisc = nullptr;
};

struct UndoResult {
    std::int64_t pieces = 0;
    std::int64_t copiedBytes = 0;   // that the undo takes from the patched file
    std::int64_t literalBytes = 0;  // that the undo carries (run records count their length)
    std::int64_t patchedSize = 0;
    std::int64_t originalSize = 0;
    std::int64_t undoSize = 0;       // of the undo patch itself
    std::vector<std::string> notes;  // what the user should know, such as an undo some appliers read otherwise
};

struct ApplyOptions {
    std::filesystem::path image;
    std::filesystem::path patch;
    std::filesystem::path output;  // empty: the image is replaced, once the new one is complete
    bool force = false;            // write even when a check fails
    // Where the patched disc's bytes go instead of a new file at the destination, for a caller that writes them as
    // an image of another kind; left uncommitted.
    ReplacingFile* disc = nullptr;
};

// A check an apply makes (a size, a CRC) and what it found.
struct ApplyCheck {
    std::string what;  // "source CRC-32"
    std::string expected;
    std::string found;
    bool passed = true;
};

struct ApplyResult {
    std::int64_t sizeBefore = 0;
    std::int64_t sizeAfter = 0;
    std::int64_t pieces = 0;  // records, hunks or actions
    std::vector<ApplyCheck> checks;
    std::vector<std::string> notes;  // what the user should know, such as a check that --force overrode
};

// A check failed and nothing was written: the message names it; `checks` lists them all.
class ApplyRefused : public EngineError {
public:
    ApplyRefused(const std::string& message, std::vector<ApplyCheck> checks)
        : EngineError(message), m_checks(std::move(checks)) {}
    const std::vector<ApplyCheck>& checks() const { return m_checks; }

private:
    std::vector<ApplyCheck> m_checks;
};

// What `check` says about a file held against a patch.
struct CheckResult {
    enum class State { Unpatched, Patched, Neither };
    State state = State::Neither;
    std::vector<std::string> explanation;  // lines for the user
};

struct VerifyResult {
    bool undoes = false;
    std::string difference;  // where the result first differs, when it does
    std::int64_t bytes = 0;  // compared
    std::vector<std::string> notes;
};

}  // namespace tolvane::engine
