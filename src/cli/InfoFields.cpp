#include "cli/InfoFields.h"

#include <iostream>

#include "engine/formats/Formats.h"

namespace tolvane::cli {

namespace {

// "Label:" and spaces up to where the text starts.
constexpr std::size_t kTextColumn = 17;

// The JSON members every format has at the top level, so a reader finds them in one place whatever the patch;
// the format's own members go under "fields".
bool atTopLevel(const std::string& key) {
    return key == "format" || key == "fileLength" || key == "warnings";
}

}  // namespace

InfoField shown(std::string key, nlohmann::ordered_json value, std::string label, std::string text) {
    return {std::move(key), std::move(value), std::move(label), std::move(text), {}};
}

InfoField member(std::string key, nlohmann::ordered_json value) {
    return {std::move(key), std::move(value), {}, {}, {}};
}

InfoField line(std::string label, std::string text) {
    return {{}, nullptr, std::move(label), std::move(text), {}};
}

InfoField textLines(std::vector<std::string> text) {
    return {{}, nullptr, {}, {}, std::move(text)};
}

InfoField formatField(std::string_view name) {
    const engine::FormatDescriptor* format = engine::formatNamed(name);
    std::string text(name);
    if (format != nullptr && !format->knownAs.empty()) {
        text += " (" + std::string(format->knownAs) + ")";
    }
    return shown("format", std::string(name), "Format", text);
}

nlohmann::ordered_json orNull(const std::optional<std::int64_t>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

void printInfo(const InfoFields& fields, bool json) {
    if (json) {
        nlohmann::ordered_json top = nlohmann::ordered_json::object();
        nlohmann::ordered_json own = nlohmann::ordered_json::object();
        for (const InfoField& field : fields) {
            if (!field.key.empty()) {
                (atTopLevel(field.key) ? top : own)[field.key] = field.value;
            }
        }
        // One order for every format, whatever order its fields come in; a format without warnings has none.
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        for (const char* key : {"format", "fileLength"}) {
            if (top.contains(key)) {
                out[key] = top[key];
            }
        }
        out["fields"] = std::move(own);
        out["warnings"] = top.contains("warnings") ? top["warnings"] : nlohmann::ordered_json::array();
        std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
        return;
    }
    for (const InfoField& field : fields) {
        if (!field.label.empty()) {
            const std::string lead = field.label + ":";
            std::cout << lead << std::string(lead.size() < kTextColumn ? kTextColumn - lead.size() : 1, ' ')
                      << field.text << '\n';
        }
        for (const std::string& more : field.lines) {
            std::cout << more << '\n';
        }
    }
}

}  // namespace tolvane::cli
