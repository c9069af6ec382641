// The manual page and the bash completion list the formats by hand: they must agree with the engine's registry,
// so that a format added there fails here until both name it.

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "cli/FormatNames.h"
#include "engine/formats/Formats.h"

namespace tolvane::cli {
namespace {

std::string readText(const char* path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "ppf" as the completion's glob spells an ending in any case: "[pP][pP][fF]".
std::string anyCase(std::string_view ending) {
    std::string glob;
    for (const char c : ending) {
        const auto u = static_cast<unsigned char>(c);
        glob +=
            std::isalpha(u) != 0 ? std::string("[") + c + static_cast<char>(std::toupper(u)) + "]" : std::string(1, c);
    }
    return glob;
}

// The quoted globs of the completion's `endings=(...)` and `endings+=(...)` arrays, each array on its own.
std::vector<std::set<std::string>> completionEndings(const std::string& script) {
    std::vector<std::set<std::string>> arrays;
    const std::regex array(R"(endings\+?=\(([^)]*)\))");
    const std::regex quoted(R"('([^']*)')");
    for (auto a = std::sregex_iterator(script.begin(), script.end(), array); a != std::sregex_iterator(); ++a) {
        const std::string body = (*a)[1];
        std::set<std::string>& globs = arrays.emplace_back();
        for (auto q = std::sregex_iterator(body.begin(), body.end(), quoted); q != std::sregex_iterator(); ++q) {
            globs.insert((*q)[1]);
        }
    }
    return arrays;
}

// The completion offers add-undo's formats' endings for its patches, and every format's for the other commands'.
TEST(FormatLists, CompletionOffersTheEndingsOfEveryFormatInTheRegistry) {
    std::set<std::string> addUndo;
    std::set<std::string> others;
    for (const engine::FormatDescriptor* format : engine::patchFormats()) {
        for (const std::string_view ending : format->endings) {
            (format->can.addUndo ? addUndo : others).insert(anyCase(ending));
        }
    }
    ASSERT_FALSE(addUndo.empty());
    const std::vector<std::set<std::string>> arrays = completionEndings(readText("share/bash-completion/tolvane-cli"));
    ASSERT_EQ(arrays.size(), 2U) << "the completion's endings arrays";
    EXPECT_EQ(arrays[0], addUndo);
    EXPECT_EQ(arrays[1], others);
}

// The manual page names every format in its NAME line, and each format beside PPF with its magic.
TEST(FormatLists, ManualPageNamesEveryFormatInTheRegistry) {
    const std::string page = readText("share/man/tolvane-cli.1");
    EXPECT_NE(page.find(".SH NAME\ntolvane-cli \\- make, check and apply undo patches for " + formatNames("and") +
                        " patches\n"),
              std::string::npos);
    std::vector<std::string> others;
    for (const engine::FormatDescriptor* format : engine::patchFormats()) {
        if (format->can.addUndo) {
            continue;
        }
        others.push_back(std::string(format->name));
        // A printable magic as it stands, else its bytes in hex.
        std::string magic;
        for (const char c : format->magics.front()) {
            const auto u = static_cast<unsigned char>(c);
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X ", u);
            magic += std::isprint(u) != 0 ? std::string(1, c) : std::string(hex);
        }
        while (!magic.empty() && magic.back() == ' ') {
            magic.pop_back();
        }
        EXPECT_NE(page.find(magic), std::string::npos) << format->name << ": " << magic;
    }
    std::string section;
    for (std::size_t i = 0; i < others.size(); ++i) {
        section += (i == 0 ? "" : i + 1 == others.size() ? " AND " : ", ") + others[i];
    }
    EXPECT_NE(page.find(".SH " + section + " PATCHES\n"), std::string::npos) << section;
}

}  // namespace
}  // namespace tolvane::cli
