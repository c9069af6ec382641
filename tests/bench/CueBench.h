#pragma once

// The CUE case of the benchmark: a CD-sized set as dumps keep it (one sheet, a Mode 2 data track with valid codes
// and ten audio tracks, a BIN each, Redump names), its merged BIN, and a PPF 3.0 and a BPS patch made for the
// merged disc. Reverse and check on the sheet timed beside the same on the merged BIN, in the same rounds; in-place
// apply onto the sheet, each round undone by the undo patch the sheet's reversal wrote, with a check outside the
// timing that the track files the patch does not touch keep their inode and modification time.

#include <cstdint>
#include <filesystem>
#include <string>

namespace tolvane::bench {

struct CueBenchOptions {
    std::filesystem::path folder;    // the case's files, kept for later runs
    std::int64_t sectors = 333'000;  // 74 minutes
    int runs = 5;
    std::string cli;  // tolvane-cli
};

// Prints the rows; exits the program with a message when a run fails or writes the wrong bytes.
void cueBenchmark(const CueBenchOptions& options);

}  // namespace tolvane::bench
