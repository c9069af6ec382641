#pragma once

// The identify rows of the benchmark: tolvane-cli identify beside rhash --crc32 --md5 --sha1 on one CD image and on
// a folder of ten images, and on a CHD of the CD beside decoding its hunks alone; the DAT they are identified by
// written from rhash's checksums; and the peak heap of each run.

#include <cstdint>
#include <filesystem>
#include <string>

namespace tolvane::bench {

struct IdentifyBenchOptions {
    std::filesystem::path folder;  // the case's files, kept for later runs
    std::int64_t cdSectors = 333'000;
    int runs = 5;
    bool chd = true;
    std::string cli;                 // tolvane-cli
    std::filesystem::path decoder;   // tolvane_bench_decode
    std::filesystem::path heapShim;  // the LD_PRELOAD heap counter
};

// Prints the rows; exits the program with a message when a run fails or identifies an image wrongly.
void identifyBenchmark(const IdentifyBenchOptions& options);

}  // namespace tolvane::bench
