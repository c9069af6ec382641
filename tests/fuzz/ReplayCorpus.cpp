// Runs every input of the fuzzing corpus and the kept crashers through checkReversal, without the fuzzer, so
// that the ordinary test run guards against a finding coming back.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "ChdCheck.h"
#include "ReversalCheck.h"

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> inputs;
    // --chd: the inputs are CHD images for the image reader's check.
    const bool chd = argc > 1 && std::string_view(argv[1]) == "--chd";
    for (int i = chd ? 2 : 1; i < argc; ++i) {
        const std::filesystem::path given = argv[i];
        if (std::filesystem::is_directory(given)) {
            for (const auto& entry : std::filesystem::directory_iterator(given)) {
                if (entry.is_regular_file() && entry.path().filename().string().front() != '.') {
                    inputs.push_back(entry.path());
                }
            }
        } else if (std::filesystem::is_regular_file(given)) {
            inputs.push_back(given);
        } else {
            std::fprintf(stderr, "%s: no such file or folder\n", given.c_str());
            return 2;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "usage: %s FOLDER_OR_FILE...  (no inputs found)\n", argv[0]);
        return 2;
    }
    for (const auto& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // Said first, so that an abort in the check shows which input it was.
        std::fprintf(stderr, "%s\n", path.c_str());
        if (chd) {
            tolvane::fuzz::checkChdImage(bytes.data(), bytes.size());
        } else {
            tolvane::fuzz::checkReversal(bytes.data(), bytes.size());
        }
    }
    std::printf("%zu inputs replayed, no finding\n", inputs.size());
    return 0;
}
