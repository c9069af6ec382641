/*
 * Runs the commands on VCDIFF patches by translating between the command line's shared types and
 * those of the vcdiff engine, which has its own options, results and errors. Reverse and apply
 * pass a lambda to the shared reverseWith and applyWith, which supply the options and the
 * progress; the lambda copies the options in and the result out. Check and verify translate a
 * result for the shared reports, and info prints its own text or JSON. A field added to an engine
 * type reaches the user only if it is copied here too.
 */
#include "cli/VcdiffCli.h"

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/FormatCli.h"
#include "engine/delta/Delta.h"
#include "engine/io/File.h"
#include "engine/io/ReplacingFile.h"
#include "engine/vcdiff/Vcdiff.h"

namespace tolvane::cli {

namespace {

namespace vcdiff = engine::vcdiff;

// Eight digits and the closing null fill the nine characters. Leading zeros are kept, so 0x1A2B
// gives "00001A2B" and checksums line up.
std::string hex32(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

std::string sections(std::uint8_t packed) {
    if (packed == 0) {
        return "none packed";
    }
    std::string out;
    // Each bit names one section of a window: 5 is 1 + 4 and gives "data, addresses packed".
    for (const auto& [bit, name] : {std::pair{1, "data"}, std::pair{2, "instructions"}, std::pair{4, "addresses"}}) {
        if ((packed & bit) != 0) {
            out += (out.empty() ? "" : ", ") + std::string(name);
        }
    }
    return out + " packed";
}

}  // namespace

// Writes the undo through reverseWith and then gives the warnings that the shared result has no
// room for.
int reverseVcdiff(const ReverseRequest& request) {
    // The undo reads only what the patch changes, so only --strict pays for decoding the whole patch on the image
    // against its checksums first.
    if (request.strict) {
        engine::NoProgress quiet;
        const vcdiff::CheckResult fit = vcdiff::check(request.patch, request.image, quiet);
        // A patched image is refused here as well as an unknown one: only Unpatched goes on. The
        // reasons go to stderr, and the return comes before reverseWith, so nothing has been
        // written.
        if (fit.state != vcdiff::ImageState::Unpatched) {
            for (const std::string& line : fit.explanation) {
                std::cerr << "tolvane-cli: warning: " << line << '\n';
            }
            std::cerr << "tolvane-cli: the image is not the file the patch applies to, so no undo patch was written "
                         "(leave out --strict to write it all the same).\n";
            return 1;
        }
    }
    // Filled from inside the lambda and read after reverseWith. They are set only once writeUndo
    // has returned, so an undo that fails by throwing leaves them empty and no warning claims that
    // it was written.
    std::vector<vcdiff::WindowMismatch> mismatches;
    bool unchanged = false;
    const int status = reverseWith(
        request, "VCDIFF",
        [&](const engine::UndoOptions& options, engine::ReplacingFile& undo, engine::ProgressObserver& progress) {
            vcdiff::UndoOptions ours;
            ours.lzma = request.lzma;
            ours.force = request.force;
            // Without a log `piece` stays unset. The lambda copies the log's pointer, not the log,
            // and turns each piece into the shared kind, Copied or Literal, as it is reported.
            if (options.log != nullptr) {
                ours.piece = [log = options.log](const vcdiff::UndoPiece& piece) {
                    log->piece({piece.offset, piece.length,
                                piece.copied ? engine::UndoPiece::Kind::Copied : engine::UndoPiece::Kind::Literal});
                };
            }
            const vcdiff::UndoResult made = vcdiff::writeUndo(options.patch, options.image, undo, ours, progress);
            // Copied field by field, because the engine's result and the shared one are separate
            // types; the mismatches and `unchanged` leave by the captured variables instead.
            engine::UndoResult result;
            result.pieces = made.pieces;
            result.copiedBytes = made.copiedBytes;
            result.literalBytes = made.literalBytes;
            result.patchedSize = made.patchedSize;
            result.originalSize = made.originalSize;
            result.undoSize = made.undoSize;
            mismatches = made.mismatches;
            unchanged = made.unchanged;
            return result;
        });
    if (unchanged) {
        std::cerr << "tolvane-cli: warning: the image already holds everything the patch writes, its size included: "
                     "it is most likely the patched file, and the undo changes nothing; written anyway (--force).\n";
    }
    // One warning for each window whose checksum failed, with both values, so that the user can
    // tell one bad spot from a wrong image throughout.
    for (const vcdiff::WindowMismatch& m : mismatches) {
        std::cerr << "tolvane-cli: warning: decoded on the image, window " << m.window << " (output bytes " << m.start
                  << " to " << m.end << ") has the Adler-32 " << hex32(m.found) << ", not the patch's "
                  << hex32(m.expected) << ": the image is not the file the patch was made from, or the patch is "
                  << "damaged, and the undo may not work; written anyway (--force).\n";
    }
    return status;
}

// Applies the patch through applyWith; a checksum failure becomes either a refusal or, where the
// engine went on, notes on the result.
int applyVcdiff(const ApplyRequest& request) {
    return applyWith(request, "VCDIFF", [](const engine::ApplyOptions& options, engine::ProgressObserver& progress) {
        vcdiff::ApplyOptions ours;
        ours.force = options.force;
        ours.disc = options.disc;
        // With no output named, the image's own path is the destination, so the patch is applied
        // in place.
        const std::filesystem::path output = options.output.empty() ? options.image : options.output;
        vcdiff::ApplyResult applied;
        try {
            applied = vcdiff::apply(options.patch, options.image, output, ours, progress);
        } catch (const vcdiff::ChecksumMismatch& mismatch) {
            // Turned into the shared refusal so that the report can set the expected value beside
            // the found one; the closing false marks the check as failed. Other exceptions pass
            // through unchanged.
            const vcdiff::WindowMismatch& m = mismatch.mismatch();
            throw engine::ApplyRefused(mismatch.what(), {{"Adler-32 of window " + std::to_string(m.window),
                                                          hex32(m.expected), hex32(m.found), false}});
        }
        engine::ApplyResult result;
        result.sizeBefore = applied.sourceSize;
        result.sizeAfter = applied.outputSize;
        result.pieces = applied.actions;
        // Counts the windows checked against all windows, as not each need carry a checksum: 10
        // checked out of 12 gives "10 of 12".
        const std::string checked = std::to_string(applied.windowsChecked) + " of " + std::to_string(applied.windows);
        // The last value is the verdict, which turns false as soon as one window is listed as a
        // mismatch; the notes below then name each of them.
        result.checks.push_back({"windows' Adler-32s", checked, checked + " matching", applied.mismatches.empty()});
        for (const vcdiff::WindowMismatch& m : applied.mismatches) {
            result.notes.push_back("window " + std::to_string(m.window) + "'s output has the Adler-32 " +
                                   hex32(m.found) + ", not the patch's " + hex32(m.expected) +
                                   "; written anyway (--force).");
        }
        return result;
    });
}

// Describes the patch once, then prints either the JSON or the text. The JSON branch returns
// early, so the two never mix on stdout.
int infoVcdiff(const InfoRequest& request) {
    engine::NoProgress quiet;
    const vcdiff::PatchInfo info = vcdiff::describe(request.patch, quiet);
    if (request.json) {
        nlohmann::ordered_json out;
        out["format"] = "VCDIFF";
        out["fileLength"] = info.patchSize;
        out["secondaryCompressor"] = info.secondary;
        // null means that the patch has no application header, which an empty string could not
        // tell from an empty header.
        out["applicationHeader"] = info.hasAppHeader ? nlohmann::ordered_json(info.appHeader) : nullptr;
        out["targetName"] = info.targetName;
        out["sourceName"] = info.sourceName;
        out["targetSize"] = info.targetSize;
        out["sourceReach"] = info.sourceReach;
        out["windows"] = info.windows;
        out["windowsWithChecksum"] = info.windowsWithChecksum;
        out["sourceWindows"] = info.sourceWindows;
        out["targetWindows"] = info.targetWindows;
        // The copies from the source are already among the copies, so they are not added: 3 adds,
        // 1 run and 6 copies, 4 of them from the source, make 10 actions.
        out["actions"] = info.adds + info.runs + info.copies;
        out["actionKinds"] = {{"add", {{"count", info.adds}, {"bytes", info.addBytes}}},
                              {"run", {{"count", info.runs}, {"bytes", info.runBytes}}},
                              {"copy", {{"count", info.copies}, {"bytes", info.copyBytes}}},
                              {"copyFromSource", {{"count", info.sourceCopies}}}};
        nlohmann::ordered_json windows = nlohmann::ordered_json::array();
        for (const vcdiff::WindowInfo& w : info.windowList) {
            nlohmann::ordered_json one;
            one["number"] = w.number;
            one["patchOffset"] = w.patchOffset;
            one["targetStart"] = w.targetStart;
            one["targetLength"] = w.targetLength;
            // A window with no segment says "none"; its position and length are still written, so
            // each window has the same keys.
            one["segment"] = w.fromSource ? "source" : w.fromTarget ? "target" : "none";
            one["segmentPosition"] = w.segmentPosition;
            one["segmentLength"] = w.segmentLength;
            one["adler32"] = w.hasChecksum ? nlohmann::ordered_json(hex32(w.checksum)) : nullptr;
            // The bits as a number; the text report spells them out through sections().
            one["packedSections"] = w.packedSections;
            windows.push_back(one);
        }
        out["windowList"] = windows;
        // The names and the header are bytes from the patch and need not be UTF-8. By default
        // dump() throws on such bytes; with `replace` it writes the replacement character for
        // them.
        std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
        return 0;
    }
    std::cout << "Format:          VCDIFF (xdelta3)\n";
    std::cout << "File length:     " << info.patchSize << " bytes\n";
    std::cout << "Secondary:       " << info.secondary << '\n';
    std::cout << "App header:      "
              << (info.hasAppHeader ? "\"" + printableText(info.appHeader) + "\"" : std::string("none")) << '\n';
    // One name is enough for the line to appear, and the missing one is then left blank beside the
    // arrow.
    if (!info.targetName.empty() || !info.sourceName.empty()) {
        std::cout << "Names:           " << printableText(info.sourceName) << " -> " << printableText(info.targetName)
                  << '\n';
    }
    std::cout << "Target:          " << info.targetSize << " bytes\n";
    std::cout << "Source read:     up to byte " << info.sourceReach << '\n';
    std::cout << "Windows:         " << info.windows << " (" << info.windowsWithChecksum << " with an Adler-32, "
              << info.sourceWindows << " copying from the source";
    if (info.targetWindows > 0) {
        std::cout << ", " << info.targetWindows << " from earlier output";
    }
    std::cout << ")\n";
    std::cout << "Actions:         " << info.adds + info.runs + info.copies << ": " << info.adds << " adds ("
              << info.addBytes << " bytes), " << info.runs << " runs (" << info.runBytes << " bytes), " << info.copies
              << " copies (" << info.copyBytes << " bytes, " << info.sourceCopies << " of them from the source)\n";
    // A CD image in small windows has tens of thousands: the first ones show the shape, --json lists them all.
    constexpr std::size_t kWindowsShown = 20;
    for (const vcdiff::WindowInfo& w : info.windowList) {
        // Goes by the window's number, so it counts on numbers that run from 1 without gaps: of 50
        // windows, 20 are printed, number 21 ends the loop, and the line says 30 more.
        if (static_cast<std::size_t>(w.number) > kWindowsShown) {
            std::cout << "  ... and " << info.windowList.size() - kWindowsShown
                      << " more windows (--json lists them)\n";
            break;
        }
        std::cout << "  window " << w.number << ": output " << w.targetStart << " +" << w.targetLength;
        // A window that copies from neither has no segment to show, so its line goes straight on
        // to the checksum.
        if (w.fromSource || w.fromTarget) {
            std::cout << ", " << (w.fromSource ? "source" : "output") << " segment " << w.segmentPosition << " +"
                      << w.segmentLength;
        }
        std::cout << ", " << (w.hasChecksum ? "Adler-32 " + hex32(w.checksum) : std::string("no checksum")) << ", "
                  << sections(w.packedSections) << '\n';
    }
    return 0;
}

// Translates the engine's verdict and its explanation for the shared report.
int checkVcdiff(const CheckRequest& request) {
    engine::NoProgress quiet;
    const vcdiff::CheckResult checked = vcdiff::check(request.patch, request.image, quiet);
    engine::CheckResult result;
    // Whatever is neither Unpatched nor Patched becomes Neither, so a state added to the engine
    // would be reported as that until it gets a case here.
    result.state = checked.state == vcdiff::ImageState::Unpatched ? engine::CheckResult::State::Unpatched
                   : checked.state == vcdiff::ImageState::Patched ? engine::CheckResult::State::Patched
                                                                  : engine::CheckResult::State::Neither;
    result.explanation = checked.explanation;
    return reportCheck(result);
}

// Verifies the undo against the patch and the image, once both patches are known to be of this
// format.
int verifyVcdiff(const VerifyRequest& request) {
    requireSameFormat(request, "VCDIFF");
    engine::NoProgress quiet;
    const vcdiff::VerifyResult verified = vcdiff::verifyUndo(request.source, request.reverse, request.image, quiet);
    engine::VerifyResult result;
    result.undoes = verified.undoes;
    // The engine gives a bare phrase, made a sentence here; an empty one stays empty, so a match
    // does not read as a difference without a cause.
    result.difference = verified.difference.empty() ? "" : "The undo differs: " + verified.difference + ".";
    result.bytes = verified.bytes;
    return reportVerify(result);
}

}  // namespace tolvane::cli
