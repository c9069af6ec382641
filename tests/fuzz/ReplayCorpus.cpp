// Runs every input of the fuzzing corpora and the kept crashers through their checks, without the fuzzer, so that
// the ordinary test run guards against a finding coming back. The folders and files named before "--undo-file" go
// through checkReversal, those after it through checkUndoFile; one named "ips=PATH" (or ups=, bps=) goes through
// that format's checkDelta, one named "chd=PATH" through checkChdImage, "ecm=PATH" through checkEcmImage, "dat=PATH"
// through checkDat.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ChdCheck.h"
#include "DatCheck.h"
#include "DeltaCheck.h"
#include "EcmCheck.h"
#include "ReversalCheck.h"
#include "UndoFileCheck.h"

namespace {

enum class Check { Reversal, UndoFile, Ips, Ups, Bps, Chd, Ecm, Dat };

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<std::filesystem::path, Check>> inputs;
    bool undoFiles = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--undo-file") {
            undoFiles = true;
            continue;
        }
        std::string argument = argv[i];
        Check check = undoFiles ? Check::UndoFile : Check::Reversal;
        for (const auto& [prefix, format] :
             {std::pair{"ips=", Check::Ips}, std::pair{"ups=", Check::Ups}, std::pair{"bps=", Check::Bps},
              std::pair{"chd=", Check::Chd}, std::pair{"ecm=", Check::Ecm}, std::pair{"dat=", Check::Dat}}) {
            if (argument.rfind(prefix, 0) == 0) {
                check = format;
                argument = argument.substr(4);
            }
        }
        const std::filesystem::path given = argument;
        if (std::filesystem::is_directory(given)) {
            for (const auto& entry : std::filesystem::directory_iterator(given)) {
                if (entry.is_regular_file() && entry.path().filename().string().front() != '.') {
                    inputs.emplace_back(entry.path(), check);
                }
            }
        } else if (std::filesystem::is_regular_file(given)) {
            inputs.emplace_back(given, check);
        } else {
            std::fprintf(stderr, "%s: no such file or folder\n", given.c_str());
            return 2;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr,
                     "usage: %s FOLDER_OR_FILE... [--undo-file FOLDER_OR_FILE...] "
                     "[ips=|ups=|bps=|chd=|ecm=|dat=FOLDER_OR_FILE...]  "
                     "(no inputs found)\n",
                     argv[0]);
        return 2;
    }
    for (const auto& [path, check] : inputs) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // Said first, so that an abort in the check shows which input it was.
        std::fprintf(stderr, "%s\n", path.c_str());
        switch (check) {
            case Check::Reversal:
                tolvane::fuzz::checkReversal(bytes.data(), bytes.size());
                break;
            case Check::UndoFile:
                tolvane::fuzz::checkUndoFile(bytes.data(), bytes.size());
                break;
            case Check::Ips:
                tolvane::fuzz::checkDelta(tolvane::fuzz::DeltaFormat::Ips, bytes.data(), bytes.size());
                break;
            case Check::Ups:
                tolvane::fuzz::checkDelta(tolvane::fuzz::DeltaFormat::Ups, bytes.data(), bytes.size());
                break;
            case Check::Bps:
                tolvane::fuzz::checkDelta(tolvane::fuzz::DeltaFormat::Bps, bytes.data(), bytes.size());
                break;
            case Check::Chd:
                tolvane::fuzz::checkChdImage(bytes.data(), bytes.size());
                break;
            case Check::Ecm:
                tolvane::fuzz::checkEcmImage(bytes.data(), bytes.size());
                break;
            case Check::Dat:
                tolvane::fuzz::checkDat(bytes.data(), bytes.size());
                break;
        }
    }
    std::printf("%zu inputs replayed, no finding\n", inputs.size());
    return 0;
}
