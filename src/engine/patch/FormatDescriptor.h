#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/patch/Results.h"

namespace tolvane::engine {

class File;
class ProgressObserver;
class ReplacingFile;

// What a format's patches can do besides being reversed, applied, described, checked and verified.
struct FormatAbilities {
    bool undoData = false;  // a patch can carry the bytes it overwrites, which apply --undo writes back
    bool addUndo = false;   // add-undo writes patches of this format, with undo data
    // The undo can write back the EDC/ECC of the sectors the patch changes (reverse --with-edc): records after a
    // patch's own, or bytes the undo carries instead of copying them, whatever the patched file holds there.
    bool sectorFix = false;
    // With sectorFix: the undo names the checksum of the one patched file it takes, so made --with-edc it is the
    // undo of the patched disc as apply --fix-edc leaves it, and its appliers refuse the disc the patch alone makes.
    bool fixedInput = false;
    bool packedUndo = false;   // the undo's sections can be packed (reverse --lzma)
    bool forcedUndo = false;   // the undo can be written past a failed checksum of the patch (reverse --force)
    bool forcedApply = false;  // apply --force writes past the patch's failed checks, into a copy too
};

// How reverse holds the image against the patch before it writes the undo.
enum class ReverseCheck {
    None,        // the undo's own reading checks the image (sizes and CRC-32s)
    Always,      // a misfit is warned about, and --strict refuses it; a check that cannot run is left to the undo
    WhenStrict,  // only --strict pays for the check, which refuses a misfit
};

// What add-undo is asked: a patch of a format that can (FormatAbilities::addUndo) and the unpatched image it makes
// its change on.
struct AddUndoRequest {
    std::filesystem::path source;
    std::filesystem::path image;  // only ever read, as the disc it holds
    std::string output;           // where the new patch goes; empty: named after the source, by the format's rule
    // On a raw CD image: records after the others of the EDC/ECC of every sector the source writes into, as
    // apply --fix-edc leaves them, with the image's own as their undo bytes.
    bool withEdc = false;
    OpenedInput sourceFile = nullptr;
    OpenedInput imageFile = nullptr;
};

struct AddUndoResult {
    std::filesystem::path output;  // where the new patch was written
    std::int64_t records = 0;
    std::int64_t dataBytes = 0;  // patch bytes, as many undo bytes again
    std::int64_t fileSize = 0;
    std::vector<std::string> warnings;
    std::vector<std::string> notes;  // what the user should know of the patch written
    // With withEdc: whether the image is a raw CD image, the sectors whose codes records carry, and those records.
    std::optional<SectorCodesDone> codes;
};

// What the command line runs of a format, with the results every format shares (engine/patch/Results.h). Each
// opens the files the request names once and reads them for the whole run.
struct FormatEntryPoints {
    // Writes the undo (and its log) and moves them into place once both are complete.
    UndoResult (*reverse)(const ReverseRequest& request, RunReport& report, ProgressObserver& progress);
    // Writes the patched image, a new file in its place or the copy the request names.
    ApplyResult (*apply)(const ApplyRequest& request, RunReport& report, ProgressObserver& progress);
    CheckResult (*check)(const CheckRequest& request, ProgressObserver& progress);
    VerifyResult (*verify)(const VerifyRequest& request, ProgressObserver& progress);
    std::string_view misfit;                     // what --strict's refusal says of the image: "does not look unpatched"
    std::string_view undoCalled = "undo patch";  // what messages call the undo reverse writes
    // Verify reads the reverse patch in the source's layout, so that one of another format shows as differing
    // bytes; otherwise a reverse patch of another format than the source's is refused first.
    bool reverseInSourceLayout = false;
    // Writes a patch of the format with undo data that makes the source's change on the image, moved into place
    // once complete; an EngineError says why it was not. nullptr for a format without FormatAbilities::addUndo.
    AddUndoResult (*addUndo)(const AddUndoRequest& request, ProgressObserver& progress) = nullptr;
    std::string_view addUndoWrites{};  // what add-undo calls the patch it writes: "PPF 3.0 patch"
};

// The steps of a format whose undo is written into a file the caller opens and whose patched file is written as
// the disc's bytes: reverseBytes and applyBytes run them for the entry points (see ByteRuns.h).
struct ByteFormat {
    std::string_view name;
    UndoResult (*writeUndo)(const UndoOptions& options, ReplacingFile& undo, ProgressObserver& progress);
    ApplyResult (*apply)(const ApplyOptions& options, ProgressObserver& progress);
    CheckResult (*check)(const CheckRequest& request, ProgressObserver& progress);
    ReverseCheck reverseCheck = ReverseCheck::None;
    // Its undo names the checksum of the one patched file it takes (FormatAbilities::fixedInput): made --with-edc,
    // it is made for the patched disc as apply --fix-edc leaves it (UndoOptions::fixedDisc).
    bool fixedInput = false;
};

// What a patch says of the file it was made for, read from its header alone: the facts that tell one layout of a
// disc (the merged disc, one track's file) from another, cheapest first.
struct SourceClaim {
    // The sizes of a file it fits: the source's, and the target's that a patched file has. Empty where the format
    // carries none.
    std::vector<std::int64_t> sizes;
    // Their CRC-32s, which tell apart files of the same size; empty where the format carries none.
    std::vector<std::uint32_t> crcs;
    // Bytes the source holds at `checkAt` (PPF's check block); empty where the patch carries none.
    std::int64_t checkAt = 0;
    std::vector<std::uint8_t> checkBytes;
    // The sizes are only those of the file the patch makes (VCDIFF names no source's size).
    bool sizesMade = false;
    // The source is at least this long: its copies reach that far.
    std::int64_t reach = 0;
    // Where the format checks its output instead of naming a CRC-32: whether a file of `size` bytes, read by `read`,
    // is the source or the patched file the patch describes (VCDIFF: one window's output decoded on the file, or the
    // file's own bytes there, against the window's Adler-32). Reads the patch, which stays open while it is called;
    // empty where the format has no such check.
    std::function<bool(std::int64_t size, const std::function<void(std::int64_t, std::span<std::uint8_t>)>& read)>
        holds;
};

// A patch format as its room describes it. Each room owns its magics: nothing else spells them.
struct FormatDescriptor {
    std::string_view name;                       // as messages name it: "BPS"
    std::span<const std::string_view> versions;  // what help texts list after the name: "1.0", ...; or none
    std::string_view knownAs;                    // what help texts add in brackets: "xdelta3"; or nothing
    std::span<const std::string_view> magics;    // each of its patches begins with one of these
    std::span<const std::string_view> endings;   // the file name endings its patches go by, lower case, no dot
    FormatAbilities can;
    // Its reverse, apply, check and verify.
    const FormatEntryPoints* run = nullptr;
    // What a patch of it says of its source; nullptr where the format says nothing (IPS). Throws an EngineError for
    // a patch whose header cannot be read.
    SourceClaim (*source)(const File& patch) = nullptr;
};

// A magic and the format that owns it.
struct MagicMatch {
    const FormatDescriptor* format = nullptr;
    std::string_view magic;
};

// The format among `formats` whose magic `firstBytes` begin with. Where one magic is the start of another, the
// longest that the bytes hold wins, so the order of `formats` never matters.
std::optional<MagicMatch> matchMagic(std::span<const FormatDescriptor* const> formats,
                                     std::span<const std::uint8_t> firstBytes);

// The length of the longest magic among `formats`.
std::size_t longestMagic(std::span<const FormatDescriptor* const> formats);

// A patch's first bytes, as many as the longest magic (fewer when the file is shorter), and the format they name.
struct PatchStart {
    std::vector<std::uint8_t> bytes;
    std::optional<MagicMatch> match;
};

// Reads the first bytes of an open patch and tells its format among `formats`.
PatchStart readPatchStart(const File& patch, std::span<const FormatDescriptor* const> formats);

}  // namespace tolvane::engine
