// Records per second of the record walk, on a case made at start-up in a temporary folder. The flush to disk is
// switched off here: it measures the disk, not the walk (tolvane_bench shows its cost).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "BenchCase.h"
#include "engine/io/File.h"
#include "engine/io/SysCalls.h"
#include "engine/ppf/PatchLayout.h"
#include "engine/ppf/PatchScanner.h"
#include "engine/ppfops/Reverse.h"

namespace fs = std::filesystem;
using namespace tolvane;

namespace {

// Three timings share one generated case: a plain walk over the ordered patch, and a reversal of
// the ordered and of the shuffled one. main fills both globals before it runs the benchmarks. The
// registrations further down run before main, while the globals are still empty, so only the
// benchmark bodies may read them.
fs::path g_folder;
bench::CaseStats g_stats;

// Opening the patch and reading its shape stay outside the timed loop; a new scanner is built for
// each pass.
void scanOnly(benchmark::State& state) {
    const engine::File patch = engine::File::openForReading(bench::CaseFiles(g_folder).ordered);
    const engine::PatchShape shape = engine::readPatch(patch).shape;
    for (auto _ : state) {
        std::int64_t records = 0;
        engine::PpfScanner scanner(patch, shape);
        scanner.scan(
            [&](engine::PpfRecord& record) {
                benchmark::DoNotOptimize(record.target);
                ++records;
                return true;
            },
            [](std::int64_t, std::span<const std::uint8_t> bytes) { benchmark::DoNotOptimize(bytes.data()); });
        benchmark::DoNotOptimize(records);
    }
    // Passes times records per pass, from which the library derives records per second: 10 passes
    // over 200,000 records count as 2,000,000 items.
    state.SetItemsProcessed(state.iterations() * g_stats.records);
}

void reverse(benchmark::State& state, bool ordered) {
    const bench::CaseFiles files(g_folder);
    const engine::ReverseJob job{ordered ? files.ordered : files.shuffled, files.image, g_folder / "rev.ppf",
                                 std::nullopt, engine::PpfVersion::Ppf20};
    engine::NoProgress progress;
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine::reversePatch(job, progress));
    }
    state.SetItemsProcessed(state.iterations() * g_stats.records);
}

}  // namespace

BENCHMARK(scanOnly)->Name("PatchScanner/ordered")->Unit(benchmark::kMillisecond);
// Real time makes the rate follow the wall clock, so time spent waiting on files counts as well as
// CPU time.
BENCHMARK_CAPTURE(reverse, ordered, true)
    ->Name("reverse-as-ppf20/ordered")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(reverse, random, false)
    ->Name("reverse-as-ppf20/random-order")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) {
    // Takes the library's own flags out of argv, so that the loop below doesn't refuse them as
    // unknown.
    benchmark::Initialize(&argc, argv);
    bench::CaseParameters parameters;
    parameters.imageSize = std::int64_t{64} << 20;
    parameters.records = 200'000;
    // Our own options: --records=N and --image-mib=M size the case.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--records=", 0) == 0) {
            parameters.records = std::stoll(argument.substr(10));
        } else if (argument.rfind("--image-mib=", 0) == 0) {
            // Mebibytes to bytes: --image-mib=128 gives 134,217,728.
            parameters.imageSize = std::stoll(argument.substr(12)) << 20;
        } else {
            std::cerr << "tolvane_bench_walk: unknown option " << argument << '\n';
            return 1;
        }
    }
    const char* tmp = std::getenv("TMPDIR");
    // The process id keeps runs going on at the same time out of each other's folder.
    g_folder = fs::path(tmp != nullptr ? tmp : "/tmp") / ("tolvane-walk-bench-" + std::to_string(::getpid()));
    parameters.smallRecords = 1;
    parameters.withPatchedImage = false;
    g_stats = bench::makeCase(g_folder, parameters);
    // Replaced only once the case is made, and put back after the last benchmark.
    engine::sysCalls().fsync = [](int /*fd*/) { return 0; };
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    engine::sysCalls() = engine::realSysCalls();
    fs::remove_all(g_folder);
    return 0;
}
