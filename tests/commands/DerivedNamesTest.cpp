/*
 * Checks the names made from a patch path: the last four characters are dropped, counted as
 * Unicode characters rather than bytes, and a suffix takes their place.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/ppfops/DerivedNames.h"

namespace tolvane::engine {
namespace {

TEST(DerivedNames, DropTheLastFourUnicodeCharacters) {
    struct Row {
        std::string source, reverse, log;
    };
    // Neither dots nor folder separators matter: the second row loses "/fix", so its result lands
    // one folder up.
    const Row rows[] = {
        {"C:\\patch\\game.ppf", "C:\\patch\\game-rev.ppf", "C:\\patch\\game-rev-debug.txt"},
        {"/home/ana/fix", "/home/ana-rev.ppf", "/home/ana-rev-debug.txt"},
        {"/tmp/игра.ппф", "/tmp/игра-rev.ppf", "/tmp/игра-rev-debug.txt"},
        {"ab€d", "-rev.ppf", "-rev-debug.txt"},
        {"x.ppf", "x-rev.ppf", "x-rev-debug.txt"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(derivedReversePatchPath(row.source), row.reverse) << row.source;
        EXPECT_EQ(derivedDebugLogPath(*derivedReversePatchPath(row.source)), row.log) << row.source;
    }
    EXPECT_EQ(derivedDebugLogPath("D:\\out.ppf"), "D:\\out-debug.txt");
    // Three characters are too few to drop four from, so there is no name, while exactly four
    // leave an empty stem.
    EXPECT_EQ(derivedReversePatchPath("€€€"), std::nullopt);
    EXPECT_EQ(derivedReversePatchPath(""), std::nullopt);
    EXPECT_EQ(withoutLastCharacters("€€€€", 4), "");
    EXPECT_EQ(derivedUndoPatchPath("game-fix.ppf"), "game-fix-undo.ppf");
    EXPECT_EQ(derivedUndoPatchPath("fix"), std::nullopt);
}

}  // namespace
}  // namespace tolvane::engine
