// The EDC/ECC check of a raw CD image alone, as the engine runs it (bench only):
//
//   tolvane_bench_sectors IMAGE
//
// Prints what it found; exits 1 when some sector's codes do not hold.

#include "engine/ops/SectorCheck.h"

#include <iostream>

#include "engine/io/File.h"
#include "engine/io/ImageReader.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tolvane_bench_sectors IMAGE\n";
        return 2;
    }
    try {
        tolvane::engine::ImageReader image(tolvane::engine::File::openForReading(argv[1]));
        const auto scan = tolvane::engine::scanSectors(image);
        for (const auto& line : scan.explanation()) {
            std::cout << line << '\n';
        }
        return scan.failing == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "tolvane_bench_sectors: " << e.what() << '\n';
        return 2;
    }
}
