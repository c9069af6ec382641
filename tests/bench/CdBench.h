#pragma once

// The raw CD case of the benchmark: a CD-sized image whose sectors carry EDC/ECC and the same disc as an ECM
// image. The check of every sector's codes timed against a cat of the image; a read of the ECM image through the
// image layer (every sector rebuilt) against the same read of the BIN it holds; the peak heap of both, at two disc
// sizes.

#include <cstdint>
#include <filesystem>
#include <string>

namespace tolvane::bench {

struct CdBenchOptions {
    std::filesystem::path folder;        // the case's files, kept for later runs
    std::int64_t sectors = 333'000;      // 74 minutes
    std::int64_t smallSectors = 40'000;  // the second size for the heap figures
    int runs = 5;
    std::string cli;                 // tolvane-cli
    std::string reader;              // tolvane_bench_read
    std::filesystem::path heapShim;  // the LD_PRELOAD heap counter
};

// Prints the rows; exits the program with a message when a run fails or reads the wrong bytes.
void cdBenchmark(const CdBenchOptions& options);

}  // namespace tolvane::bench
