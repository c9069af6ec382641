/*
 * Reports what a PPF patch holds as one list of fields that serves both the text report and the
 * JSON. ppfInfo has the engine read the patch once, then adds fields made by shown() for both
 * outputs, by line() and textLines() for the text alone, and by member() for the JSON. The order
 * of the pushes matters, since the two outputs place some facts differently and a fact may
 * therefore be pushed once for each. The helpers above it word single values and keep "absent"
 * apart from "zero".
 */
#include <sstream>

#include "cli/FormatCli.h"
#include "cli/FormatInfo.h"
#include "engine/patch/PatchText.h"
#include "engine/ppf/PatchLayout.h"
#include "engine/ppfops/PatchInfo.h"

namespace tolvane::cli {

namespace {

using engine::PpfPatchInfo;

// Decimal first, then hexadecimal, since std::hex stays set on the stream once given: 37664 gives
// "37664 (0x9320)". A negative value shows its two's complement in the hexadecimal part, so -1
// ends in sixteen F digits.
std::string offset(std::int64_t value) {
    std::ostringstream out;
    out << value << " (0x" << std::hex << std::uppercase << value << ")";
    return out.str();
}

// An absent byte becomes a JSON null, so that its key stays in the output and differs from a byte
// that is there and holds 0.
nlohmann::ordered_json orNull(const std::optional<std::uint8_t>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

std::string versionNumber(engine::PpfVersion version) {
    switch (version) {
        case engine::PpfVersion::Ppf10:
            return "1.0";
        case engine::PpfVersion::Ppf20:
            return "2.0";
        case engine::PpfVersion::Ppf30:
            return "3.0";
    }
    // Reached only by a value outside the three enumerators. With no default case above, a
    // compiler's switch warning can point out a version added later.
    return "";
}

// A PPF 3.0 flag byte and what Tolvane reads it as.
std::string flag(std::uint8_t value, const char* set, const char* clear) {
    // Any value but 0 counts as set, and the raw number stays visible: a block check byte of 2
    // reads "2 (a check block follows)".
    return std::to_string(value) + " (" + (value != 0 ? set : clear) + ")";
}

std::string imageSizeText(const PpfPatchInfo& info, const std::string& version) {
    // A missing size field and a size field of 0 are different answers: the first gives "none",
    // the second "0 bytes (not named)".
    if (!info.imageSize) {
        return "none (a " + version + " patch has no size field)";
    }
    return std::to_string(*info.imageSize) + " bytes" + (*info.imageSize == 0 ? " (not named)" : "");
}

std::string checkBlockText(const PpfPatchInfo& info) {
    if (!info.hasCheckBlock) {
        return "none";
    }
    std::string text = info.checkBlockBlank ? "all zeros" : "present";
    // For PPF 2.0 the text leaves out the image offset; the JSON member checkBlockImageOffset
    // still carries it whenever there is a check block.
    if (info.version != engine::PpfVersion::Ppf20) {
        text += " (a copy of image offset " + engine::hex(info.checkBlockImageOffset) + ")";
    }
    return text;
}

InfoField trailerField(const PpfPatchInfo& info) {
    if (!info.hasTrailer) {
        return shown("trailer", nullptr, "Trailing block", "none");
    }
    // The 65536 in the text is a literal, while trailerCut comes from the engine: a change to the
    // engine's limit has to be made here too.
    InfoField field = shown(
        "trailer",
        nlohmann::ordered_json{{"length", info.trailerLength}, {"text", info.trailerText}, {"cut", info.trailerCut}},
        "Trailing block",
        std::to_string(info.trailerLength) + " bytes of text" + (info.trailerCut ? " (the first 65536 shown)" : ""));
    std::istringstream text(printableText(info.trailerText));
    // Each line of the trailer becomes an indented line of its own. getline splits at the newline
    // alone, so the carriage return of a CRLF ending is dropped by hand; an empty trailer adds no
    // lines.
    for (std::string one; std::getline(text, one);) {
        if (!one.empty() && one.back() == '\r') {
            one.pop_back();
        }
        field.lines.push_back("    " + one);
    }
    return field;
}

}  // namespace

InfoFields ppfInfo(const std::string& patch) {
    const PpfPatchInfo info = engine::readPatchInfo(patch);
    const std::string version = "PPF " + versionNumber(info.version);
    // PPF's text names the version where the others name the format.
    InfoFields fields{
        member("format", "PPF"),
        shown("signature", info.signature, "Signature", printableText(info.signature)),
        shown("version", versionNumber(info.version), "Version", version),
        shown("encoding", info.encoding, "Encoding byte", std::to_string(int{info.encoding})),
        shown("description", info.description, "Description", printableText(info.description)),
        shown("stamped", info.stamped, "Undo stamp", info.stamped ? "yes (a reverse patch)" : "no"),
    };
    // The text gives PPF 3.0's flags before the image size, the JSON after the check block.
    if (info.imageType) {
        // blockCheck and undoFlag are read without a test of their own: this relies on the engine
        // setting all three flags together.
        fields.push_back(line("Image type", flag(*info.imageType, "GI, check block from image offset 0x80A0",
                                                 "BIN, check block from image offset 0x9320")));
        fields.push_back(line("Block check", flag(*info.blockCheck, "a check block follows", "no check block")));
        fields.push_back(line("Undo data", flag(*info.undoFlag, "each record carries undo bytes", "none")));
    }
    // In the JSON, null means that the version has no size field and 0 that the field is there but
    // names no size.
    fields.push_back(shown("imageSize", info.imageSize ? nlohmann::ordered_json(*info.imageSize) : nullptr,
                           "Image size", imageSizeText(info, version)));
    // Three answers in the JSON: null without a check block, true for one of zeros, false for one
    // with content.
    fields.push_back(shown("checkBlockBlank",
                           info.hasCheckBlock ? nlohmann::ordered_json(info.checkBlockBlank) : nullptr, "Check block",
                           checkBlockText(info)));
    fields.push_back(member("checkBlockImageOffset",
                            info.hasCheckBlock ? nlohmann::ordered_json(info.checkBlockImageOffset) : nullptr));
    // These give the JSON the bytes as plain numbers, without the words the text lines above put
    // beside them, and null where the patch has no such byte.
    fields.push_back(member("imageType", orNull(info.imageType)));
    fields.push_back(member("blockCheck", orNull(info.blockCheck)));
    fields.push_back(member("undoData", orNull(info.undoFlag)));
    fields.push_back(member("unusedByte", orNull(info.unusedByte)));
    fields.push_back(shown("fileLength", info.fileLength, "File length", std::to_string(info.fileLength) + " bytes"));
    fields.push_back(shown(
        "records", info.records, "Records",
        std::to_string(info.records) +
            (info.emptyRecords > 0 ? " (" + std::to_string(info.emptyRecords) + " without data)" : std::string())));
    fields.push_back(member("emptyRecords", info.emptyRecords));
    fields.push_back(member("negativeTargets", info.negativeTargets));
    // The text gives the negative targets after the data bytes, the JSON before.
    InfoField data = shown("dataBytes", info.dataBytes, "Data bytes", std::to_string(info.dataBytes));
    // The extra line hangs on the data bytes field, so the text shows it right below them and only
    // when there is such a record.
    if (info.negativeTargets > 0) {
        data.lines.push_back("Negative target: " + std::to_string(info.negativeTargets) +
                             " records with data (no image has bytes there; the patch cannot be applied)");
    }
    fields.push_back(data);
    InfoField lowest = member("lowestTarget", orNull(info.lowestTarget));
    InfoField highest = member("highestTarget", orNull(info.highestTarget));
    InfoField end = member("highestEnd", orNull(info.highestEnd));
    // member() leaves the three out of the text; a label and a text put them in. The test of
    // lowestTarget stands for all three, so the engine must set them together. The end is
    // exclusive: a highest record of 36 bytes at 37664 writes up to 37700, and its last byte is at
    // 37699.
    if (info.lowestTarget) {
        lowest.label = "Lowest target";
        lowest.text = offset(*info.lowestTarget);
        highest.label = "Highest target";
        highest.text = offset(*info.highestTarget);
        end.label = "Writes up to";
        end.text = offset(*info.highestEnd) + " (exclusive)";
    }
    fields.push_back(lowest);
    fields.push_back(highest);
    fields.push_back(end);
    // The JSON gets only true or false here; the two offsets follow in firstOverlap, which is null
    // when nothing overlaps.
    fields.push_back(shown("overlap", info.overlap.has_value(), "Overlapping",
                           info.overlap
                               ? "yes; the record at " + engine::describePatchPosition(info.overlap->recordOffset) +
                                     " rewrites image offset " + offset(info.overlap->imageOffset)
                               : std::string("no")));
    fields.push_back(member("firstOverlap", info.overlap
                                                ? nlohmann::ordered_json{{"recordOffset", info.overlap->recordOffset},
                                                                         {"imageOffset", info.overlap->imageOffset}}
                                                : nlohmann::ordered_json(nullptr)));
    // The text gives the warnings before the trailing block, the JSON after.
    std::vector<std::string> warnings;
    // Made printable for the text only: the member pushed last hands the JSON the warnings as the
    // engine gave them.
    for (const std::string& warning : info.warnings) {
        warnings.push_back("Warning:         " + printableText(warning));
    }
    fields.push_back(textLines(warnings));
    fields.push_back(trailerField(info));
    fields.push_back(member("warnings", info.warnings));
    return fields;
}

}  // namespace tolvane::cli
