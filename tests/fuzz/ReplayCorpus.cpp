// Runs every input of the fuzzing corpus and the kept crashers through checkReversal, without the fuzzer, so
// that the ordinary test run guards against a finding coming back. An argument "ips=PATH" (or ups=, bps=) runs
// PATH's inputs through that format's check instead.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DeltaCheck.h"
#include "ReversalCheck.h"

int main(int argc, char** argv) {
    // Each input with the format it is for; none: PPF.
    std::vector<std::pair<std::filesystem::path, std::optional<tolvane::fuzz::DeltaFormat>>> inputs;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        std::optional<tolvane::fuzz::DeltaFormat> format;
        for (const auto& [prefix, named] :
             {std::pair{"ips=", tolvane::fuzz::DeltaFormat::Ips}, std::pair{"ups=", tolvane::fuzz::DeltaFormat::Ups},
              std::pair{"bps=", tolvane::fuzz::DeltaFormat::Bps}}) {
            if (argument.rfind(prefix, 0) == 0) {
                format = named;
                argument = argument.substr(4);
            }
        }
        const std::filesystem::path given = argument;
        if (std::filesystem::is_directory(given)) {
            for (const auto& entry : std::filesystem::directory_iterator(given)) {
                if (entry.is_regular_file() && entry.path().filename().string().front() != '.') {
                    inputs.emplace_back(entry.path(), format);
                }
            }
        } else if (std::filesystem::is_regular_file(given)) {
            inputs.emplace_back(given, format);
        } else {
            std::fprintf(stderr, "%s: no such file or folder\n", given.c_str());
            return 2;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "usage: %s FOLDER_OR_FILE...  (no inputs found)\n", argv[0]);
        return 2;
    }
    for (const auto& [path, format] : inputs) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // Said first, so that an abort in the check shows which input it was.
        std::fprintf(stderr, "%s\n", path.c_str());
        if (format) {
            tolvane::fuzz::checkDelta(*format, bytes.data(), bytes.size());
        } else {
            tolvane::fuzz::checkReversal(bytes.data(), bytes.size());
        }
    }
    std::printf("%zu inputs replayed, no finding\n", inputs.size());
    return 0;
}
