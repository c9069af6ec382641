#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/io/Error.h"

// What every format's entry points share: the requests and results of reverse, apply, check and verify, so that the
// command line writes each command once.
namespace tolvane::engine {

class File;
class ReplacingFile;

// A file a request names, as the command line opened it once for the whole run: entry points read it instead of
// opening the path again. nullptr where it could not be opened: the entry point opens the path itself and says
// what is wrong in its format's words.
using OpenedInput = const File*;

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

// What reverse is asked: the files, and how the undo is made.
struct ReverseRequest {
    std::filesystem::path patch;
    std::filesystem::path image;  // the unpatched file
    std::string undo;             // where the undo goes; empty: named after the patch, by the format's rule
    bool debug = false;           // also write a log of the undo's pieces or records
    bool strict = false;          // refuse, writing nothing, where the image does not fit the patch
    bool lzma = false;            // formats that pack sections (FormatAbilities::packedUndo)
    bool force = false;           // formats with checksums per window (FormatAbilities::forcedUndo)
    bool withEdc = false;         // formats with sector-fix records (FormatAbilities::sectorFix): add them
    OpenedInput patchFile = nullptr;
    OpenedInput imageFile = nullptr;
};

// An interrupted apply that the next apply on the image rolled back, from the undo data left beside it.
struct RolledBack {
    std::string patchName;        // the patch that run applied; empty where the undo data does not say
    bool changedNothing = false;  // the image held what it held before that run: only the undo data went
    std::int64_t bytes = 0;       // put back
    std::int64_t restoredSize = 0;
};

// What a run tells as it goes, before its result, so that the command line prints it when it happens.
class RunReport {
public:
    RunReport() = default;
    RunReport(const RunReport&) = delete;
    RunReport& operator=(const RunReport&) = delete;
    RunReport(RunReport&&) = delete;
    RunReport& operator=(RunReport&&) = delete;
    virtual ~RunReport() = default;
    // Lines the user should be warned of, such as what makes the image a misfit.
    virtual void warnings(const std::vector<std::string>& lines) = 0;
    // An apply in place rolled back an earlier one that did not finish.
    virtual void rolledBack(const std::filesystem::path& image, const RolledBack& rollback) = 0;
    // An apply in place saved the undo data it patches through, beside the image, before the first byte changes.
    virtual void undoDataSaved(const std::filesystem::path& journal) = 0;
};

// A report that keeps nothing, for callers that want only the result.
class NoReport final : public RunReport {
public:
    void warnings(const std::vector<std::string>&) override {}
    void rolledBack(const std::filesystem::path&, const RolledBack&) override {}
    void undoDataSaved(const std::filesystem::path&) override {}
};

// With sector-fix records asked for (--with-edc, --fix-edc): whether the image is a raw CD image, and what was done.
struct SectorCodesDone {
    bool rawCd = false;
    std::int64_t sectors = 0;      // whose codes the undo writes back, or that were made again
    std::int64_t records = 0;      // of the undo that carry them
    std::int64_t leftAsFound = 0;  // sectors written into whose codes did not hold before, left as found
    std::int64_t recomputed = 0;   // an undo made for the patched disc as apply --fix-edc leaves it: sectors whose
                                   // codes that apply makes again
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
    OpenedInput patchFile = nullptr;
    OpenedInput imageFile = nullptr;
};

struct UndoResult {
    std::int64_t pieces = 0;
    std::int64_t copiedBytes = 0;   // that the undo takes from the patched file
    std::int64_t literalBytes = 0;  // that the undo carries (run records count their length)
    std::int64_t patchedSize = 0;
    std::int64_t originalSize = 0;
    std::int64_t undoSize = 0;       // of the undo patch itself
    std::vector<std::string> notes;  // what the user should know, such as an undo some appliers read otherwise

    std::filesystem::path undoPath;  // where the undo was written
    std::filesystem::path logPath;   // and its log; empty without one
    // A strict reverse found the image a misfit, so nothing was written (the other members are empty).
    bool misfitRefused = false;
    // The reversal failed before writing, saying this, whatever bytes it holds (the other members are empty).
    std::optional<std::string> failed;
    // Formats whose undo is told done without counts (their records are the source's, one for one).
    bool counted = true;
    std::optional<SectorCodesDone> codes;  // with withEdc
    // With withEdc, formats whose undo carries the codes as bytes (not records of their own): `sectors` those whose
    // code bytes it carries; with FormatAbilities::fixedInput, `recomputed` those whose codes the disc it takes has
    // made again.
    std::optional<SectorCodesDone> carriedCodes;
    bool keptUndoData = false;  // the undo carries undo data, kept from its source
};

// What apply is asked.
struct ApplyRequest {
    std::filesystem::path image;
    std::filesystem::path patch;
    std::filesystem::path output;  // empty: the image is replaced, or patched in place
    bool force = false;            // write even when a check fails
    bool undo = false;             // formats with undo data: write that instead of the patch's bytes
    bool fixEdc = false;           // formats with sector-fix records: make again the codes the patch breaks
    OpenedInput patchFile = nullptr;
    OpenedInput imageFile = nullptr;
};

struct ApplyOptions {
    std::filesystem::path image;
    std::filesystem::path patch;
    std::filesystem::path output;  // empty: the image is replaced, once the new one is complete
    bool force = false;            // write even when a check fails
    // Where the patched disc's bytes go instead of a new file at the destination, for a caller that writes them as
    // an image of another kind; left uncommitted.
    ReplacingFile* disc = nullptr;
    OpenedInput patchFile = nullptr;
    OpenedInput imageFile = nullptr;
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
    // Written as an image's own files (a CUE sheet's track files): how many were written anew, and how many left
    // untouched; -1 where the patched disc went into one file.
    std::int64_t filesWritten = -1;
    std::int64_t filesKept = 0;
    // With fixEdc, formats that count pieces: `sectors` those whose codes were made again.
    std::optional<SectorCodesDone> fixedCodes;

    // Formats that count records and the bytes they carry instead of pieces, sizes and checks.
    struct Records {
        std::int64_t records = 0;
        std::int64_t dataBytes = 0;
        bool undo = false;                     // the bytes written were the patch's undo data
        bool mayLeaveGrowth = false;           // an undo wrote up to the image's end, which growth it cannot take back
        std::optional<SectorCodesDone> codes;  // with fixEdc
    };
    std::optional<Records> records;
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

// What check is asked: a patch and the file to hold against it.
struct CheckRequest {
    std::filesystem::path patch;
    std::filesystem::path image;
    OpenedInput patchFile = nullptr;
    OpenedInput imageFile = nullptr;
};

// What verify is asked: whether `reverse` undoes `source` on the unpatched `image`.
struct VerifyRequest {
    std::filesystem::path source;
    std::filesystem::path reverse;
    std::filesystem::path image;
    OpenedInput sourceFile = nullptr;
    OpenedInput reverseFile = nullptr;
    OpenedInput imageFile = nullptr;
};

// Something wrong with a patch's own bytes, found as it was read: what, where in the patch, and the numbers that
// say it. The command line puts it in words; which members a kind fills is said beside it.
struct PatchFinding {
    enum class Kind {
        OwnCrcFails,          // its bytes give the CRC-32 `computed`, it says `stated` (UPS, BPS)
        FrameTooShort,        // the file is `size` bytes, fewer than the `needed` its sizes and CRCs take (UPS, BPS)
        NumberCutShort,       // the number for `part` that begins at `at` runs into the CRCs (UPS, BPS)
        ShorterThanHeader,    // the file is `size` bytes, shorter than the `version` header of `needed` (PPF)
        NoRoomForRecords,     // the file is `size` bytes; the `version` header is `needed` and records follow (PPF)
        NegativeTextLength,   // its description block gives the length `value` (PPF)
        TextPastHeader,       // its description block, `needed` bytes and `value` of text, reaches the header (PPF)
        NoRecords,            // PPF
        RecordHeaderPastEnd,  // the record at `at` has a header that runs past the record area's end `end` (PPF)
        RecordDataPastEnd,    // the same, of the record's data (PPF)
        NegativeTarget,       // the record at `at` has data for the target offset `value`, below 0 (PPF)
        PastLargestOffset,    // the record at `at` has `needed` bytes for `value` that run past 2^63 - 1 (PPF)
        TooShort,             // the file is `size` bytes, too few for the format (IPS)
        EndsWithoutEof,       // at `at`, with `left` bytes where a record or EOF should be (IPS)
        CutShort,             // `part` at `at` needs `needed` bytes, `left` are left (IPS)
        RecordCutShort,       // the record at `at` says `needed` bytes, `left` are left (IPS)
        RunRecordCutShort,    // the run record at `at` needs 3 more bytes, `left` are left (IPS)
        EmptyRunRecord,       // the run record at `at` for the file's offset `value` has length 0 (IPS)
        BytesAfterEof,        // `left` bytes after EOF, from `at` (IPS)
        EndsInside,           // the patch ends at `at`, inside `part` (VCDIFF)
        UnknownHeaderBits,    // its header indicator, at `at`, has unknown bits set (VCDIFF)
        UnknownCompressor,    // the secondary compressor id `value`, at `at`, is unknown (VCDIFF)
        OwnCodeTable,         // it brings its own code table, said at `at` (VCDIFF)
        AppHeaderPastEnd,     // the application header's length `value`, at `at`, runs past the end (VCDIFF)
        EncodingPastEnd,      // window `window` at `at`: its delta encoding of `value` bytes runs past the end (VCDIFF)
        WindowHeader,         // window `window` at `at` has the fault `windowFault` (VCDIFF)
    };
    // What the patch was read for where it ended.
    enum class Part {
        None,
        RecordOffset,
        RecordSize,
        RunLength,
        RunByte,
        TruncationSize,
        Signature,
        HeaderIndicator,
        SecondaryId,
        AppHeaderLength,
        AppHeader,
        WindowIndicator,
        SegmentLength,
        SegmentPosition,
        EncodingLength,
        TargetLength,
        DeltaIndicator,
        DataLength,
        InstructionLength,
        AddressLength,
        WindowChecksum,
        SourceSize,
        TargetSize,
        MetadataSize,
    };
    // What is wrong with a VCDIFF window's header.
    enum class WindowFault {
        None,
        UnknownIndicatorBits,
        SourceAndTarget,
        SegmentBeyondAnyFile,  // `value` bytes at `position`
        TargetSegmentPastOutput,
        OutputTooLarge,  // `value` bytes, where a window may have `needed`
        UnknownDeltaBits,
        CompressedWithoutCompressor,
        EncodingLengthMismatch,  // `value`, where its parts are `sections` (header, data, instructions, addresses)
        OutputPastAnyFile,
    };
    Kind kind = Kind::NoRecords;
    Part part = Part::None;
    WindowFault windowFault = WindowFault::None;
    std::int64_t at = 0;
    std::int64_t end = 0;
    std::int64_t size = 0;
    std::int64_t needed = 0;
    std::int64_t left = 0;
    std::int64_t value = 0;
    std::int64_t position = 0;
    std::int64_t window = 0;  // VCDIFF: counted from 1
    std::array<std::int64_t, 4> sections{};
    std::uint32_t stated = 0;
    std::uint32_t computed = 0;
    std::string version = {};  // PPF: the version whose layout the patch was read in, "PPF 2.0"
    bool operator==(const PatchFinding&) const = default;
};

// A patch found damaged as it was read: the message says it as reverse, apply and verify refuse it; the finding is
// what check hands on as data.
class PatchDamaged : public EngineError {
public:
    PatchDamaged(const std::string& message, PatchFinding finding)
        : EngineError(message), m_finding(std::move(finding)) {}
    const PatchFinding& finding() const { return m_finding; }

private:
    PatchFinding m_finding;
};

// What `check` says about a file held against a patch.
struct CheckResult {
    // Damaged: the patch's own bytes are faulty (its checksum fails them, it is cut short, a record runs past its
    // end), so it fits no file; `findings` say what was found.
    enum class State { Unpatched, Patched, Neither, Damaged };
    State state = State::Neither;
    std::vector<std::string> explanation;  // lines for the user
    std::vector<PatchFinding> findings;    // with Damaged
    // Where the check held the whole image's CRC-32 against the patch's (UPS, BPS): what it read, and what the patch
    // says its source is, so that both can be named without a second read.
    struct Crcs {
        std::int64_t imageSize = 0;
        std::uint32_t imageCrc = 0;
        std::int64_t sourceSize = 0;
        std::uint32_t sourceCrc = 0;
    };
    std::optional<Crcs> crcs;
};

// A reverse refused because the image is not the file the patch names as its source by size and CRC-32 (UPS, BPS):
// the message says so, and `crcs` gives the image's and the source's, so that the caller can name both without a
// second read.
class NotTheSource : public EngineError {
public:
    NotTheSource(const std::string& message, const CheckResult::Crcs& crcs) : EngineError(message), m_crcs(crcs) {}
    const CheckResult::Crcs& crcs() const { return m_crcs; }

private:
    CheckResult::Crcs m_crcs;
};

struct VerifyResult {
    bool undoes = false;
    std::string difference;               // where the result first differs, when it does
    std::int64_t bytes = 0;               // compared
    std::optional<std::int64_t> records;  // formats that count the records compared, whose data `bytes` counts
    std::vector<std::string> notes;
};

// The verdict on a patch found damaged as it was read.
inline CheckResult damagedVerdict(const PatchDamaged& damage) {
    CheckResult result;
    result.state = CheckResult::State::Damaged;
    result.findings = {damage.finding()};
    return result;
}

}  // namespace tolvane::engine
