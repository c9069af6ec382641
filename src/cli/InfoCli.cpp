#include "cli/InfoCli.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/FormatCli.h"
#include "cli/FormatInfo.h"
#include "cli/FormatNames.h"
#include "engine/io/Error.h"
#include "engine/ops/PatchInfo.h"
#include "engine/ppf/PatchLayout.h"

namespace tolvane::cli {

namespace {

using engine::PatchInfo;

// Patch text goes to a terminal: control characters other than line breaks and tabs are shown as '?'.
std::string printable(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        out.push_back((u < 0x20 && c != '\n' && c != '\t') || u == 0x7F ? '?' : c);
    }
    return out;
}

std::string offset(std::int64_t value) {
    std::ostringstream out;
    out << value << " (0x" << std::hex << std::uppercase << value << ")";
    return out.str();
}

nlohmann::ordered_json orNull(const std::optional<std::int64_t>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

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
    return "";
}

nlohmann::ordered_json toJson(const PatchInfo& info) {
    nlohmann::ordered_json out;
    out["format"] = "PPF";
    out["signature"] = info.signature;
    out["version"] = versionNumber(info.version);
    out["encoding"] = info.encoding;
    out["description"] = info.description;
    out["stamped"] = info.stamped;
    out["imageSize"] = info.imageSize ? nlohmann::ordered_json(*info.imageSize) : nlohmann::ordered_json(nullptr);
    out["checkBlockBlank"] =
        info.hasCheckBlock ? nlohmann::ordered_json(info.checkBlockBlank) : nlohmann::ordered_json(nullptr);
    out["checkBlockImageOffset"] =
        info.hasCheckBlock ? nlohmann::ordered_json(info.checkBlockImageOffset) : nlohmann::ordered_json(nullptr);
    out["imageType"] = orNull(info.imageType);
    out["blockCheck"] = orNull(info.blockCheck);
    out["undoData"] = orNull(info.undoFlag);
    out["unusedByte"] = orNull(info.unusedByte);
    out["fileLength"] = info.fileLength;
    out["records"] = info.records;
    out["emptyRecords"] = info.emptyRecords;
    out["negativeTargets"] = info.negativeTargets;
    out["dataBytes"] = info.dataBytes;
    out["lowestTarget"] = orNull(info.lowestTarget);
    out["highestTarget"] = orNull(info.highestTarget);
    out["highestEnd"] = orNull(info.highestEnd);
    out["overlap"] = info.overlap.has_value();
    out["firstOverlap"] = info.overlap ? nlohmann::ordered_json{{"recordOffset", info.overlap->recordOffset},
                                                                {"imageOffset", info.overlap->imageOffset}}
                                       : nlohmann::ordered_json(nullptr);
    out["trailer"] = info.hasTrailer ? nlohmann::ordered_json{{"length", info.trailerLength},
                                                              {"text", info.trailerText},
                                                              {"cut", info.trailerCut}}
                                     : nlohmann::ordered_json(nullptr);
    out["warnings"] = info.warnings;
    return out;
}

// A PPF 3.0 flag byte and what Tolvane reads it as.
std::string flag(std::uint8_t value, const char* set, const char* clear) {
    return std::to_string(value) + " (" + (value != 0 ? set : clear) + ")";
}

void printText(const PatchInfo& info) {
    std::ostream& out = std::cout;
    const std::string version = "PPF " + versionNumber(info.version);
    out << "Signature:       " << printable(info.signature) << '\n';
    out << "Version:         " << version << '\n';
    out << "Encoding byte:   " << int{info.encoding} << '\n';
    out << "Description:     " << printable(info.description) << '\n';
    out << "Undo stamp:      " << (info.stamped ? "yes (a reverse patch)" : "no") << '\n';
    if (info.imageType) {
        out << "Image type:      "
            << flag(*info.imageType, "GI, check block from image offset 0x80A0",
                    "BIN, check block from image offset 0x9320")
            << '\n';
        out << "Block check:     " << flag(*info.blockCheck, "a check block follows", "no check block") << '\n';
        out << "Undo data:       " << flag(*info.undoFlag, "each record carries undo bytes", "none") << '\n';
    }
    if (info.imageSize) {
        out << "Image size:      " << *info.imageSize << " bytes" << (*info.imageSize == 0 ? " (not named)" : "")
            << '\n';
    } else {
        out << "Image size:      none (a " << version << " patch has no size field)\n";
    }
    out << "Check block:     ";
    if (!info.hasCheckBlock) {
        out << "none\n";
    } else {
        out << (info.checkBlockBlank ? "all zeros" : "present");
        if (info.version != engine::PpfVersion::Ppf20) {
            out << " (a copy of image offset " << engine::hex(info.checkBlockImageOffset) << ")";
        }
        out << '\n';
    }
    out << "File length:     " << info.fileLength << " bytes\n";
    out << "Records:         " << info.records;
    if (info.emptyRecords > 0) {
        out << " (" << info.emptyRecords << " without data)";
    }
    out << '\n';
    out << "Data bytes:      " << info.dataBytes << '\n';
    if (info.negativeTargets > 0) {
        out << "Negative target: " << info.negativeTargets
            << " records with data (no image has bytes there; the patch cannot be applied)\n";
    }
    if (info.lowestTarget) {
        out << "Lowest target:   " << offset(*info.lowestTarget) << '\n';
        out << "Highest target:  " << offset(*info.highestTarget) << '\n';
        out << "Writes up to:    " << offset(*info.highestEnd) << " (exclusive)\n";
    }
    out << "Overlapping:     ";
    if (info.overlap) {
        out << "yes; the record at " << engine::describePatchPosition(info.overlap->recordOffset)
            << " rewrites image offset " << offset(info.overlap->imageOffset) << '\n';
    } else {
        out << "no\n";
    }
    for (const std::string& warning : info.warnings) {
        out << "Warning:         " << printable(warning) << '\n';
    }
    out << "Trailing block:  ";
    if (!info.hasTrailer) {
        out << "none\n";
        return;
    }
    out << info.trailerLength << " bytes of text" << (info.trailerCut ? " (the first 65536 shown)" : "") << '\n';
    std::istringstream lines(printable(info.trailerText));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        out << "    " << line << '\n';
    }
}

}  // namespace

InfoCli::InfoCli(CLI::App& parent)
    : Command(parent, "info", "Show what a patch holds (" + formatNames("or") + ")", "PATCH [--json]") {
    options().add_option("PATCH", m_patch, "the patch (" + formatNamesWithVersions("or") + ")")->required();
    options().add_flag("--json", m_json, "print the same as one JSON object");
}

int InfoCli::run() {
    if (const engine::FormatDescriptor* format = patchFormatOf(m_patch)) {
        if (const auto printer = infoPrinterOf(*format)) {
            return printer({m_patch, m_json});
        }
    }
    const PatchInfo info = engine::readPatchInfo(m_patch);
    if (m_json) {
        std::cout << toJson(info).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    } else {
        printText(info);
    }
    return 0;
}

}  // namespace tolvane::cli
