#include "CdBench.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <vector>

#include "CdCase.h"
#include "Spawn.h"

namespace fs = std::filesystem;

namespace tolvane::bench {
namespace {

[[noreturn]] void fail(const std::string& what) {
    std::cerr << "tolvane_bench: " << what << '\n';
    std::exit(1);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A check that finds wrong sectors exits 1, as the case has some.
Finished mustRun(const Command& command, int okExit = 0) {
    Finished finished = run(command);
    if (finished.exitCode != 0 && finished.exitCode != okExit) {
        fail("failed (exit " + std::to_string(finished.exitCode) + "): " + show(command) + "\n" + finished.errors);
    }
    return finished;
}

std::optional<std::int64_t> peakHeap(const fs::path& shim, Command command, const fs::path& report, int okExit) {
    fs::remove(report);
    command.environment.push_back("LD_PRELOAD=" + shim.string());
    command.environment.push_back("TOLVANE_HEAP_REPORT=" + report.string());
    mustRun(command, okExit);
    std::ifstream in(report);
    std::string word;
    std::int64_t bytes = 0;
    if (in >> word >> bytes && word == "peak_heap_bytes") {
        return bytes;
    }
    return std::nullopt;
}

struct Timed {
    std::string key;
    std::string label;
    Command command;
    int okExit = 0;
    std::vector<double> times{};
    std::vector<double> cpu{};
};

// What a program writes on stdout, into a file: the bytes a read gave, compared with the image's own.
void runInto(const Command& command, const fs::path& output, int okExit = 0) {
    std::string line;
    for (const std::string& argument : command.arguments) {
        line += "'" + argument + "' ";
    }
    line += "> '" + output.string() + "'";
    const int status = std::system(line.c_str());
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != okExit)) {
        fail("failed: " + line);
    }
}

bool sameFiles(const fs::path& a, const fs::path& b) {
    return run(Command{{"cmp", "-s", a.string(), b.string()}, {}}).exitCode == 0;
}

}  // namespace

void cdBenchmark(const CdBenchOptions& options) {
    const fs::path folder = fs::absolute(options.folder);
    std::cout << "Preparing the raw CD case in " << folder << " (kept for later runs) ..." << std::endl;
    const CdCase cd = makeCdCase(folder, options.sectors);
    const fs::path ecm = makeEcmOfCd(cd);
    const CdCase smallCd = makeCdCase(folder / "small", options.smallSectors);
    const fs::path smallEcm = makeEcmOfCd(smallCd);
    const fs::path out = folder / "out";
    fs::create_directories(out);
    const std::string bin = cd.image.string();

    std::vector<Timed> methods = {
        {"cat", "cat of cd.bin", Command{{"cat", bin}, {}}},
        {"check", "tolvane-cli check cd.bin (every sector's EDC/ECC)", Command{{options.cli, "check", bin}, {}}, 1},
        {"readBin", "read of cd.bin through the image layer, to /dev/null", Command{{options.reader, bin}, {}}},
        {"readEcm", "read of cd.bin.ecm through the image layer (sectors rebuilt), to /dev/null",
         Command{{options.reader, ecm.string()}, {}}},
        {"checkEcm", "tolvane-cli check cd.bin.ecm", Command{{options.cli, "check", ecm.string()}, {}}, 1},
    };
    std::cout << "Timing the raw CD case: 1 untimed round, then " << options.runs << " rounds ..." << std::endl;
    for (int round = 0; round <= options.runs; ++round) {
        for (Timed& m : methods) {
            const Finished finished = mustRun(m.command, m.okExit);
            if (round > 0) {
                m.times.push_back(finished.seconds);
                m.cpu.push_back(finished.cpuSeconds);
            }
        }
    }

    // The timed runs must have done the real work: the reads give the BIN's bytes, the checks find its wrong
    // sectors.
    const fs::path read = out / "read.bin";
    for (const fs::path& image : {cd.image, ecm}) {
        runInto(Command{{options.reader, image.string()}, {}}, read);
        if (!sameFiles(read, cd.image)) {
            fail("the read of " + image.string() + " did not give the bytes of cd.bin");
        }
    }
    fs::remove(read);
    const std::string wrong =
        std::to_string(cd.wrong) + (cd.wrong == 1 ? " sector's" : " sectors'") + " EDC/ECC do not hold";
    for (const fs::path& image : {cd.image, ecm}) {
        const fs::path said = out / "check.txt";
        runInto(Command{{options.cli, "check", image.string()}, {}}, said, 1);
        std::ifstream in(said);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find(wrong) == std::string::npos) {
            fail("the check of " + image.string() + " did not find the " + std::to_string(cd.wrong) +
                 " wrong sectors: " + text);
        }
    }

    const auto find = [&](const std::string& key) -> const Timed& {
        return *std::find_if(methods.begin(), methods.end(), [&](const Timed& m) { return m.key == key; });
    };
    const auto med = [&](const std::string& key) { return median(find(key).times); };
    const auto cpu = [&](const std::string& key) { return median(find(key).cpu); };
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int usable = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : -1;
    std::printf(
        "\nRaw CD case: %lld sectors (%.2f MiB), ECM image %.2f MiB; %ld cores, %d of them allowed to this run\n",
        static_cast<long long>(cd.sectors), static_cast<double>(fs::file_size(cd.image)) / 1048576.0,
        static_cast<double>(fs::file_size(ecm)) / 1048576.0, ::sysconf(_SC_NPROCESSORS_ONLN), usable);
    std::printf("%-84s %4s %8s %8s %8s %8s\n", "", "runs", "median", "min", "max", "CPU");
    for (const Timed& m : methods) {
        std::printf("%-84s %4zu %7.3fs %7.3fs %7.3fs %7.3fs\n", m.label.c_str(), m.times.size(), median(m.times),
                    *std::min_element(m.times.begin(), m.times.end()),
                    *std::max_element(m.times.begin(), m.times.end()), median(m.cpu));
    }
    std::printf("\nRatios of medians (raw CD)\n");
    const auto atMost = [](const char* what, double a, double b, double target) {
        std::printf("  %-64s %8.2fx   target <= %gx %s\n", what, a / b, target, a / b <= target ? "met" : "MISSED");
    };
    const auto info = [](const char* what, double value) { std::printf("  %-64s %8.2fx\n", what, value); };
    atMost("tolvane-cli check of cd.bin's EDC/ECC / cat of it", med("check"), med("cat"), 2.0);
    info("  CPU: the same", cpu("check") / cpu("cat"));
    atMost("read of cd.bin.ecm / read of cd.bin, through the image layer", med("readEcm"), med("readBin"), 2.0);
    info("  CPU: the same", cpu("readEcm") / cpu("readBin"));
    info("  read of cd.bin through the image layer / cat of it", med("readBin") / med("cat"));
    atMost("tolvane-cli check of cd.bin.ecm / of cd.bin", med("checkEcm"), med("check"), 2.0);
    info("  CPU: the same", cpu("checkEcm") / cpu("check"));

    std::printf("\nPeak heap, raw CD (every malloc counted by an LD_PRELOAD shim)\n");
    const auto heap = [&](const std::string& what, const Command& command, int okExit) {
        const auto peak = peakHeap(options.heapShim, command, out / "heap.txt", okExit);
        if (!peak) {
            fail("the heap shim wrote no report for " + what);
        }
        std::printf("  %-64s %9.2f MiB\n", what.c_str(), static_cast<double>(*peak) / 1048576.0);
        return *peak;
    };
    const std::string smallName = std::to_string(smallCd.sectors) + " sectors";
    const std::string bigName = std::to_string(cd.sectors) + " sectors";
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
    const bool flat = checkBig <= checkSmall + slack && ecmBig <= ecmSmall + slack && readBig <= readSmall + slack;
    std::printf("  %-64s %9.2f MiB   target %-8s %s\n", "largest, and flat in the disc's size (within 1 MiB)?",
                static_cast<double>(std::max({checkBig, ecmBig, readBig})) / 1048576.0, "flat",
                flat ? "met" : "MISSED (grows)");
    fs::remove_all(out);
}

}  // namespace tolvane::bench
