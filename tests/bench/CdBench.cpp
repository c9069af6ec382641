/*
 * Measures checking and reading a raw CD image against its ECM form and prints times, ratios and
 * peak heap. The order matters: the cases are prepared, all methods are timed in shared rounds,
 * and the outputs are verified before a figure is printed, so a wrong result ends the program
 * instead of reaching the report. The heap runs come last and separately, because they load a shim
 * into the measured process. Scratch files go to an "out" folder that is removed at the end, while
 * the images stay.
 */
#include "CdBench.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <vector>

#include "BenchTools.h"
#include "CdCase.h"

namespace fs = std::filesystem;

namespace tolvane::bench {

void cdBenchmark(const CdBenchOptions& options) {
    // Made absolute once, so the paths handed to the child processes do not depend on their
    // working directory.
    const fs::path folder = fs::absolute(options.folder);
    std::cout << "Preparing the raw CD case in " << folder << " (kept for later runs) ..." << std::endl;
    const CdCase cd = makeCdCase(folder, options.sectors);
    const fs::path ecm = makeEcmOfCd(cd);
    // The smaller disc gets its own subfolder, which keeps its files apart from those of the large
    // one.
    const CdCase smallCd = makeCdCase(folder / "small", options.smallSectors);
    const fs::path smallEcm = makeEcmOfCd(smallCd);
    const fs::path out = folder / "out";
    fs::create_directories(out);
    const std::string bin = cd.image.string();

    // The first field is the key that the ratios below look up; renaming one here without them
    // ends the run in timedByKey. The checks accept exit 1 because the image holds wrong sectors
    // on purpose, which the check reports that way.
    std::vector<Timed> methods = {
        {"cat", "cat of cd.bin", Command{{"cat", bin}, {}}},
        {"check", "tolvane-cli check cd.bin (every sector's EDC/ECC)", Command{{options.cli, "check", bin}, {}}, 1},
        {"readBin", "read of cd.bin through the image layer, to /dev/null", Command{{options.reader, bin}, {}}},
        {"readEcm", "read of cd.bin.ecm through the image layer (sectors rebuilt), to /dev/null",
         Command{{options.reader, ecm.string()}, {}}},
        {"checkEcm", "tolvane-cli check cd.bin.ecm", Command{{options.cli, "check", ecm.string()}, {}}, 1},
    };
    timeRounds("the raw CD case", options.runs, methods);

    // The timed runs must have done the real work: the reads give the BIN's bytes, the checks find its wrong
    // sectors.
    const fs::path read = out / "read.bin";
    for (const fs::path& image : {cd.image, ecm}) {
        runInto(Command{{options.reader, image.string()}, {}}, read);
        if (!sameFiles(read, cd.image)) {
            fail("the read of " + image.string() + " did not give the bytes of cd.bin");
        }
    }
    // A full copy of the disc, no longer needed once both comparisons have passed.
    fs::remove(read);
    // Has to match the tool's wording to the letter, singular included: "1 sector's EDC/ECC do not
    // hold", but "5 sectors' EDC/ECC do not hold".
    const std::string wrong =
        std::to_string(cd.wrong) + (cd.wrong == 1 ? " sector's" : " sectors'") + " EDC/ECC do not hold";
    for (const fs::path& image : {cd.image, ecm}) {
        const fs::path said = out / "check.txt";
        runInto(Command{{options.cli, "check", image.string()}, {}}, said, 1);
        std::ifstream in(said);
        // The parentheses round the first iterator keep this from being parsed as a function
        // declaration.
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find(wrong) == std::string::npos) {
            fail("the check of " + image.string() + " did not find the " + std::to_string(cd.wrong) +
                 " wrong sectors: " + text);
        }
    }

    // Wall time and CPU time are reduced separately, so the two medians of a method may come from
    // different runs.
    const auto med = [&](const std::string& key) { return median(timedByKey(methods, key).times); };
    const auto cpu = [&](const std::string& key) { return median(timedByKey(methods, key).cpu); };
    const int usable = usableCores();
    std::printf(
        "\nRaw CD case: %lld sectors (%.2f MiB), ECM image %.2f MiB; %ld cores, %d of them allowed to this run\n",
        static_cast<long long>(cd.sectors), static_cast<double>(fs::file_size(cd.image)) / 1048576.0,
        static_cast<double>(fs::file_size(ecm)) / 1048576.0, ::sysconf(_SC_NPROCESSORS_ONLN), usable);
    printTimes(methods);
    std::printf("\nRatios of medians (raw CD)\n");
    // The ratio is first over second: a check of 3 s against a cat of 2 s prints 1.50x and meets
    // the bound of 2.
    printAtMost("tolvane-cli check of cd.bin's EDC/ECC / cat of it", med("check"), med("cat"), 2.0);
    // CPU ratios carry no target. They show whether a good wall time was bought with more
    // processor work, such as several threads.
    printInfo("  CPU: the same", cpu("check") / cpu("cat"));
    printAtMost("read of cd.bin.ecm / read of cd.bin, through the image layer", med("readEcm"), med("readBin"), 2.0);
    printInfo("  CPU: the same", cpu("readEcm") / cpu("readBin"));
    printInfo("  read of cd.bin through the image layer / cat of it", med("readBin") / med("cat"));
    printAtMost("tolvane-cli check of cd.bin.ecm / of cd.bin", med("checkEcm"), med("check"), 2.0);
    printInfo("  CPU: the same", cpu("checkEcm") / cpu("check"));

    std::printf("\nPeak heap, raw CD (every malloc counted by an LD_PRELOAD shim)\n");
    // All six runs share one report file, which works because they run one after another and
    // peakHeap deletes it before each.
    const auto heap = [&](const std::string& what, const Command& command, int okExit) {
        return heapRow(options.heapShim, what, command, out / "heap.txt", okExit);
    };
    const std::string smallName = std::to_string(smallCd.sectors) + " sectors";
    const std::string bigName = std::to_string(cd.sectors) + " sectors";
    // Each pair below runs the same command on the small and the large disc, so a difference in
    // peak comes from the disc's size.
    const std::int64_t checkSmall =
        heap("tolvane-cli check, BIN of " + smallName, Command{{options.cli, "check", smallCd.image.string()}, {}}, 1);
    const std::int64_t checkBig =
        heap("tolvane-cli check, BIN of " + bigName, Command{{options.cli, "check", bin}, {}}, 1);
    const std::int64_t ecmSmall =
        heap("tolvane-cli check, ECM image of " + smallName, Command{{options.cli, "check", smallEcm.string()}, {}}, 1);
    const std::int64_t ecmBig =
        heap("tolvane-cli check, ECM image of " + bigName, Command{{options.cli, "check", ecm.string()}, {}}, 1);
    const std::int64_t readSmall = heap("read through the image layer, ECM image of " + smallName,
                                        Command{{options.reader, smallEcm.string()}, {}}, 0);
    const std::int64_t readBig =
        heap("read through the image layer, ECM image of " + bigName, Command{{options.reader, ecm.string()}, {}}, 0);
    // The index of the ECM image's records is the only part that grows with the disc: a checkpoint every 32 KiB
    // of the disc, 16 bytes each, about 340 KiB for a CD.
    const std::int64_t slack = std::int64_t{1} << 20;
    // Each large run is compared with its own small run, and all three must hold. Only growth
    // counts: 5.0 MiB to 5.9 MiB passes, 5.0 to 6.1 does not, and a smaller peak always passes.
    const bool flat = checkBig <= checkSmall + slack && ecmBig <= ecmSmall + slack && readBig <= readSmall + slack;
    // The figure shown is the largest peak on the big disc, but the verdict rests on growth alone,
    // so a high yet constant peak still counts as met.
    printHeapTarget("largest, and flat in the disc's size (within 1 MiB)?", std::max({checkBig, ecmBig, readBig}),
                    "flat", flat ? "met" : "MISSED (grows)");
    // Reached only when nothing failed; after a failure the scratch files stay behind and can be
    // looked at.
    fs::remove_all(out);
}

}  // namespace tolvane::bench
