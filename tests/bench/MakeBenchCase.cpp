// Writes the benchmark's input files: tolvane_bench_make FOLDER [--seed S] [--image-mib M] [--records N] ...

#include <CLI/CLI.hpp>
#include <iostream>

#include "BenchCase.h"

// Starts from the defaults in CaseParameters, lets the command line override them, and hands the
// result to makeCase. The exit code is 0 when the files are written and 1 when makeCase throws a
// standard exception.
int main(int argc, char** argv) {
    CLI::App app("Writes the benchmark's disc image, patches and patched image", "tolvane_bench_make");
    std::string folder;
    tolvane::bench::CaseParameters p;
    // The option counts in MiB but the parameter in bytes, so the default is shifted down here and
    // the answer back up after parsing. The 64-bit type matters: 2048 MiB is 2,147,483,648 bytes,
    // one more than a 32-bit int holds.
    std::int64_t imageMib = p.imageSize >> 20;
    bool noPatched = false;
    app.add_option("FOLDER", folder, "where the files go")->required();
    app.add_option("--seed", p.seed, "seed of the pseudo-random bytes")->capture_default_str();
    app.add_option("--image-mib", imageMib, "image size in MiB")->capture_default_str()->check(CLI::Range(1, 2048));
    app.add_option("--records", p.records, "records in the patches")->capture_default_str();
    app.add_option("--small", p.smallRecords, "records in the small patch")->capture_default_str();
    app.add_flag("--no-patched", noPatched, "skip the patched image");
    CLI11_PARSE(app, argc, argv);
    p.imageSize = imageMib << 20;
    p.withPatchedImage = !noPatched;
    try {
        const auto stats = tolvane::bench::makeCase(folder, p);
        std::cout << "records " << stats.records << ", data bytes " << stats.dataBytes << ", of 255 bytes "
                  << stats.fullRecords << '\n';
    } catch (const std::exception& e) {
        std::cerr << "tolvane_bench_make: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
