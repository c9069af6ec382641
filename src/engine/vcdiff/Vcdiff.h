#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/io/Error.h"
#include "engine/io/ProgressObserver.h"
#include "engine/patch/FormatDescriptor.h"

namespace tolvane::engine {
class File;
class ReplacingFile;
}  // namespace tolvane::engine

namespace tolvane::engine::vcdiff {

// VCDIFF as the format registry lists it: its magic (D6 C3 C4 00) and the endings its patches go by.
const FormatDescriptor& format();

struct WindowInfo {
    std::int64_t number = 0;  // 1-based, as messages count them
    std::int64_t patchOffset = 0;
    std::int64_t targetStart = 0;
    std::int64_t targetLength = 0;
    bool fromSource = false;
    bool fromTarget = false;
    std::int64_t segmentPosition = 0;
    std::int64_t segmentLength = 0;
    bool hasChecksum = false;
    std::uint32_t checksum = 0;
    std::uint8_t packedSections = 0;  // the delta indicator: which sections the secondary compressor packed
};

struct PatchInfo {
    std::int64_t patchSize = 0;
    std::string secondary = "none";  // the secondary compressor: none, LZMA, DJW or FGK
    bool hasAppHeader = false;
    std::string appHeader;   // as stored; xdelta3 writes "target//source/"
    std::string targetName;  // from the application header, where it has xdelta3's shape
    std::string sourceName;
    std::int64_t targetSize = 0;
    std::int64_t sourceReach = 0;  // the source must be at least this long
    std::int64_t windows = 0;
    std::int64_t windowsWithChecksum = 0;
    std::int64_t sourceWindows = 0;  // windows with a source segment
    std::int64_t targetWindows = 0;  // windows with a segment of the output (VCD_TARGET)
    std::int64_t adds = 0;
    std::int64_t runs = 0;
    std::int64_t copies = 0;
    std::int64_t sourceCopies = 0;  // of the copies, those from a segment
    std::int64_t addBytes = 0;
    std::int64_t runBytes = 0;
    std::int64_t copyBytes = 0;
    std::vector<WindowInfo> windowList;
};

// Reads the whole patch, decoding every section and checking every instruction, without a source.
PatchInfo describe(const std::filesystem::path& patch, ProgressObserver& progress);

struct ApplyOptions {
    bool force = false;  // write even where a window's output differs from its Adler-32
    // Where the output goes instead of a new file at the output's path, for a caller that writes it as an image of
    // another kind; left uncommitted.
    ReplacingFile* disc = nullptr;
    // The patch and the source as the caller opened them, read instead of opening the paths (nullptr: opened here).
    const File* patchFile = nullptr;
    const File* sourceFile = nullptr;
};

// A window's output against its Adler-32.
struct WindowMismatch {
    std::int64_t window = 0;  // 1-based
    std::uint32_t expected = 0;
    std::uint32_t found = 0;
    std::int64_t start = 0;  // the window's output bytes in the whole output
    std::int64_t end = 0;
};

struct ApplyResult {
    std::int64_t windows = 0;
    std::int64_t windowsChecked = 0;  // of them, those with an Adler-32
    std::int64_t actions = 0;         // instructions
    std::int64_t sourceSize = 0;
    std::int64_t outputSize = 0;
    std::vector<std::int64_t> checksumMismatches;  // 1-based window numbers, when forced
    std::vector<WindowMismatch> mismatches;        // the same, with the checksums
};

// A window's output differs from its Adler-32 and nothing was written.
class ChecksumMismatch : public EngineError {
public:
    ChecksumMismatch(const std::string& message, WindowMismatch mismatch)
        : EngineError(message), m_mismatch(mismatch) {}
    const WindowMismatch& mismatch() const { return m_mismatch; }

private:
    WindowMismatch m_mismatch;
};

// Applies the patch to `source`, writing `output` through a file that replaces it only when complete. `output` may
// be `source` itself (in place): the new file replaces it at the end. A window whose output differs from its
// Adler-32 stops the run with nothing written, unless forced.
ApplyResult apply(const std::filesystem::path& patch, const std::filesystem::path& source,
                  const std::filesystem::path& output, const ApplyOptions& options, ProgressObserver& progress);

// One stretch of the undo's output, for the debug log.
struct UndoPiece {
    std::int64_t offset = 0;  // in the original
    std::int64_t length = 0;
    bool copied = false;      // from the patched file; else literal bytes of the original
    std::int64_t window = 0;  // 1-based window of the undo
};

struct UndoOptions {
    bool lzma = false;                            // pack the sections with LZMA (xdelta3's -S lzma)
    bool force = false;                           // write even where a window decoded on the original differs from
                                                  // its Adler-32
    std::function<void(const UndoPiece&)> piece;  // sees every piece, in order, if set
    // Stretches of the original, ascending and apart, that the undo adds as the original holds them and never
    // copies, nor copies from: the patched file may hold anything there.
    std::vector<engine::ByteRange> carried = {};
    // The patch and the original as the caller opened them, read instead of opening the paths (nullptr: opened here).
    const File* patchFile = nullptr;
    const File* originalFile = nullptr;
};

struct UndoResult {
    std::int64_t windows = 0;
    std::int64_t originalSize = 0;
    std::int64_t patchedSize = 0;
    std::int64_t copiedBytes = 0;
    std::int64_t literalBytes = 0;
    std::int64_t pieces = 0;
    std::int64_t readBytes = 0;     // bytes of the original compared; the rest agree with the patched file by the patch
    std::int64_t checkedBytes = 0;  // bytes of the original read only to hold the windows against their Adler-32s
    std::int64_t undoSize = 0;
    std::vector<WindowMismatch> mismatches;  // windows that differ from their Adler-32, when forced
    bool unchanged = false;                  // none of what the patch writes changes the original, when forced
};

// Writes `undo`: a VCDIFF patch that, applied to the patched file (`xdelta3 -d -s PATCHED UNDO OUT`), gives back
// `original` byte for byte. Each window copies from the patched file where it agrees with the original and adds
// the original's bytes elsewhere, with its Adler-32; the patched file is never written out. A window of the patch
// whose output, decoded on `original`, differs from its Adler-32 throws a ChecksumMismatch, nothing written, unless
// forced. Windows without an Adler-32 are taken as they decode. An original that already holds every byte the
// patch writes, its size included (the patched file, most likely), is refused the same way.
UndoResult writeUndo(const std::filesystem::path& patch, const std::filesystem::path& original,
                     const std::filesystem::path& undo, const UndoOptions& options, ProgressObserver& progress);
// The same into a file the caller commits (with others, such as a log): flushed, not moved into place.
UndoResult writeUndo(const std::filesystem::path& patch, const std::filesystem::path& original, ReplacingFile& undo,
                     const UndoOptions& options, ProgressObserver& progress);

enum class ImageState { Unpatched, Patched, Neither };

struct CheckResult {
    ImageState state = ImageState::Neither;
    std::vector<std::string> explanation;  // one sentence per finding
};

// Whether `image` is the file the patch applies to, the file it makes, or neither: by the size and the windows'
// Adler-32s of the output, then by decoding the patch on the image and comparing its windows with theirs.
// The patch and the image as the caller opened them are read instead of opening the paths, where given.
CheckResult check(const std::filesystem::path& patch, const std::filesystem::path& image, ProgressObserver& progress,
                  const File* patchFile = nullptr, const File* imageFile = nullptr);

struct VerifyResult {
    bool undoes = false;
    std::string difference;  // the first thing that keeps the undo from restoring the original
    std::int64_t bytes = 0;  // the original's, as the disc it holds
};

// Proves, reading only (the patched file goes to an unnamed scratch file beside the original), that `undo`
// applied to what `patch` makes of `original` gives back `original` exactly.
// The patch and the original as the caller opened them are read instead of opening the paths, where given.
VerifyResult verifyUndo(const std::filesystem::path& patch, const std::filesystem::path& undo,
                        const std::filesystem::path& original, ProgressObserver& progress,
                        const File* patchFile = nullptr, const File* originalFile = nullptr,
                        const File* undoFile = nullptr);

}  // namespace tolvane::engine::vcdiff
