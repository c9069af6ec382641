#pragma once

// The command-line tool's contract as tables of cases: the arguments of one run of tolvane-cli, its exit code,
// what it prints on each output and what it does to the files of the test's folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "support/RunProgram.h"
#include "support/TestFiles.h"

namespace tolvane::testing {

// What a case expects on one output. "@" in the text stands for the test's folder.
struct Expected {
    enum class Match { Nothing, Exactly, Containing };
    Match match = Match::Nothing;
    std::vector<std::string> pieces;  // Containing: each of them, in this order
};

Expected nothing();
Expected exactly(std::string text);
Expected containing(std::initializer_list<std::string> pieces);

struct CliCase {
    const char* name;
    std::vector<std::string> arguments;  // "@" stands for the test's folder
    int exitCode;
    Expected out;
    Expected err;
    // The file a successful run writes or changes (every other file keeps its bytes) and, when given, the file
    // whose bytes from before the run it must then hold.
    const char* written = nullptr;
    const char* sameAs = nullptr;
};

void PrintTo(const CliCase& c, std::ostream* os);
std::string cliCaseName(const ::testing::TestParamInfo<CliCase>& info);

// Runs the case in `dir` and checks it: the exit code; both outputs; that every file but the written one keeps
// its bytes; after a failure, that nothing was left behind; after a success, the written file's bytes when the
// case names them.
ProgramResult checkCliCase(const CliCase& c, const std::filesystem::path& dir);

// A table of cases run in a folder of the test's own, which the fixture fills with put().
class CliCaseTest : public ::testing::TestWithParam<CliCase> {
protected:
    void put(const std::string& name, const Bytes& bytes) { writeBytes(m_dir / name, bytes); }

    TempDir m_dir;
};

// Runs `tolvane-cli reverse PATCH IMAGE --debug` (and `more`) on two files of `dir`, which must succeed, and gives
// the log of the undo's pieces it writes beside the undo, whose header names both files.
std::string reverseLog(const std::filesystem::path& dir, const std::string& patch, const std::string& image,
                       const std::vector<std::string>& more = {});

}  // namespace tolvane::testing
