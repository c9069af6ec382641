#pragma once

// The outside programs that some tests hold Tolvane against (xdelta3, chdman), found on PATH. A test that needs
// one that is missing skips, unless TOLVANE_REQUIRE_TOOLS=1 says that the run must have them (as CI does): then
// it fails, so that a machine without them cannot pass for one that ran every test.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tolvane::testing {

// The first executable `name` in PATH's folders; empty where there is none.
std::filesystem::path findOnPath(const std::string& name);

// Whether TOLVANE_REQUIRE_TOOLS is "1".
bool toolsRequired();

// "NAME is not installed (...)", with the Debian package that holds it.
std::string notInstalled(const std::string& name);

}  // namespace tolvane::testing

// Ends the test unless the outside program `name` is on PATH: skipped, or failed under TOLVANE_REQUIRE_TOOLS=1.
// For a test body or a fixture's SetUp().
#define TOLVANE_NEED_TOOL(name)                                                                            \
    do {                                                                                                   \
        if (::tolvane::testing::findOnPath(name).empty()) {                                                \
            if (::tolvane::testing::toolsRequired()) {                                                     \
                GTEST_FAIL() << ::tolvane::testing::notInstalled(name) << ", and TOLVANE_REQUIRE_TOOLS=1"; \
            }                                                                                              \
            GTEST_SKIP() << ::tolvane::testing::notInstalled(name);                                        \
        }                                                                                                  \
    } while (0)
