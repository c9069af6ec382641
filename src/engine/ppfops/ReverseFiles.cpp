/*
 * Carries out a reversal for a caller that works with file names: it vets both input paths, checks
 * the patch's version, fills in missing names and hands a ReverseJob to reversePatch. The order
 * decides what the caller hears first: path errors come before the signature message, and a misfit
 * found by a check before writing comes before the complaint about a name that cannot be derived.
 * Messages go out through report.message as they arise, and a run that ends in a message repeats
 * it in the outcome. Once the paths have passed, exceptions are turned into such a message as
 * well.
 */
#include "engine/ppfops/ReverseFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "engine/image/Images.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/patch/PatchText.h"
#include "engine/ppf/PatchLayout.h"
#include "engine/ppfops/DerivedNames.h"
#include "engine/ppfops/EntryPoints.h"

namespace tolvane::engine {

namespace {

// Why `path` cannot be read as a file; nothing when a file (or something that is not a folder) is there. Only a
// missing file gets the window's own "NOT Found"; other failures are left to the open, which names them.
std::optional<std::string> notAFile(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a folder is reported as a folder and a link to a
    // missing file as missing.
    if (!path.empty() && ::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            return "\"" + path + "\" is a folder, not a file.";
        }
        return std::nullopt;
    }
    // For an empty path stat did not run and errno means nothing, so the path is tested before
    // errno here and below.
    if (!path.empty() && errno == ELOOP) {
        return "\"" + path + "\" is a loop of symbolic links, not a file.";
    }
    // ENOTDIR arises when a parent in the path is itself a file, as in "game.bin/patch.ppf"; for
    // the user that is a missing file too.
    if (path.empty() || errno == ENOENT || errno == ENOTDIR) {
        return "File  " + path + "  NOT Found";
    }
    return std::nullopt;
}

}  // namespace

PpfReverseOutcome reversePpfFiles(const PpfReverseInputs& inputs, const PpfReverseOptions& options,
                                  ProgressObserver& progress, const PpfReverseReport& report) {
    // Reports a message and builds the outcome from the same text, so that the two cannot differ.
    const auto tell = [&report](bool ok, const std::string& message) {
        if (report.message) {
            report.message(message);
        }
        PpfReverseOutcome outcome;
        outcome.ok = ok;
        outcome.message = message;
        return outcome;
    };
    const std::string& source = inputs.source;
    if (const auto why = notAFile(source)) {
        return tell(false, *why);
    }
    const std::string& image = inputs.image;
    if (const auto why = notAFile(image)) {
        return tell(false, *why);
    }
    try {
        // Declared outside the conditional because `patch` may refer to the file held in it until
        // the reversal is over.
        std::optional<File> opened;
        const File& patch =
            inputs.sourceFile != nullptr ? *inputs.sourceFile : opened.emplace(File::openForReading(source));
        const FormatDescriptor* ppf[] = {&ppfFormat()};
        const PatchStart start = readPatchStart(patch, ppf);
        // Each byte one character (Latin-1), so that any bytes make valid UTF-8.
        const std::string signature = latin1Text(start.bytes);
        // Sent before the version is judged, so that a refused file still shows its signature.
        if (report.message) {
            report.message(signature);
        }
        // Without everyVersion, a start that names no PPF version compares unequal to Ppf20 and is
        // refused along with versions 1.0 and 3.0.
        if (options.everyVersion) {
            if (!ppfVersionOf(start.bytes)) {
                return tell(false, notAPatchMessage(patch, start.bytes));
            }
        } else if (ppfVersionOf(start.bytes) != PpfVersion::Ppf20) {
            return tell(false, "File is not PPF2.0 file its a " + signature + " file");
        }
        if (inputs.imageFile == nullptr) {
            engine::image::refuseMisreadImage(image, {"PPF", true});
        }

        // A check before writing answers first, whatever is wrong with the names: the reversal runs it itself once
        // the names are there, and only a name that cannot be derived needs it here.
        const auto misfitFirst = [&]() -> std::optional<PpfReverseOutcome> {
            if (options.check != ImageCheckWhen::BeforeWriting) {
                return std::nullopt;
            }
            std::optional<ImageFit> fit;
            try {
                fit = checkImage(source, image);
            } catch (const std::exception&) {
                // No verdict is not a misfit: the caller goes on to report the name it could not
                // derive.
                return std::nullopt;
            }
            if (options.checked) {
                options.checked(*fit);
            }
            if (fit->fits()) {
                return std::nullopt;
            }
            // Built without tell, so the message stays empty; the findings have already gone to
            // options.checked.
            PpfReverseOutcome refused;
            refused.misfitRefused = true;
            return refused;
        };
        std::string reversePatch = inputs.reversePatch;
        if (reversePatch.empty()) {
            const auto derived = derivedReversePatchPath(source);
            if (!derived) {
                if (auto refused = misfitFirst()) {
                    return *refused;
                }
                return tell(false,
                            "The patch path \"" + source +
                                "\" is too short to name the reverse patch after it; enter a reverse patch name.");
            }
            reversePatch = *derived;
            // Told before the log's name is tried, so the caller learns this name even when the
            // run is refused further on.
            if (report.reversePatchNamed) {
                report.reversePatchNamed(reversePatch);
            }
        }
        const auto debugLog = derivedDebugLogPath(reversePatch);
        // With both debug and logNameOnlyForDebug false, a name too short for a log still ends the
        // run, although no log would be written.
        if (!debugLog && (inputs.debug || !options.logNameOnlyForDebug)) {
            if (auto refused = misfitFirst()) {
                return *refused;
            }
            return tell(false, "The reverse patch path \"" + reversePatch +
                                   "\" is too short to name the debug log after it; enter a longer name.");
        }

        ReverseJob job{source, image, reversePatch, std::nullopt};
        if (inputs.debug) {
            // Holds a name here: with debug set, a missing one has already returned above.
            job.debugLog = *debugLog;
        }
        if (!options.everyVersion) {
            job.readAs = PpfVersion::Ppf20;
        }
        job.check = options.check;
        job.withEdc = options.withEdc;
        job.imageFile = inputs.imageFile;
        const ReverseResult result = engine::reversePatch(patch, job, progress);
        // Wherever misfitFirst is called a return follows, so the findings are handed over at most
        // once a run.
        if (result.fit && options.checked) {
            options.checked(*result.fit);
        }
        if (options.summary != nullptr) {
            *options.summary = result.summary;
        }
        if (!result.written) {
            PpfReverseOutcome refused;
            refused.misfitRefused = true;
            return refused;
        }
        PpfReverseOutcome done = tell(true, kReversedOk);
        done.keptUndoData = result.summary.undoData;
        done.reversePatch = reversePatch;
        return done;
    } catch (const EngineError& e) {
        return tell(false, e.what());
    } catch (const std::exception& e) {
        // Failures from the standard library, such as running out of memory, say little by
        // themselves and get a lead-in.
        return tell(false, std::string("The reversal failed: ") + e.what());
    }
}

}  // namespace tolvane::engine
