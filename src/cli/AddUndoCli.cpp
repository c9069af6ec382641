/*
 * Turns the add-undo command line into one call of the patch format's addUndo and reports what
 * came of it. One list of the formats able to write undo data feeds both the help text and the
 * refusal message, so both follow the format registry. run() opens the patch and the image, takes
 * the format from the patch, settles which image layout the patch is held against, and only then
 * calls addUndo. Failures leave run() as exceptions, so the status it returns is 0.
 */
#include "cli/AddUndoCli.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <vector>

#include "cli/EdcOptions.h"
#include "cli/FormatCli.h"
#include "cli/FormatNames.h"
#include "cli/TerminalProgress.h"
#include "cli/TrackLayout.h"
#include "engine/formats/Formats.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"
#include "engine/patch/PatchText.h"

namespace tolvane::cli {

namespace {

// The formats add-undo writes, in the registry's order.
std::vector<const engine::FormatDescriptor*> writingFormats() {
    std::vector<const engine::FormatDescriptor*> formats;
    for (const engine::FormatDescriptor* format : engine::patchFormats()) {
        // The flag and the function are tested together, as in run(), so that a format named in
        // the help or in a refusal is one that run() accepts.
        if (format->can.addUndo && format->run->addUndo != nullptr) {
            formats.push_back(format);
        }
    }
    return formats;
}

// What add-undo writes: "a PPF 3.0 patch".
std::string written() {
    std::vector<std::string> kinds;
    for (const engine::FormatDescriptor* format : writingFormats()) {
        kinds.emplace_back(format->run->addUndoWrites);
    }
    return "a " + joinedWords(kinds, "or");
}

// Refuses a source whose format cannot carry undo data: what it begins with, and the magics of those that can.
[[noreturn]] void refuseSource(const std::string& path, const std::optional<engine::File>& patch) {
    std::vector<std::string> magics;
    const std::vector<const engine::FormatDescriptor*> formats = writingFormats();
    for (const engine::FormatDescriptor* format : formats) {
        for (const std::string_view magic : format->magics) {
            magics.push_back("\"" + std::string(magic) + "\"");
        }
    }
    // The buffer starts as long as the longest magic and shrinks to the count readAt returns: with
    // a longest magic of 5 bytes, a 3-byte file is quoted with 3. A patch that was not opened is
    // quoted as empty.
    std::vector<std::uint8_t> first(engine::longestMagic(formats));
    first.resize(patch ? patch->readAt(0, first) : 0);
    throw engine::EngineError(
        engine::quoted(path) + " is not a " + formatNamesThat(&engine::FormatAbilities::addUndo, "or") +
            " patch: it begins with \"" + engine::latin1Text(first) + "\", not " + joinedWords(magics, "or") + ".",
        engine::EngineError::Kind::General, engine::EngineError::Changes::None);
}

}  // namespace

AddUndoCli::AddUndoCli(CLI::App& parent)
    : Command(parent, "add-undo", "Write " + written() + " with undo data that makes a patch's change on a disc image",
              "SOURCE IMAGE [OUTPUT] [--with-edc]") {
    // The options are bound to the members by reference, so the command has to stay where it was
    // built; Command's deleted copy and move keep it there.
    options()
        .add_option("SOURCE", m_source,
                    "the patch (" + formatNamesWithVersionsThat(&engine::FormatAbilities::addUndo, "or") + ")")
        ->required();
    options().add_option("IMAGE", m_image, "the unpatched disc image; the undo data is taken from it")->required();
    options().add_option(
        "OUTPUT", m_output,
        "where to write the new patch (default: SOURCE less its last four characters, plus -undo.ppf)");
    addUndoWithEdcOption(options(), m_withEdc);
    addTrackOption(options(), m_track);
}

int AddUndoCli::run() {
    const std::optional<engine::File> patch = openInput(m_source);
    const engine::FormatDescriptor& format = patchFormatOf(patch);
    std::optional<engine::File> image = openInput(m_image);
    refuseMisreadImage(m_image, image, format);
    // Guards the call through the pointer below; refuseSource does not return.
    if (!format.can.addUndo || format.run->addUndo == nullptr) {
        refuseSource(m_source, patch);
    }
    // A patch made for one track's file of a sheet takes its undo data from that file alone.
    const std::string layout = patchedLayout(m_image, image, patch, format, m_track);
    TerminalProgress progress("Adding undo data");
    // An omitted OUTPUT goes in as an empty string, so the summary below takes the file's name
    // from result.output and not from m_output.
    const engine::AddUndoResult result = format.run->addUndo({.source = m_source,
                                                              .image = layout,
                                                              .output = m_output,
                                                              .withEdc = m_withEdc,
                                                              .sourceFile = handed(patch),
                                                              .imageFile = handed(image)},
                                                             progress);
    progress.finish();
    warn(result.warnings);
    std::cout << "Wrote " << engine::quoted(result.output) << ", a " << format.run->addUndoWrites
              << " with undo data: " << result.records << (result.records == 1 ? " record, " : " records, ")
              << result.dataBytes << " bytes changed, " << result.fileSize << " bytes in all.\n";
    // No codes at all prints nothing, codes for a raw CD image print their counts, and codes for
    // another image say why there are none. The code records are already part of result.records:
    // 12 records with 2 carrying codes means 10 others before them.
    if (const std::optional<engine::SectorCodesDone>& codes = result.codes; codes && codes->rawCd) {
        std::cout << "EDC/ECC: " << codes->records << (codes->records == 1 ? " record" : " records")
                  << " of them, after the others, carry the codes of " << codes->sectors
                  << (codes->sectors == 1 ? " sector.\n" : " sectors.\n");
    } else if (codes) {
        std::cout << "EDC/ECC: the image is not a raw CD image (2352-byte sectors with the sync pattern), so the "
                     "new patch carries no codes.\n";
    }
    for (const std::string& note : result.notes) {
        std::cout << "Note: " << note << '\n';
    }
    return 0;
}

}  // namespace tolvane::cli
