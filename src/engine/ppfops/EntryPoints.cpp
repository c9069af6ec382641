#include "engine/ppfops/EntryPoints.h"

#include <optional>
#include <string>
#include <vector>

#include "engine/image/Images.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/ImageReader.h"
#include "engine/io/ProgressObserver.h"
#include "engine/ops/SectorCheck.h"
#include "engine/ppf/PatchFormat.h"
#include "engine/ppf/PatchLayout.h"
#include "engine/ppf/UndoDataNote.h"
#include "engine/ppfops/AddUndo.h"
#include "engine/ppfops/Apply.h"
#include "engine/ppfops/ChdApply.h"
#include "engine/ppfops/DerivedNames.h"
#include "engine/ppfops/ImageApply.h"
#include "engine/ppfops/ImageCheck.h"
#include "engine/ppfops/ReverseFiles.h"
#include "engine/ppfops/Verify.h"

namespace tolvane::engine {

namespace {

// The kind of the image, by its bytes; a file that cannot be opened is left to the apply to report.
const image::ImageKind& kindOfImage(const std::filesystem::path& image) {
    try {
        return image::kindOf(File::openForReading(image));
    } catch (const EngineError&) {
        return image::plainFile();
    }
}

// Whether the image is a CHD, which is patched hunk by hunk into a new image of its own.
bool isChd(const image::ImageKind& input) {
    return input.name == "CHD";
}

// Whether the copy at `output` is a CHD patched hunk by hunk from the CHD image.
bool packedOutput(const image::ImageKind& input, const std::filesystem::path& output) {
    return isChd(input) && &image::kindForOutput(output, input) == &input;
}

// Whether the image's patched disc goes into files of its kind (a CUE sheet's track files): in place, or into a copy
// whose name asks for its kind.
bool filesOutput(const image::ImageKind& input, const std::filesystem::path& output) {
    return input.writeFiles != nullptr && (output.empty() || &image::kindForOutput(output, input) == &input);
}

OpenedFiles openedBy(const ApplyRequest& request) {
    return {request.patchFile, request.imageFile};
}

ApplyBytes bytesFor(bool undo) {
    return undo ? ApplyBytes::Undo : ApplyBytes::Patch;
}

std::vector<std::string> problemsFor(const ImageFit& fit, bool undo) {
    return undo ? undoProblems(fit) : fit.problems();
}

ApplyResult resultOf(const ApplySummary& summary, bool fixEdc, bool growthNoted) {
    ApplyResult result;
    result.sizeBefore = summary.sizeBefore;
    result.sizeAfter = summary.sizeAfter;
    result.pieces = summary.records;
    result.filesWritten = summary.filesWritten;
    result.filesKept = summary.filesKept;
    ApplyResult::Records records;
    records.records = summary.records;
    records.dataBytes = summary.dataBytes;
    records.undo = summary.bytes == ApplyBytes::Undo;
    records.mayLeaveGrowth = growthNoted && summary.undoMayLeaveGrowth();
    if (fixEdc) {
        records.codes = SectorCodesDone{summary.fixedCodes, summary.codesRecomputed, 0, summary.codesLeftAsFound};
    }
    result.records = records;
    return result;
}

// The refusal of an apply in place onto an image that does not fit: what to do instead.
[[noreturn]] void refuseMisfit(bool undo, bool chd) {
    if (chd) {
        throw EngineError(std::string("the image does not fit the patch, so it was not changed; use --force to ") +
                          (undo ? "write the undo data" : "patch it") + " all the same, or -o to write a " +
                          (undo ? "undone" : "patched") + " copy.");
    }
    if (undo) {
        throw EngineError(
            "the image is not the one the patch made, so it was not changed; use --force to write the undo data all "
            "the same, or -o to write an undone copy.");
    }
    throw EngineError(
        "the image does not fit the patch, so it was not changed; use --force to patch it all the same, or -o to "
        "write a patched copy.");
}

ApplyResult toCopy(const ApplyRequest& request, const image::ImageKind& kind, RunReport& report,
                   ProgressObserver& progress) {
    if (request.undo) {
        // A patch that cannot be undone is refused before any warning about the image.
        requireUndoData(readPatch(openOnce(request.patchFile, request.patch)).shape, request.patch);
    }
    // The image stays as it is, so a misfit is only worth a warning.
    try {
        const ImageFit fit = checkImageFor(request.patch, request.image, bytesFor(request.undo), openedBy(request));
        report.warnings(problemsFor(fit, request.undo));
    } catch (const EngineError&) {
        // The apply below reports what is wrong with the files.
    }
    try {
        // A CHD gives a CHD where the copy's name says so, else the BIN it holds.
        if (packedOutput(kind, request.output)) {
            return resultOf(applyToChd(request.image, request.patch, request.output, progress, bytesFor(request.undo),
                                       false, request.fixEdc, openedBy(request)),
                            request.fixEdc, true);
        }
        if (filesOutput(kind, request.output)) {
            return resultOf(applyToFiles(request.image, request.patch, request.output, progress, bytesFor(request.undo),
                                         request.fixEdc, openedBy(request)),
                            request.fixEdc, true);
        }
        if (const image::ImageKind* written = image::writtenKind(kind, request.image, request.output)) {
            return resultOf(applyAsImage(request.image, request.patch, request.output, *written, progress,
                                         bytesFor(request.undo), request.fixEdc, openedBy(request)),
                            request.fixEdc, true);
        }
        return resultOf(applyToCopy(request.image, request.patch, request.output, progress, bytesFor(request.undo),
                                    request.fixEdc, nullptr, openedBy(request)),
                        request.fixEdc, true);
    } catch (const EngineError& e) {
        if (e.kind() == EngineError::Kind::OutputIsImage) {
            throw EngineError(std::string(e.what()) + " Leave out -o to patch it in place.", e.kind());
        }
        throw;
    }
}

// A CHD or an ECM image is patched in place through a new image that replaces it once complete, and a CUE sheet
// through new track files that replace the changed ones in one step: nothing to roll back, so no undo data beside it;
// whether the image fits is decided as for a BIN.
ApplyResult rewrittenInPlace(const ApplyRequest& request, const image::ImageKind& kind, RunReport& report,
                             ProgressObserver& progress) {
    if (request.undo) {
        requireUndoData(readPatch(openOnce(request.patchFile, request.patch)).shape, request.patch);
    }
    const ImageFit fit = checkImageFor(request.patch, request.image, bytesFor(request.undo), openedBy(request));
    const std::vector<std::string> problems = problemsFor(fit, request.undo);
    if (!problems.empty()) {
        report.warnings(problems);
        if (!request.force) {
            refuseMisfit(request.undo, true);
        }
    }
    if (isChd(kind)) {
        return resultOf(applyToChd(request.image, request.patch, request.image, progress, bytesFor(request.undo), true,
                                   request.fixEdc, openedBy(request)),
                        request.fixEdc, false);
    }
    const ApplySummary summary = kind.writeFiles != nullptr
                                     ? applyToFiles(request.image, request.patch, "", progress, bytesFor(request.undo),
                                                    request.fixEdc, openedBy(request))
                                     : applyAsImage(request.image, request.patch, request.image, kind, progress,
                                                    bytesFor(request.undo), request.fixEdc, openedBy(request));
    return resultOf(summary, request.fixEdc, false);
}

ApplyResult inPlace(const ApplyRequest& request, RunReport& report, ProgressObserver& progress) {
    InPlaceApply apply(request.image, request.patch, bytesFor(request.undo), request.patchFile, request.imageFile);
    if (const auto rollback = apply.rollBackInterrupted()) {
        report.rolledBack(request.image,
                          {rollback->patchName, rollback->changedNothing(), rollback->bytes, rollback->restoredSize});
    }
    const ImageFit fit = apply.check();
    const std::vector<std::string> problems = problemsFor(fit, request.undo);
    if (!problems.empty()) {
        report.warnings(problems);
        if (!request.force) {
            refuseMisfit(request.undo, false);
        }
    }
    // Said only once it is true: a failure before this changes nothing, and says so.
    const ApplySummary summary = apply.apply(
        progress, [&] { report.undoDataSaved(apply.journal()); }, request.fixEdc);
    return resultOf(summary, request.fixEdc, true);
}

// PPF 2.0's image size, and the check block where the patch carries one.
SourceClaim ppfSource(const File& patch) {
    const PpfPatch read = readPatch(patch);
    SourceClaim claim;
    if (read.format().namesImageSize) {
        claim.sizes.push_back(read.header.imageSize());
    }
    if (const std::span<const std::uint8_t> block = read.header.checkBlock(); !block.empty()) {
        claim.checkAt = read.format().checkBlockImageOffset;
        claim.checkBytes.assign(block.begin(), block.end());
    }
    return claim;
}

}  // namespace

const FormatDescriptor& ppfFormat() {
    static constexpr std::string_view kMagics[] = {kVersions[0].magic, kVersions[1].magic, kVersions[2].magic};
    static constexpr std::string_view kEndings[] = {"ppf"};
    static constexpr std::string_view kVersionNumbers[] = {"1.0", "2.0", "3.0"};
    static constexpr FormatEntryPoints kRun{
        reversePpf,      applyPpf, checkPpf,   verifyPpf,      "does not fit the patch",
        "reverse patch", true,     addPpfUndo, "PPF 3.0 patch"};
    static constexpr FormatDescriptor kPpf{
        "PPF", kVersionNumbers, "", kMagics, kEndings, {.undoData = true, .addUndo = true, .sectorFix = true},
        &kRun, ppfSource};
    return kPpf;
}

UndoResult reversePpf(const ReverseRequest& request, RunReport& report, ProgressObserver& progress) {
    // A misfit is worth a warning, never a change to the reverse patch. The check looks at the records as the
    // reversal's walk hands them out, so it costs no second pass over the files. With --strict it must finish
    // before anything is written, so it walks on its own first.
    std::optional<ImageFit> fit;
    PpfReverseOptions options;
    options.everyVersion = true;
    options.logNameOnlyForDebug = true;
    options.check = request.strict ? ImageCheckWhen::BeforeWriting : ImageCheckWhen::Beside;
    options.checked = [&fit](const ImageFit& found) { fit = found; };
    ReverseSummary summary;
    options.withEdc = request.withEdc;
    options.summary = &summary;
    const PpfReverseOutcome outcome = reversePpfFiles({request.patch.string(), request.image.string(), request.undo,
                                                       request.debug, request.patchFile, request.imageFile},
                                                      options, progress);
    if (fit && (outcome.ok || outcome.misfitRefused)) {
        report.warnings(fit->problems());
    }
    UndoResult result;
    if (outcome.misfitRefused) {
        result.misfitRefused = true;
        return result;
    }
    if (!outcome.ok) {
        // Said as it stands: a patch's first bytes may be in it, zeros among them.
        result.failed = outcome.message;
        return result;
    }
    result.counted = false;
    result.pieces = summary.records;
    result.literalBytes = summary.dataBytes;
    result.undoPath = outcome.reversePatch;
    if (request.withEdc) {
        result.codes = SectorCodesDone{summary.rawCd, summary.codeSectors, summary.codeRecords, 0};
    }
    result.keptUndoData = outcome.keptUndoData;
    return result;
}

ApplyResult applyPpf(const ApplyRequest& request, RunReport& report, ProgressObserver& progress) {
    const image::ImageKind& kind =
        request.imageFile != nullptr ? image::kindOf(*request.imageFile) : kindOfImage(request.image);
    if (!request.output.empty()) {
        return toCopy(request, kind, report, progress);
    }
    return kind.write != nullptr || kind.writeFiles != nullptr ? rewrittenInPlace(request, kind, report, progress)
                                                               : inPlace(request, report, progress);
}

namespace {

CheckResult checkReadPatch(const File& patch, const CheckRequest& request, ImageReader& image) {
    const PpfPatch model = readPatch(patch);
    const ImageFit fit = checkImage(patch, model, image, request.image);
    CheckResult result;
    result.explanation = fit.explanation();
    // On a raw CD image, the sectors' codes too: what they are, and what the patch would do to them.
    if (isRawCdImage(image)) {
        const auto add = [&result](const std::vector<std::string>& lines) {
            result.explanation.insert(result.explanation.end(), lines.begin(), lines.end());
        };
        add(scanSectors(image).explanation());
        const auto sectors = PatchedSectors::read(patch, model.shape);
        add(PatchedSectors::report(sectors.changes(image)).explanation());
    }
    result.state = fit.fits()                            ? CheckResult::State::Unpatched
                   : fit.data == ImageFit::Data::Patched ? CheckResult::State::Patched
                                                         : CheckResult::State::Neither;
    return result;
}

}  // namespace

CheckResult checkPpf(const CheckRequest& request, ProgressObserver& /*progress*/) {
    std::optional<File> opened;
    const File& patch =
        request.patchFile != nullptr ? *request.patchFile : opened.emplace(File::openForReading(request.patch));
    ImageReader image = image::openImage(request.imageFile != nullptr ? request.imageFile->duplicate()
                                                                      : File::openForReading(request.image));
    try {
        return checkReadPatch(patch, request, image);
    } catch (const PatchDamaged& damage) {
        return damagedVerdict(damage);
    }
}

VerifyResult verifyPpf(const VerifyRequest& request, ProgressObserver& /*progress*/) {
    const PpfVerifyResult verified = verifyReverse(request.source, request.reverse, request.image, request.sourceFile,
                                                   request.reverseFile, request.imageFile);
    VerifyResult result;
    result.undoes = verified.undoes;
    result.difference = verified.difference;
    result.bytes = verified.dataBytes;
    result.records = verified.records;
    result.notes = verified.notes;
    return result;
}

AddUndoResult addPpfUndo(const AddUndoRequest& request, ProgressObserver& progress) {
    std::filesystem::path output = request.output;
    if (output.empty()) {
        const std::optional<std::string> derived = derivedUndoPatchPath(request.source.string());
        if (!derived) {
            throw EngineError("cannot derive the output name from " + quoted(request.source) +
                                  ", which is shorter than four characters; give OUTPUT.",
                              EngineError::Kind::General, EngineError::Changes::None);
        }
        output = *derived;
    }
    AddUndoJob job{request.source, request.image, output};
    job.withEdc = request.withEdc;
    job.sourceFile = request.sourceFile;
    job.imageFile = request.imageFile;
    const AddUndoSummary summary = addUndo(job, progress);
    AddUndoResult result;
    result.output = output;
    result.records = summary.records;
    result.dataBytes = summary.dataBytes;
    result.fileSize = summary.fileSize;
    result.warnings = summary.warnings;
    result.notes.emplace_back(kUndoDataWrittenNote);
    if (request.withEdc) {
        result.codes = SectorCodesDone{summary.rawCd, summary.codeSectors, summary.codeRecords, 0, 0};
    }
    return result;
}

}  // namespace tolvane::engine
