// Runs every input of the fuzzing corpora and the kept crashers through their checks, without the fuzzer, so that
// the ordinary test run guards against a finding coming back. The folders and files named before "--undo-file" or
// "--chd" go through checkReversal, those after "--undo-file" through checkUndoFile, those after "--chd" through
// checkChdImage.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "ChdCheck.h"
#include "ReversalCheck.h"
#include "UndoFileCheck.h"

int main(int argc, char** argv) {
    enum class Check { Reversal, UndoFile, Chd };
    std::vector<std::pair<std::filesystem::path, Check>> inputs;  // and which check it goes through
    Check check = Check::Reversal;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--undo-file") {
            check = Check::UndoFile;
            continue;
        }
        if (std::string_view(argv[i]) == "--chd") {
            check = Check::Chd;
            continue;
        }
        const std::filesystem::path given = argv[i];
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
                     "usage: %s FOLDER_OR_FILE... [--undo-file FOLDER_OR_FILE...] [--chd FOLDER_OR_FILE...]  (no "
                     "inputs found)\n",
                     argv[0]);
        return 2;
    }
    for (const auto& [path, kind] : inputs) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // Said first, so that an abort in the check shows which input it was.
        std::fprintf(stderr, "%s\n", path.c_str());
        if (kind == Check::UndoFile) {
            tolvane::fuzz::checkUndoFile(bytes.data(), bytes.size());
        } else if (kind == Check::Chd) {
            tolvane::fuzz::checkChdImage(bytes.data(), bytes.size());
        } else {
            tolvane::fuzz::checkReversal(bytes.data(), bytes.size());
        }
    }
    std::printf("%zu inputs replayed, no finding\n", inputs.size());
    return 0;
}
