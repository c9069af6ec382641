/*
 * Collects input files from the arguments, then hands the bytes of each to the given check. The
 * list is complete before the first check runs, so a wrong path returns 2 with nothing replayed.
 */
#include "ReplayInputs.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace tolvane::fuzz {

int replayInputs(int argc, char** argv, InputCheck check) {
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path given = argv[i];
        if (std::filesystem::is_directory(given)) {
            // Goes one level deep: subfolders are not entered, and names starting with a dot are
            // skipped.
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
    // An empty folder ends here as well, so a replay without inputs does not pass for a success.
    if (inputs.empty()) {
        std::fprintf(stderr, "usage: %s FOLDER_OR_FILE...  (no inputs found)\n", argv[0]);
        return 2;
    }
    for (const auto& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // Said first, so that an abort in the check shows which input it was.
        std::fprintf(stderr, "%s\n", path.c_str());
        // Returns nothing to look at: the count below is reached only if no check ended the
        // process.
        check(bytes.data(), bytes.size());
    }
    std::printf("%zu inputs replayed, no finding\n", inputs.size());
    return 0;
}

}  // namespace tolvane::fuzz
