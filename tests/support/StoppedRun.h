#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/TestFiles.h"

namespace tolvane::testing {

// A command of tolvane-cli held by the test build (tests/cli/stalling) at a chosen point until a signal comes.
struct StopCase {
    const char* name;
    std::vector<std::string> arguments;  // "@" stands for the test's folder
    std::pair<const char*, const char*> hold;
};

void PrintTo(const StopCase& c, std::ostream* os);

// A case and the signal that stops it.
using StopParam = std::tuple<StopCase, int>;

// The test's folder, filled by SetUp() with put(), and the stop of a held run in it.
class StoppedRunTest : public ::testing::TestWithParam<StopParam> {
protected:
    void put(const std::string& name, const Bytes& bytes);

    // Runs the case, stops it with the signal once it is held and checks what a stop must do: exit with 128 plus
    // the signal, say so in exactly one line after the hold's own, print nothing on stdout, and leave every file
    // that put() wrote as it was, with nothing beside them.
    void expectStopLeavesEverythingAsItWas() const;

    TempDir m_dir;
    std::vector<std::pair<std::string, Bytes>> m_before;
};

// "<case><Int|Term|Hup>", for INSTANTIATE_TEST_SUITE_P.
std::string stopTestName(const ::testing::TestParamInfo<StopParam>& info);

}  // namespace tolvane::testing
