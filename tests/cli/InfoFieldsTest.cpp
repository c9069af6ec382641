// Both of info's printers walk the same fields: the text takes the labelled lines and the lines that follow them,
// the JSON the members, each in the fields' order.

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "cli/InfoFields.h"

namespace tolvane::cli {
namespace {

std::string printed(const InfoFields& fields, bool json) {
    std::ostringstream out;
    std::streambuf* const before = std::cout.rdbuf(out.rdbuf());
    printInfo(fields, json);
    std::cout.rdbuf(before);
    return out.str();
}

const InfoFields kFields{
    shown("records", 3, "Records", "3 (1 without data)"),
    member("emptyRecords", 1),
    line("Image type", "0 (BIN)"),
    shown("trailer", nullptr, "Trailing block", "none"),
    textLines({"Warning:         odd"}),
    InfoField{"windowList", nlohmann::ordered_json::array({1, 2}), "", "", {"  window 1", "  window 2"}},
    shown("aVeryLongLabelKey", true, "A label too long", "yes"),
};

TEST(InfoFields, TextTakesTheLinesInTheirOrderWithTheLabelsPaddedToOneColumn) {
    EXPECT_EQ(printed(kFields, false),
              "Records:         3 (1 without data)\n"
              "Image type:      0 (BIN)\n"
              "Trailing block:  none\n"
              "Warning:         odd\n"
              "  window 1\n"
              "  window 2\n"
              "A label too long: yes\n");
}

TEST(InfoFields, JsonTakesTheMembersInTheirOrder) {
    EXPECT_EQ(printed(kFields, true),
              "{\n  \"fields\": {\n    \"records\": 3,\n    \"emptyRecords\": 1,\n    \"trailer\": null,\n"
              "    \"windowList\": [\n      1,\n      2\n    ],\n    \"aVeryLongLabelKey\": true\n  },\n"
              "  \"warnings\": []\n}\n");
}

// The members every format has stand at the top in one order, wherever the format's fields put them; the rest
// keep their order under "fields". The text keeps the fields' order.
TEST(InfoFields, JsonLiftsTheCommonMembersToTheTopInOneOrder) {
    const InfoFields fields{
        shown("records", 3, "Records", "3"),
        member("warnings", nlohmann::ordered_json::array({"odd"})),
        shown("fileLength", 70, "File length", "70 bytes"),
        formatField("IPS"),
    };
    EXPECT_EQ(printed(fields, true),
              "{\n  \"format\": \"IPS\",\n  \"fileLength\": 70,\n  \"fields\": {\n    \"records\": 3\n  },\n"
              "  \"warnings\": [\n    \"odd\"\n  ]\n}\n");
    EXPECT_EQ(printed(fields, false), "Records:         3\nFile length:     70 bytes\nFormat:          IPS\n");
}

// The format's field is named as the registry has it, with the other name it goes by.
TEST(InfoFields, TheFormatFieldTakesItsNamesFromTheRegistry) {
    EXPECT_EQ(printed({formatField("VCDIFF")}, false), "Format:          VCDIFF (xdelta3)\n");
    EXPECT_EQ(printed({formatField("BPS")}, true),
              "{\n  \"format\": \"BPS\",\n  \"fields\": {},\n  \"warnings\": []\n}\n");
}

}  // namespace
}  // namespace tolvane::cli
