#include "cli/FormatCli.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

#include "cli/Command.h"
#include "cli/EdcOptions.h"
#include "cli/FormatInfo.h"
#include "cli/TerminalProgress.h"
#include "engine/delta/Delta.h"
#include "engine/delta/PatchCursor.h"
#include "engine/delta/PatchWriter.h"
#include "engine/formats/Formats.h"
#include "engine/image/Images.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/io/ReplacingFile.h"
#include "engine/ops/SectorCodes.h"

namespace tolvane::cli {

namespace {

// The log of the undo's pieces, one line each, written as they come.
class PieceLogFile final : public engine::PieceLog {
public:
    PieceLogFile(engine::ReplacingFile& file, const std::string& patch, const std::string& image) : m_out(file.file()) {
        line("Undo of " + patch + " for " + image);
        line("piece offset length kind");
    }
    void piece(const engine::UndoPiece& piece) override {
        const char* kind = piece.kind == engine::UndoPiece::Kind::Copied ? "copied"
                           : piece.kind == engine::UndoPiece::Kind::Run  ? "run"
                                                                         : "literal";
        char text[96];
        std::snprintf(text, sizeof text, "%lld 0x%llX %lld %s", static_cast<long long>(++m_count),
                      static_cast<unsigned long long>(piece.offset), static_cast<long long>(piece.length), kind);
        line(text);
    }
    void finish() { m_out.finish(); }

private:
    void line(const std::string& text) {
        m_out.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        m_out.put('\n');
    }

    engine::PatchWriter m_out;
    long long m_count = 0;
};

std::string bytes(std::int64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// The kind of a packed image (a CHD) that the patched disc is written as: the image's, where it is patched in place
// or into a copy whose name asks for its kind. nullptr where the disc's bytes are written as they are.
const engine::image::ImageKind* packedOutput(const ApplyRequest& request) {
    const engine::image::ImageKind* input = nullptr;
    try {
        input = &engine::image::kindOf(engine::File::openForReading(request.image));
    } catch (const engine::EngineError&) {
        return nullptr;  // the apply reports it
    }
    if (input->write == nullptr) {
        return nullptr;
    }
    return request.output.empty() || &engine::image::kindForOutput(request.output, *input) == input ? input : nullptr;
}

}  // namespace

std::string derivedUndoPath(const std::string& patch) {
    const std::filesystem::path path(patch);
    const std::string extension = path.extension().string();
    const std::string stem = patch.substr(0, patch.size() - extension.size());
    return stem + "-rev" + extension;
}

std::string derivedUndoLogPath(const std::string& undo) {
    const std::string extension = std::filesystem::path(undo).extension().string();
    return undo.substr(0, undo.size() - extension.size()) + "-debug.txt";
}

std::string printableText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        out.push_back((u < 0x20 && c != '\n' && c != '\t') || u == 0x7F ? '?' : c);
    }
    return out;
}

const engine::FormatDescriptor* patchFormatOf(const std::string& patch) {
    try {
        const std::optional<engine::MagicMatch> match =
            engine::readPatchStart(engine::File::openForReading(patch)).match;
        return match ? match->format : nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
}

void refuseMisreadImage(const std::string& image, const engine::FormatDescriptor* format) {
    engine::image::refuseMisreadImage(image, format != nullptr && format->run != nullptr
                                                 ? engine::image::ImageUse{format->name, false}
                                                 : engine::image::ImageUse{"PPF", true});
}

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

int reverseWith(const ReverseRequest& request, const engine::FormatDescriptor& format) {
    const engine::FormatEntryPoints& run = *format.run;
    // A format without checksums of the file it was made for is held against the image by its bytes: an image
    // that holds what the patch writes is most likely the patched file, whose undo would change nothing. A format
    // whose undo reads only what the patch changes pays for the whole check only with --strict.
    const bool checkFirst = run.reverseCheck == engine::ReverseCheck::Always ||
                            (run.reverseCheck == engine::ReverseCheck::WhenStrict && request.strict);
    if (checkFirst) {
        engine::NoProgress quiet;
        std::optional<engine::CheckResult> fit;
        if (run.reverseCheck == engine::ReverseCheck::Always) {
            try {
                fit = run.check(request.patch, request.image, quiet);
            } catch (const std::exception&) {
                // The reversal reports what is wrong with the files in its own words.
            }
        } else {
            fit = run.check(request.patch, request.image, quiet);
        }
        if (fit && fit->state != engine::CheckResult::State::Unpatched) {
            warn(fit->explanation);
            if (request.strict) {
                std::cerr << "tolvane-cli: the image " << run.misfit
                          << ", so no undo patch was written (leave out --strict to write it all the same).\n";
                return 1;
            }
        }
    }
    const std::string undoPath = request.undo.empty() ? derivedUndoPath(request.patch) : request.undo;
    const std::string logPath = derivedUndoLogPath(undoPath);
    std::optional<engine::ReplacingFile> log;
    std::unique_ptr<PieceLogFile> pieces;
    if (request.debug) {
        const engine::File patch = engine::File::openForReading(request.patch);
        const engine::File image = engine::File::openForReading(request.image);
        refuseToOverwrite(logPath, "debug log", patch, image);
        if (engine::replacedFile(logPath) == engine::replacedFile(undoPath)) {
            throw engine::EngineError("The debug log " + engine::quoted(logPath) + " would be the undo patch itself.");
        }
        log.emplace(logPath);
        pieces = std::make_unique<PieceLogFile>(*log, request.patch, request.image);
    }
    engine::ReplacingFile undo(undoPath);
    std::optional<engine::ChangedSectors> changed;
    if (request.withEdc && format.can.sectorFix) {
        TerminalProgress finding("Finding the changed sectors");
        changed = engine::codesChangedBy(format, request.patch, request.image, undoPath, finding);
        finding.finish();
    }
    const engine::DiscCodes* codes = changed ? &changed->codes : nullptr;
    TerminalProgress progress("Reversing");
    const engine::UndoResult result = run.reverse(
        {.patch = request.patch,
         .image = request.image,
         .log = pieces.get(),
         .lzma = request.lzma,
         .force = request.force,
         .carried = codes != nullptr ? codes->ranges : std::vector<engine::ByteRange>{},
         .fixedDisc = changed && changed->fixedDisc && format.can.fixedInput ? &changed->fixedDisc->file() : nullptr},
        undo, progress);
    progress.finish();
    warn(result.notes);
    // Both are complete before either is moved into place, and the log goes first: a new undo patch never stands
    // beside an old log.
    if (log) {
        pieces->finish();
        log->flush();
    }
    undo.flush();
    if (log) {
        log->commit();
    }
    undo.commit();
    std::cout << "Wrote the " << format.name << " undo patch " << engine::quoted(undoPath) << " ("
              << bytes(result.undoSize) << "): " << result.pieces << (result.pieces == 1 ? " piece, " : " pieces, ");
    if (result.copiedBytes > 0) {
        std::cout << bytes(result.copiedBytes) << " copied from the patched file, ";
    }
    std::cout << bytes(result.literalBytes) << " carried. Applied to the patched file (" << bytes(result.patchedSize)
              << ") it gives back " << engine::quoted(request.image) << " (" << bytes(result.originalSize) << ").\n";
    if (log) {
        std::cout << "Wrote the log of its pieces to " << engine::quoted(logPath) << ".\n";
    }
    if (codes != nullptr && codes->rawCd && format.can.fixedInput && codes->recomputed == 0) {
        std::cout << "EDC/ECC: the patch breaks no sector's codes, so the undo patch takes the disc as the patch "
                     "leaves it, which apply --fix-edc leaves as it is.\n";
    } else if (codes != nullptr && codes->rawCd && format.can.fixedInput) {
        std::cout << "EDC/ECC: the undo patch is made for the patched disc as apply --fix-edc leaves it, the codes of "
                  << codes->recomputed << (codes->recomputed == 1 ? " sector" : " sectors")
                  << " made again; it gives back the original from that disc, and refuses the disc as the patch alone "
                     "leaves it.\n";
    } else if (codes != nullptr && codes->rawCd) {
        std::cout << "EDC/ECC: the undo patch also writes back the codes of " << codes->codedSectors
                  << (codes->codedSectors == 1 ? " sector" : " sectors") << " the patch changes.\n";
    } else if (codes != nullptr) {
        std::cout << "EDC/ECC: the image is not a raw CD image (2352-byte sectors with the sync pattern), so the "
                     "undo patch carries no codes.\n";
    }
    return 0;
}

int applyWith(const ApplyRequest& request, const engine::FormatDescriptor& format) {
    if (request.undo && !format.can.undoData) {
        std::cerr << "tolvane-cli: --undo applies a PPF 3.0 patch's undo data, and " << format.name
                  << " patches have none. Write an undo patch with \"tolvane-cli reverse\" and apply that instead.\n";
        return 1;
    }
    TerminalProgress progress("Applying");
    engine::ApplyResult result;
    engine::DiscCodes codes;
    try {
        engine::ApplyOptions options{request.image, request.patch, request.output, request.force};
        const engine::image::ImageKind* packed = packedOutput(request);
        if (packed == nullptr && !request.fixEdc) {
            result = format.run->apply(options, progress);
        } else {
            // The patched disc goes to an unnamed file first, its codes made again there, then into the new image
            // that replaces the old one or to its destination as it is.
            const std::string destination = request.output.empty() ? request.image : request.output;
            engine::ReplacingFile disc(destination);
            options.disc = &disc;
            result = format.run->apply(options, progress);
            if (request.fixEdc) {
                codes = engine::fixDiscCodes(request.image, disc.file());
            }
            if (packed == nullptr) {
                disc.commit();
            } else {
                engine::ReplacingFile image(destination);
                packed->write(request.image, disc.file(), image, progress);
                image.commit();
            }
        }
    } catch (const engine::ApplyRefused& refused) {
        progress.finish();
        std::cerr << "tolvane-cli: " << refused.what() << '\n';
        return 1;
    }
    progress.finish();
    warn(result.notes);
    std::cout << (request.output.empty() ? "Patched " + engine::quoted(request.image) + " (a new file in its place)"
                                         : "Wrote the patched copy " + engine::quoted(request.output))
              << ": " << result.pieces << (result.pieces == 1 ? " piece" : " pieces");
    if (result.sizeAfter != result.sizeBefore) {
        std::cout << "; the file went from " << bytes(result.sizeBefore) << " to " << bytes(result.sizeAfter);
    }
    for (const engine::ApplyCheck& check : result.checks) {
        if (check.passed) {
            std::cout << "; " << check.what << " " << check.found;
        }
    }
    std::cout << ".\n";
    noteFixedCodes(request.fixEdc, codes.rawCd, codes.recomputed, codes.leftAsFound);
    return 0;
}

namespace {

// Refuses a reverse patch of another format than the source's.
void requireSameFormat(const VerifyRequest& request, const engine::FormatDescriptor& format) {
    if (patchFormatOf(request.reverse) != &format) {
        // Opening it says what is wrong when it cannot be read.
        (void)engine::File::openForReading(request.reverse);
        throw engine::EngineError("The reverse patch " + engine::quoted(request.reverse) + " is not a " +
                                  std::string(format.name) + " patch, as the source patch is.");
    }
}

}  // namespace

int checkWith(const CheckRequest& request, const engine::FormatDescriptor& format) {
    engine::NoProgress quiet;
    const engine::CheckResult result = format.run->check(request.patch, request.image, quiet);
    for (const std::string& line : result.explanation) {
        std::cout << line << '\n';
    }
    return result.state == engine::CheckResult::State::Unpatched ? 0 : 1;
}

int verifyWith(const VerifyRequest& request, const engine::FormatDescriptor& format) {
    requireSameFormat(request, format);
    engine::NoProgress quiet;
    const engine::VerifyResult result = format.run->verify(request.source, request.reverse, request.image, quiet);
    for (const std::string& note : result.notes) {
        std::cout << "Note: " << note << '\n';
    }
    if (!result.undoes) {
        std::cout << result.difference << '\n' << "The reverse patch does not undo the source patch on this image.\n";
        return 1;
    }
    std::cout << "The reverse patch undoes the source patch on this image: " << bytes(result.bytes) << " checked.\n";
    return 0;
}

}  // namespace tolvane::cli
