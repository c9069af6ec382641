#pragma once

// The VCDIFF case of the benchmark: a CD-sized image and an xdelta3 patch of scattered changes to it, made by
// xdelta3 in the preparation; tolvane-cli reverse timed against the xdelta3 route (decode, then encode the undo)
// and against xdelta3 -d alone, and its peak heap at two image sizes.

#include <cstdint>
#include <filesystem>
#include <string>

namespace tolvane::bench {

struct VcdiffBenchOptions {
    std::filesystem::path folder;     // the case's files, kept for later runs
    std::int64_t imageMib = 650;      // a CD's worth
    std::int64_t smallImageMib = 64;  // the second size for the heap figure
    int runs = 5;
    int xdeltaRuns = 3;
    std::string cli;                 // tolvane-cli
    std::filesystem::path heapShim;  // the LD_PRELOAD heap counter
};

// Prints the rows; exits the program with a message when a run fails or writes the wrong bytes.
void vcdiffBenchmark(const VcdiffBenchOptions& options);

}  // namespace tolvane::bench
