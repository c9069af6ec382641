#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What info shows of a patch, as fields that both its printers walk: the JSON object's members and the lines of
// text, in one order. Where the two orders part, a field is one printer's alone.
namespace tolvane::cli {

struct InfoField {
    std::string key;                 // the JSON member; empty: text alone
    nlohmann::ordered_json value;    // the member's value
    std::string label;               // the text line's label ("Records"); empty: no line of its own
    std::string text;                // what follows the label on its line
    std::vector<std::string> lines;  // lines after it, as they stand
};

using InfoFields = std::vector<InfoField>;

// A member and its line.
InfoField shown(std::string key, nlohmann::ordered_json value, std::string label, std::string text);
// A member without a line.
InfoField member(std::string key, nlohmann::ordered_json value);
// A line without a member.
InfoField line(std::string label, std::string text);
// Lines as they stand, without a member.
InfoField textLines(std::vector<std::string> text);

// The first field of every format: its name as the registry has it, with the other name it goes by in brackets.
InfoField formatField(std::string_view name);

// A value or null.
nlohmann::ordered_json orNull(const std::optional<std::int64_t>& value);

// The fields on standard output: as text, each label padded to one column; or as one JSON object whose top level
// is the same for every format: "format", "fileLength", "fields" (an object of the format's own members, in the
// fields' order) and "warnings" (an array, empty where the format gives none).
void printInfo(const InfoFields& fields, bool json);

}  // namespace tolvane::cli
