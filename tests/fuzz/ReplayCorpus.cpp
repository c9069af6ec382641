// Runs every input of the fuzzing corpora and the kept crashers through their checks, without the fuzzer, so that
// the ordinary test run guards against a finding coming back. The folders and files named before "--undo-file" go
// through checkReversal, those after it through checkUndoFile.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "ReversalCheck.h"
#include "UndoFileCheck.h"

int main(int argc, char** argv) {
    std::vector<std::pair<std::filesystem::path, bool>> inputs;  // and whether it is an undo file
    bool undoFiles = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--undo-file") {
            undoFiles = true;
            continue;
        }
        const std::filesystem::path given = argv[i];
        if (std::filesystem::is_directory(given)) {
            for (const auto& entry : std::filesystem::directory_iterator(given)) {
                if (entry.is_regular_file() && entry.path().filename().string().front() != '.') {
                    inputs.emplace_back(entry.path(), undoFiles);
                }
            }
        } else if (std::filesystem::is_regular_file(given)) {
            inputs.emplace_back(given, undoFiles);
        } else {
            std::fprintf(stderr, "%s: no such file or folder\n", given.c_str());
            return 2;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "usage: %s FOLDER_OR_FILE... [--undo-file FOLDER_OR_FILE...]  (no inputs found)\n",
                     argv[0]);
        return 2;
    }
    for (const auto& [path, undoFile] : inputs) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // Said first, so that an abort in the check shows which input it was.
        std::fprintf(stderr, "%s\n", path.c_str());
        if (undoFile) {
            tolvane::fuzz::checkUndoFile(bytes.data(), bytes.size());
        } else {
            tolvane::fuzz::checkReversal(bytes.data(), bytes.size());
        }
    }
    std::printf("%zu inputs replayed, no finding\n", inputs.size());
    return 0;
}
