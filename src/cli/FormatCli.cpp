/*
 * Runs the engine's reverse, apply, check and verify for the commands and turns each result into
 * text and an exit status of 0 or 1. patchFormatOf picks a format descriptor from the start of the
 * patch, and the run functions call the engine through that descriptor's entry points. Reverse and
 * apply show progress and pass on what the engine reports midway; check and verify run quietly.
 * Where a caller passes `done`, it gets the engine's result for notes of its own. Exceptions other
 * than a refused apply go through to the caller.
 */
#include "cli/FormatCli.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

#include "cli/Command.h"
#include "cli/EdcOptions.h"
#include "cli/FormatInfo.h"
#include "cli/PatchFindings.h"
#include "cli/TerminalProgress.h"
#include "engine/formats/Formats.h"
#include "engine/image/Images.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/ProgressObserver.h"
#include "engine/ppf/UndoDataNote.h"
#include "engine/ppfops/ReverseFiles.h"

namespace tolvane::cli {

namespace {

// What a run tells as it goes, printed when it happens: warnings on stderr, the rollback of an earlier apply and the
// undo data kept while patching on stdout (that line flushed, as it says what a kill leaves).
class TerminalReport final : public engine::RunReport {
public:
    // Only a reference is kept, so the progress must be declared before the report and outlive it,
    // as reverseWith and applyWith do.
    explicit TerminalReport(TerminalProgress& progress) : m_progress(progress) {}
    void warnings(const std::vector<std::string>& lines) override {
        // The progress display is ended only when there is something to print; an empty list
        // leaves it running.
        if (!lines.empty()) {
            m_progress.finish();
        }
        warn(lines);
    }
    void rolledBack(const std::filesystem::path& image, const engine::RolledBack& rollback) override {
        m_progress.finish();
        // A rollback without a known patch name drops the "of ..." part, leaving "An earlier apply
        // on" and the image.
        std::cout << "An earlier apply"
                  << (rollback.patchName.empty() ? "" : std::string(" of ") + engine::quoted(rollback.patchName))
                  << " on " << engine::quoted(image);
        // Either branch ends the sentence begun above, so both must close it with the line break.
        if (rollback.changedNothing) {
            std::cout << " did not finish, but the image holds what it held before that apply; its undo data was "
                         "removed.\n";
        } else {
            std::cout << " did not finish; rolled the image back (" << rollback.bytes << " bytes put back, size "
                      << rollback.restoredSize << " bytes).\n";
        }
    }
    void undoDataSaved(const std::filesystem::path& journal) override {
        m_progress.finish();
        std::cout << "Keeping undo data in " << engine::quoted(journal)
                  << " while patching; if this run is interrupted, the next \"tolvane-cli apply\" on the image "
                  << "rolls it back." << std::endl;
    }

private:
    TerminalProgress& m_progress;
};

std::string bytes(std::int64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string sectors(std::int64_t count) {
    return std::to_string(count) + (count == 1 ? " sector" : " sectors");
}

// Ends in "so " because each user completes the sentence with its own consequence.
constexpr const char* kNotRawCd = "the image is not a raw CD image (2352-byte sectors with the sync pattern), so ";

// What a format that counts records says of its apply.
void printRecords(const engine::ApplyRequest& request, const engine::ApplyResult& result) {
    // Dereferenced unchecked: applyWith calls this only where the result has records.
    const engine::ApplyResult::Records& r = *result.records;
    // An empty output path means the image itself was patched. The outer parentheses are needed,
    // as << binds tighter than ?: and would otherwise take the condition alone.
    std::cout << (request.output.empty()
                      ? (r.undo ? "Undid the patch on " : "Patched ") + engine::quoted(request.image) + " in place: "
                      : std::string("Wrote the ") + (r.undo ? "undone" : "patched") + " copy " +
                            engine::quoted(request.output) + ": ")
              << r.records << (r.records == 1 ? " record, " : " records, ") << r.dataBytes
              << (r.undo ? " bytes of undo data" : " bytes of data");
    // Only growth is told here: 1000 bytes before and 1200 after add the clause, equal sizes add
    // nothing.
    if (result.sizeAfter > result.sizeBefore) {
        std::cout << "; the image grew from " << result.sizeBefore << " to " << result.sizeAfter << " bytes";
    }
    // What became of the image's own files, where they were written: in place, how many of them; for a new sheet,
    // its files.
    if (result.filesWritten >= 0) {
        // A negative count means there are no track files to speak of. With 3 written and 0 kept
        // the text is "with its 3 track files"; with 2 written and 1 kept it is "2 of its 3 track
        // files written anew".
        if (result.filesKept == 0 && result.filesWritten > 0) {
            std::cout << "; with its " << result.filesWritten << " track files";
        } else {
            std::cout << "; " << result.filesWritten << " of its " << result.filesWritten + result.filesKept
                      << " track files written anew";
        }
    }
    std::cout << ".\n";
    // The codes are present only where the apply dealt with them, so `asked` is passed as true.
    if (r.codes) {
        noteFixedCodes(true, r.codes->rawCd, r.codes->sectors, r.codes->leftAsFound);
    }
    if (r.mayLeaveGrowth) {
        std::cout << "Note: the patch writes up to the image's last byte. If applying it made the image longer, "
                     "the undo could not take that back: PPF cannot shrink an image, so it keeps its "
                  << result.sizeAfter << " bytes.\n";
    }
}

// What an undo that carries the codes as bytes says of them (reverse --with-edc).
void noteCarriedCodes(const engine::SectorCodesDone& codes, const engine::FormatDescriptor& format) {
    // The order of the cases matters: without raw sectors the counts mean nothing, and a
    // fixed-input format with 0 recomputed sectors must be caught before the general fixed-input
    // text, which would tell of a disc that differs from the patched one. The last case counts
    // `sectors`, not `recomputed`, since there the codes are written back as bytes.
    if (!codes.rawCd) {
        std::cout << "EDC/ECC: " << kNotRawCd << "the " << format.run->undoCalled << " carries no codes.\n";
    } else if (format.can.fixedInput && codes.recomputed == 0) {
        std::cout << "EDC/ECC: the patch breaks no sector's codes, so the undo patch takes the disc as the patch "
                     "leaves it, which apply --fix-edc leaves as it is.\n";
    } else if (format.can.fixedInput) {
        std::cout << "EDC/ECC: the undo patch is made for the patched disc as apply --fix-edc leaves it, the codes of "
                  << sectors(codes.recomputed)
                  << " made again; it gives back the original from that disc, and refuses the disc as the patch alone "
                     "leaves it.\n";
    } else {
        std::cout << "EDC/ECC: the undo patch also writes back the codes of " << sectors(codes.sectors)
                  << " the patch changes.\n";
    }
}

// Refuses a reverse patch of another format than the source's.
void requireSameFormat(const engine::VerifyRequest& request, const engine::FormatDescriptor& format) {
    // May be null; the reverse patch is then opened by its path.
    const engine::File* reverse = request.reverseFile;
    // Formats are compared by the address of their descriptor, so each format must have just one.
    // The open file is duplicated because patchFormatOf takes an optional that owns its file,
    // while the request's own must stay usable.
    if (&(reverse != nullptr ? patchFormatOf(std::optional<engine::File>(reverse->duplicate()))
                             : patchFormatOf(request.reverse.string())) != &format) {
        // Opening it says what is wrong when it cannot be read.
        (void)engine::File::openForReading(request.reverse);
        // Reached only when the file could be opened, so the message can speak of its format
        // rather than of a failed read.
        throw engine::EngineError("The reverse patch " + engine::quoted(request.reverse) + " is not a " +
                                  std::string(format.name) + " patch, as the source patch is.");
    }
}

}  // namespace

// Replaces control characters, apart from newline and tab, with '?', one for one, so text from a
// patch cannot steer the terminal: an escape byte followed by "[2J" comes out as "?[2J".
std::string printableText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters; the cast keeps them, and with them UTF-8 text, as they are.
        const auto u = static_cast<unsigned char>(c);
        out.push_back((u < 0x20 && c != '\n' && c != '\t') || u == 0x7F ? '?' : c);
    }
    return out;
}

// A failed open gives nothing instead of an error, which leaves it to the caller to go on without
// the file or to report it.
std::optional<engine::File> openInput(const std::string& path) {
    try {
        return engine::File::openForReading(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Tries for write access first and falls back to reading, so a read-only image still yields a
// file. The result does not say which of the two it was; nothing comes back only when both fail.
std::optional<engine::File> openImageToPatch(const std::string& path) {
    try {
        return engine::File::openForPatching(path);
    } catch (const std::exception&) {
        return openInput(path);
    }
}

// Ends in the unclaimed format in three cases: no file, a start that matches no format, and an
// error while reading the start. The caller thus gets a usable descriptor without having to catch
// anything from the read.
const engine::FormatDescriptor& patchFormatOf(const std::optional<engine::File>& patch) {
    if (patch) {
        try {
            if (const std::optional<engine::MagicMatch> match = engine::readPatchStart(*patch).match) {
                return *match->format;
            }
        } catch (const std::exception&) {
            // The format's reader reports it.
        }
    }
    return engine::unclaimedFormat();
}

// A path that cannot be opened also ends in the unclaimed format.
const engine::FormatDescriptor& patchFormatOf(const std::string& patch) {
    return patchFormatOf(openInput(patch));
}

void refuseMisreadImage(const std::string& path, const std::optional<engine::File>& image,
                        const engine::FormatDescriptor& format) {
    // The qualified calls reach the engine's function of the same name; an image that is already
    // open is handed over with its path.
    if (image) {
        engine::image::refuseMisreadImage(path, *image, {format.name, true});
    } else {
        engine::image::refuseMisreadImage(path, {format.name, true});
    }
}

// Returns a pointer to the function that builds the fields for a patch path, found by the format's
// exact name: "BPS" gives bpsInfo. A name not in the table gives null, so callers must test before
// calling, and a new format needs its line here.
InfoFields (*infoOf(const engine::FormatDescriptor& format))(const std::string& patch) {
    // One line per format: what info shows is each format's own.
    static constexpr std::pair<std::string_view, InfoFields (*)(const std::string&)> kFields[] = {
        {"PPF", ppfInfo}, {"IPS", ipsInfo}, {"UPS", upsInfo}, {"BPS", bpsInfo}, {"VCDIFF", vcdiffInfo}};
    for (const auto& [name, fields] : kFields) {
        if (name == format.name) {
            return fields;
        }
    }
    return nullptr;
}

int reverseWith(const engine::ReverseRequest& request, const engine::FormatDescriptor& format,
                engine::UndoResult* done) {
    const engine::FormatEntryPoints& run = *format.run;
    TerminalProgress progress("Reversing");
    TerminalReport report(progress);
    const engine::UndoResult result = run.reverse(request, report, progress);
    progress.finish();
    // Copied before the failures are looked at, so the caller also sees a failed or refused
    // result; the copy leaves `result` whole for the text below.
    if (done != nullptr) {
        *done = result;
    }
    if (result.failed) {
        std::cerr << "tolvane-cli: " << *result.failed << '\n';
        return 1;
    }
    // Nothing was written in this case, so it returns before any of the lines that tell of a
    // patch.
    if (result.misfitRefused) {
        std::cerr << "tolvane-cli: the image " << run.misfit << ", so no " << run.undoCalled
                  << " was written (leave out --strict to write it all the same).\n";
        return 1;
    }
    warn(result.notes);
    // Formats that count pieces get the full account, others one fixed line. Copied bytes are
    // named only when there are some, so an undo patch of literal data alone goes straight to the
    // bytes carried.
    if (result.counted) {
        std::cout << "Wrote the " << format.name << " undo patch " << engine::quoted(result.undoPath) << " ("
                  << bytes(result.undoSize) << "): " << result.pieces
                  << (result.pieces == 1 ? " piece, " : " pieces, ");
        if (result.copiedBytes > 0) {
            std::cout << bytes(result.copiedBytes) << " copied from the patched file, ";
        }
        std::cout << bytes(result.literalBytes) << " carried. Applied to the patched file ("
                  << bytes(result.patchedSize) << ") it gives back " << engine::quoted(request.image) << " ("
                  << bytes(result.originalSize) << ").\n";
        if (!result.logPath.empty()) {
            std::cout << "Wrote the log of its pieces to " << engine::quoted(result.logPath) << ".\n";
        }
    } else {
        std::cout << engine::kReversedOk << '\n';
    }
    // `codes` stands for code bytes in records of their own after the copied ones, `carriedCodes`
    // further down for those worked into the undo patch; each is told only where the engine filled
    // it in.
    if (result.codes && result.codes->rawCd) {
        std::cout << "EDC/ECC: " << result.codes->records << (result.codes->records == 1 ? " record" : " records")
                  << " after the copied ones write back the codes of " << sectors(result.codes->sectors) << ".\n";
    } else if (result.codes) {
        std::cout << "EDC/ECC: " << kNotRawCd << "the " << run.undoCalled << " carries no codes.\n";
    }
    if (result.keptUndoData) {
        std::cout << "Note: " << engine::kUndoDataKeptNote << '\n';
    }
    if (result.carriedCodes) {
        noteCarriedCodes(*result.carriedCodes, format);
    }
    return 0;
}

int applyWith(const engine::ApplyRequest& request, const engine::FormatDescriptor& format, engine::ApplyResult* done) {
    TerminalProgress progress(request.undo ? "Undoing" : "Applying");
    TerminalReport report(progress);
    engine::ApplyResult result;
    try {
        // A refusal is an expected outcome: it becomes a message and status 1, and only the checks
        // made so far reach `done`, whose other members stay as they were. noteWrongSource can
        // take those checks, so the image need not be read again.
        result = format.run->apply(request, report, progress);
    } catch (const engine::ApplyRefused& refused) {
        progress.finish();
        std::cerr << "tolvane-cli: " << refused.what() << '\n';
        if (done != nullptr) {
            done->checks = refused.checks();
        }
        return 1;
    }
    progress.finish();
    warn(result.notes);
    if (done != nullptr) {
        *done = result;
    }
    // Formats that count records have their own wording and are finished here; the rest of the
    // function speaks of pieces.
    if (result.records) {
        printRecords(request, result);
        return 0;
    }
    const bool files = result.filesWritten >= 0;
    // With 2 files written and 1 kept this gives "(2 of its 3 track files written anew)"; a
    // negative count gives the text for a single file.
    const std::string inPlace = files ? " (" + std::to_string(result.filesWritten) + " of its " +
                                            std::to_string(result.filesWritten + result.filesKept) +
                                            " track files written anew)"
                                      : " (a new file in its place)";
    const std::string copy = files ? " with its " + std::to_string(result.filesWritten) + " track files" : "";
    std::cout << (request.output.empty() ? "Patched " + engine::quoted(request.image) + inPlace
                                         : "Wrote the patched copy " + engine::quoted(request.output) + copy)
              << ": " << result.pieces << (result.pieces == 1 ? " piece" : " pieces");
    // Tells of shrinking as well as growth, unlike printRecords.
    if (result.sizeAfter != result.sizeBefore) {
        std::cout << "; the file went from " << bytes(result.sizeBefore) << " to " << bytes(result.sizeAfter);
    }
    // Failed checks are left out of this line, which lists only what was confirmed.
    for (const engine::ApplyCheck& check : result.checks) {
        if (check.passed) {
            std::cout << "; " << check.what << " " << check.found;
        }
    }
    std::cout << ".\n";
    if (const std::optional<engine::SectorCodesDone>& codes = result.fixedCodes) {
        noteFixedCodes(true, codes->rawCd, codes->sectors, codes->leftAsFound);
    }
    return 0;
}

int checkWith(const engine::CheckRequest& request, const engine::FormatDescriptor& format, engine::CheckResult* done) {
    engine::NoProgress quiet;
    engine::CheckResult result = format.run->check(request, quiet);
    int status = 0;
    if (result.state == engine::CheckResult::State::Damaged) {
        status = tellDamaged(result, format, request.patch);
    } else {
        // The explanation is the answer asked for and goes to stdout, while damage goes to stderr
        // through tellDamaged.
        for (const std::string& line : result.explanation) {
            std::cout << line << '\n';
        }
        // Only an unpatched image gives 0; any other state gives 1, so scripts can take 0 as
        // "ready for this patch".
        status = result.state == engine::CheckResult::State::Unpatched ? 0 : 1;
    }
    // Moved last, after the status and the text have been drawn from it, since the move leaves
    // `result` unusable.
    if (done != nullptr) {
        *done = std::move(result);
    }
    return status;
}

int tellDamaged(const engine::CheckResult& result, const engine::FormatDescriptor& format,
                const std::filesystem::path& patch) {
    // Without single findings a general line is printed, so status 1 does not come without a
    // reason.
    if (result.findings.empty()) {
        std::cerr << "tolvane-cli: The " << format.name << " patch " << engine::quoted(patch) << " is damaged.\n";
    }
    for (const engine::PatchFinding& finding : result.findings) {
        std::cerr << "tolvane-cli: " << findingText(finding, format, patch) << '\n';
    }
    return 1;
}

int verifyWith(const engine::VerifyRequest& request, const engine::FormatDescriptor& format) {
    // A format whose reverse patch need not share the source's layout skips nothing here: the
    // check runs for each format that lacks the flag, and throws before the engine compares the
    // two patches.
    if (!format.run->reverseInSourceLayout) {
        requireSameFormat(request, format);
    }
    engine::NoProgress quiet;
    const engine::VerifyResult result = format.run->verify(request, quiet);
    for (const std::string& note : result.notes) {
        std::cout << "Note: " << note << '\n';
    }
    // A reverse patch that does not undo the source is a result, not an error, so the difference
    // goes to stdout with status 1.
    if (!result.undoes) {
        std::cout << result.difference << '\n' << "The reverse patch does not undo the source patch on this image.\n";
        return 1;
    }
    std::cout << "The reverse patch undoes the source patch on this image: ";
    // Where no record count is given, only the bytes compared are told.
    if (result.records) {
        std::cout << *result.records << (*result.records == 1 ? " record, " : " records, ") << result.bytes
                  << " bytes of data checked.\n";
    } else {
        std::cout << bytes(result.bytes) << " checked.\n";
    }
    return 0;
}

}  // namespace tolvane::cli
