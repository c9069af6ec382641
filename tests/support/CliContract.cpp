/*
 * Runs tolvane-cli on a test folder and compares the exit code, both outputs and the folder's
 * files with what a case expects. checkCliCase records the folder's contents before the run, since
 * every later file check is measured against that record. Failed expectations are reported without
 * ending the function, so one run shows all its differences and the result still goes back to the
 * caller. reverseLog uses the same tool for one command and hands back the log it wrote, without
 * the header.
 */
#include "support/CliContract.h"

#include <algorithm>
#include <map>

#include "support/SameBytes.h"
#include "support/TestFiles.h"

namespace tolvane::testing {

Expected nothing() {
    return {};
}

Expected exactly(std::string text) {
    return {Expected::Match::Exactly, {std::move(text)}};
}

Expected containing(std::initializer_list<std::string> pieces) {
    return {Expected::Match::Containing, pieces};
}

void PrintTo(const CliCase& c, std::ostream* os) {
    *os << c.name;
}

std::string cliCaseName(const ::testing::TestParamInfo<CliCase>& info) {
    return info.param.name;
}

namespace {

::testing::AssertionResult matches(const char* output, const std::string& actual, const Expected& expected,
                                   const std::string& dir) {
    // Success is the fall-through: each branch returns only on a mismatch.
    switch (expected.match) {
        case Expected::Match::Nothing:
            if (!actual.empty()) {
                return ::testing::AssertionFailure() << output << " should be empty, holds:\n" << actual;
            }
            break;
        case Expected::Match::Exactly:
            // Exactly compares against one piece, the one that exactly() stores, so the list must
            // not be empty here.
            if (actual != expand(expected.pieces.front(), dir)) {
                return ::testing::AssertionFailure() << output << " is:\n"
                                                     << actual << "\nexpected:\n"
                                                     << expand(expected.pieces.front(), dir);
            }
            break;
        case Expected::Match::Containing: {
            std::size_t from = 0;
            for (const std::string& piece : expected.pieces) {
                const std::string text = expand(piece, dir);
                const std::size_t at = actual.find(text, from);
                if (at == std::string::npos) {
                    return ::testing::AssertionFailure() << output << " lacks (at this place):\n"
                                                         << text << "\nit holds:\n"
                                                         << actual;
                }
                // The search goes on after the piece just found, so pieces must come in order and
                // cannot overlap: "ab" then "b" does not match an output of "ab".
                from = at + text.size();
            }
            break;
        }
    }
    return ::testing::AssertionSuccess();
}

// Keeps the bytes of regular files directly in the folder; subfolders are neither listed nor
// entered.
std::map<std::string, Bytes> filesIn(const std::filesystem::path& dir) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            files[entry.path().filename().string()] = readBytes(entry.path());
        }
    }
    return files;
}

std::vector<std::string> namesIn(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no fixed order, so two listings can be compared only once sorted.
    // Unlike filesIn, this one includes subfolders, so one left behind by a failed run is noticed
    // too.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

ProgramResult checkCliCase(const CliCase& c, const std::filesystem::path& dir) {
    const std::string folder = dir.string();
    const std::map<std::string, Bytes> before = filesIn(dir);
    const std::vector<std::string> namesBefore = namesIn(dir);
    std::vector<std::string> arguments;
    for (const auto& a : c.arguments) {
        arguments.push_back(expand(a, folder));
    }
    ProgramResult result = runProgram(binDir() / "tolvane-cli", arguments);

    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    EXPECT_TRUE(matches("stdout", result.out, c.out, folder));
    EXPECT_TRUE(matches("stderr", result.err, c.err, folder));
    std::vector<std::string> changed;
    for (const auto& [name, bytes] : before) {
        // The written file is excused only when the case expects success. Where a failure is
        // expected, even that file must keep its bytes.
        const bool mayChange = c.exitCode == 0 && c.written != nullptr && name == c.written;
        // A file that has vanished counts as changed; testing for it first keeps readBytes from
        // being called on a missing file.
        if (!mayChange && (!std::filesystem::exists(dir / name) || readBytes(dir / name) != bytes)) {
            changed.push_back(name);
        }
    }
    EXPECT_EQ(changed, std::vector<std::string>{}) << "files changed that should not have";
    if (c.exitCode != 0) {
        EXPECT_EQ(namesIn(dir), namesBefore) << "a failed run left a file behind";
    } else if (c.written != nullptr) {
        EXPECT_TRUE(std::filesystem::exists(dir / c.written)) << c.written << " was not written";
        if (c.sameAs != nullptr && std::filesystem::exists(dir / c.written)) {
            // The comparison is with the bytes from before the run, as the run may have replaced
            // that file. sameAs must name a regular file that was there then, or at() throws.
            EXPECT_TRUE(sameBytes(readBytes(dir / c.written), before.at(c.sameAs)));
        }
    }
    return result;
}

std::string reverseLog(const std::filesystem::path& dir, const std::string& patch, const std::string& image,
                       const std::vector<std::string>& more) {
    const std::string folder = dir.string();
    std::vector<std::string> arguments = {"reverse", folder + "/" + patch, folder + "/" + image, "--debug"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    const ProgramResult run = runProgram(binDir() / "tolvane-cli", arguments);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The log takes its name from the patch: "hack.ppf" gives "hack-rev-debug.txt" in the same
    // folder.
    const std::string stem = std::filesystem::path(patch).stem().string();
    const std::filesystem::path log = dir / (stem + "-rev-debug.txt");
    EXPECT_NE(run.out.find("Wrote the log of its pieces to \"" + log.string() + "\""), std::string::npos) << run.out;
    const std::string text = readText(log);
    // The paths are joined here just as they were for the arguments, since the header is expected
    // to repeat them letter for letter.
    const std::string header = "Undo of " + folder + "/" + patch + " for " + folder + "/" + image + "\n";
    EXPECT_EQ(text.substr(0, header.size()), header);
    // A log shorter than the header has already failed the check above; the min then yields an
    // empty string where substr would throw.
    return text.substr(std::min(header.size(), text.size()));
}

}  // namespace tolvane::testing
