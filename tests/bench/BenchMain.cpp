// The benchmark: reverses the big case with tolvane-cli and times it side by side with its floor (copying the
// patch, reading the image) and with the alternatives, each several times in interleaved rounds after one
// untimed round, and prints medians and ratios. Then it checks that the timed runs wrote the right bytes and
// measures the peak heap of tolvane-cli at the small and the big record count.

#include <sys/resource.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "BenchCase.h"
#include "Spawn.h"

namespace fs = std::filesystem;

namespace tolvane::bench {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Method {
    std::string label;
    std::vector<Command> steps;     // timed one after the other; their times add up
    std::vector<fs::path> outputs;  // removed before every run, outside the timing
    std::vector<double> times;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string grouped(std::int64_t value) {
    std::string digits = std::to_string(value);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return digits;
}

std::string mib(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f MiB", bytes / (1024.0 * 1024.0));
    return text;
}

Bytes readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes;
}

void fail(const std::string& what) {
    std::cerr << "tolvane_bench: " << what << '\n';
    std::exit(1);
}

void runTimed(Method& method, bool keep) {
    for (const auto& output : method.outputs) {
        fs::remove(output);
    }
    // Leftover dirty pages from the run before must not be written back during this one.
    ::sync();
    double total = 0;
    for (const Command& step : method.steps) {
        const Finished finished = run(step);
        if (finished.exitCode != 0) {
            fail("failed (exit " + std::to_string(finished.exitCode) + "): " + show(step) + "\n" + finished.errors);
        }
        total += finished.seconds;
    }
    if (keep) {
        method.times.push_back(total);
    }
}

// Where the records of a PPF 2.0 file end, by the trailing-block rule.
std::size_t recordAreaEnd(const Bytes& patch) {
    const std::size_t f = patch.size();
    if (f >= 20 && patch[f - 20] == 0x40 && patch[f - 19] == 0x45) {
        std::int32_t length = 0;
        std::memcpy(&length, patch.data() + f - 4, 4);
        return f - 38 - static_cast<std::size_t>(length);
    }
    return f;
}

// Applies a patch to an image, as an applier would (the benchmark's records all lie inside the image).
void applyTo(Bytes& image, const Bytes& patch) {
    const std::size_t end = recordAreaEnd(patch);
    for (std::size_t at = 1084; at < end;) {
        std::int32_t target = 0;
        std::memcpy(&target, patch.data() + at, 4);
        const std::size_t length = patch[at + 4];
        std::memcpy(image.data() + target, patch.data() + at + 5, length);
        at += 5 + length;
    }
}

bool sameRange(const Bytes& a, const Bytes& b, std::size_t from, std::size_t to) {
    return a.size() == b.size() && std::equal(a.begin() + static_cast<std::ptrdiff_t>(from),
                                              a.begin() + static_cast<std::ptrdiff_t>(std::min(to, a.size())),
                                              b.begin() + static_cast<std::ptrdiff_t>(from));
}

std::optional<std::int64_t> peakHeap(const fs::path& shim, Command command, const fs::path& report, long& maxRss) {
    fs::remove(report);
    command.environment.push_back("LD_PRELOAD=" + shim.string());
    command.environment.push_back("TOLVANE_HEAP_REPORT=" + report.string());
    const Finished finished = run(command);
    if (finished.exitCode != 0) {
        fail("failed: " + show(command) + "\n" + finished.errors);
    }
    maxRss = finished.maxRssKib;
    std::ifstream in(report);
    std::string word;
    std::int64_t bytes = 0;
    if (in >> word >> bytes && word == "peak_heap_bytes") {
        return bytes;
    }
    return std::nullopt;
}

struct Options {
    fs::path folder = "/tmp/tolvane-bench";
    int runs = 5;
    CaseParameters parameters;
    bool xdelta = true;
    bool smoke = false;
};

int benchmark(const Options& options) {
    const fs::path folder = fs::absolute(options.folder);
    const CaseParameters& p = options.parameters;
    std::cout << "Preparing the case in " << folder << " (kept for later runs) ..." << std::endl;
    const CaseStats stats = makeCase(folder, p);
    const CaseFiles files(folder);
    const fs::path out = folder / "out";
    fs::create_directories(out);

    const std::string cli = TOLVANE_CLI_PATH;
    const std::string image = files.image.string();
    const auto cliReverse = [&](const fs::path& patch, const fs::path& reverse) {
        return Command{{cli, "reverse", patch.string(), image, reverse.string()}, {}};
    };
    const auto cp = [&](const fs::path& patch, const fs::path& copy) {
        return Command{{"cp", patch.string(), copy.string()}, {}};
    };
    const Command cat{{"cat", image}, {}};

    std::map<std::string, Method> m;
    std::vector<std::string> order;
    const auto add = [&](const std::string& key, Method method) {
        m.emplace(key, std::move(method));
        order.push_back(key);
    };
    add("floor", {"floor: cp of the ordered patch + cat of the image",
                  {cp(files.ordered, out / "copy.ppf"), cat},
                  {out / "copy.ppf"},
                  {}});
    add("floorRandom", {"floor: cp of the random-order patch + cat of the image",
                        {cp(files.shuffled, out / "copy.ppf"), cat},
                        {out / "copy.ppf"},
                        {}});
    add("cp", {"  cp of the patch alone", {cp(files.ordered, out / "copy.ppf")}, {out / "copy.ppf"}, {}});
    add("cat", {"  cat of the image alone", {cat}, {}, {}});
    add("cpSync", {"  cp of the patch + sync of the copy (flushed, as tolvane does)",
                   {cp(files.ordered, out / "copy.ppf"), Command{{"sync", (out / "copy.ppf").string()}, {}}},
                   {out / "copy.ppf"},
                   {}});
    add("ordered", {"tolvane-cli reverse, ordered patch",
                    {cliReverse(files.ordered, out / "ordered-rev.ppf")},
                    {out / "ordered-rev.ppf"},
                    {}});
    add("random", {"tolvane-cli reverse, random-order patch",
                   {cliReverse(files.shuffled, out / "random-rev.ppf")},
                   {out / "random-rev.ppf"},
                   {}});
    add("nosync",
        {"  the same, ordered, without the flush to disk (bench-only build)",
         {Command{{TOLVANE_NOSYNC_PATH, files.ordered.string(), image, (out / "nosync-rev.ppf").string()}, {}}},
         {out / "nosync-rev.ppf"},
         {}});
    add("small", {"tolvane-cli reverse, first " + grouped(p.smallRecords) + " records",
                  {cliReverse(files.small, out / "small-rev.ppf")},
                  {out / "small-rev.ppf"},
                  {}});
    add("perbyte",
        {"per-byte method, first " + grouped(p.smallRecords) + " records",
         {Command{{TOLVANE_PERBYTE_PATH, files.small.string(), image, (out / "small-perbyte.ppf").string()}, {}}},
         {out / "small-perbyte.ppf"},
         {}});
    if (options.xdelta) {
        add("xdelta",
            {"xdelta3 -e -s patched.bin original.bin undo.vcdiff",
             {Command{{"xdelta3", "-e", "-s", files.patched.string(), image, (out / "undo.vcdiff").string()}, {}}},
             {out / "undo.vcdiff"},
             {}});
    }
#ifdef TOLVANE_WINDOW_BENCH_PATH
    add("window",
        {"window Reverse command, offscreen, ordered patch",
         {Command{{TOLVANE_WINDOW_BENCH_PATH, files.ordered.string(), image, (out / "window-rev.ppf").string()},
                  {"QT_QPA_PLATFORM=offscreen"}}},
         {out / "window-rev.ppf"},
         {}});
#endif

    std::cout << "Timing " << order.size() << " methods, 1 untimed round + " << options.runs << " rounds ..."
              << std::endl;
    for (int round = 0; round <= options.runs; ++round) {
        for (const auto& key : order) {
            runTimed(m.at(key), round > 0);
        }
    }

    // The timed runs must have done the real work.
    {
        const Bytes reverse = readAll(out / "ordered-rev.ppf");
        for (const char* other : {"nosync-rev.ppf", "window-rev.ppf"}) {
            if (fs::exists(out / other) && readAll(out / other) != reverse) {
                fail(std::string(other) + " differs from ordered-rev.ppf");
            }
        }
        Bytes patched = readAll(files.patched.string());
        if (!patched.empty()) {
            applyTo(patched, reverse);
            if (patched != readAll(files.image)) {
                fail("the ordered reverse patch applied to patched.bin does not give back image.bin");
            }
        }
        // The reference leaves the header's image size and check block as they were; the tool updates them.
        const Bytes ours = readAll(out / "small-rev.ppf");
        const Bytes reference = readAll(out / "small-perbyte.ppf");
        if (!sameRange(ours, reference, 0, 56) || !sameRange(ours, reference, 1084, ours.size())) {
            fail("the per-byte method and tolvane-cli disagree on small.ppf");
        }
    }

    const auto med = [&](const std::string& key) { return median(m.at(key).times); };
    const double scale = static_cast<double>(p.records) / static_cast<double>(p.smallRecords);

    std::printf("\nCase: image %s, %s records (%s data bytes, %s of 255 bytes), patch %s; %ld cores\n",
                mib(static_cast<double>(p.imageSize)).c_str(), grouped(stats.records).c_str(),
                grouped(stats.dataBytes).c_str(), grouped(stats.fullRecords).c_str(),
                mib(static_cast<double>(fs::file_size(files.ordered))).c_str(), ::sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("Hot page cache, wall time per run, %d runs each\n\n", options.runs);
    std::printf("%-70s %9s %9s %9s\n", "", "median", "min", "max");
    for (const auto& key : order) {
        const auto& t = m.at(key).times;
        std::printf("%-70s %8.3fs %8.3fs %8.3fs\n", m.at(key).label.c_str(), med(key),
                    *std::min_element(t.begin(), t.end()), *std::max_element(t.begin(), t.end()));
    }
    std::printf(
        "%-70s %8.3fs\n",
        ("per-byte method scaled to " + grouped(p.records) + " records (x" + std::to_string(scale).substr(0, 6) + ")")
            .c_str(),
        med("perbyte") * scale);

    std::printf("\nRatios (medians)\n");
    const auto ratio = [](const char* what, double value, const char* target, bool met) {
        std::printf("  %-62s %8.2fx   target %-8s %s\n", what, value, target, met ? "met" : "MISSED");
    };
    const double ordered = med("ordered");
    ratio("tolvane-cli ordered / floor", ordered / med("floor"), "<= 1.3x", ordered / med("floor") <= 1.3);
    ratio("tolvane-cli random order / floor", med("random") / med("floorRandom"), "<= 3x",
          med("random") / med("floorRandom") <= 3.0);
    std::printf("  %-62s %8.2fx\n", "tolvane-cli ordered without the flush / floor", med("nosync") / med("floor"));
    std::printf("  %-62s %8.2fx\n", "cp + sync / floor", med("cpSync") / med("floor"));
    const double perByte = med("perbyte") * scale / ordered;
    ratio("per-byte method (scaled per record) / tolvane-cli ordered", perByte, ">= 50x", perByte >= 50);
    std::printf("  %-62s %8.2fx\n", "per-byte method / tolvane-cli on the same small patch",
                med("perbyte") / med("small"));
    if (m.count("xdelta") != 0) {
        ratio("xdelta3 / tolvane-cli ordered", med("xdelta") / ordered, ">= 10x", med("xdelta") / ordered >= 10);
    }
    if (m.count("window") != 0) {
        ratio("window / tolvane-cli ordered", med("window") / ordered, "<= 1.2x", med("window") / ordered <= 1.2);
    } else {
        std::printf("  window / tolvane-cli: not measured (built without the window)\n");
    }

    std::printf(
        "\nPeak heap of tolvane-cli reverse (every malloc counted by an LD_PRELOAD shim; max RSS for "
        "comparison)\n");
    std::vector<std::int64_t> peaks;
    const auto heapRow = [&](const std::string& what, Command command) {
        long rss = 0;
        const auto peak = peakHeap(TOLVANE_HEAP_SHIM_PATH, std::move(command), out / "heap.txt", rss);
        if (!peak) {
            fail("the heap shim wrote no report for " + what);
        }
        peaks.push_back(*peak);
        std::printf("  %-62s %12s   max RSS %s\n", what.c_str(), mib(static_cast<double>(*peak)).c_str(),
                    mib(static_cast<double>(rss) * 1024).c_str());
    };
    heapRow(grouped(p.smallRecords) + " records", cliReverse(files.small, out / "heap-rev.ppf"));
    heapRow(grouped(p.records) + " records, ordered", cliReverse(files.ordered, out / "heap-rev.ppf"));
    heapRow(grouped(p.records) + " records, random order", cliReverse(files.shuffled, out / "heap-rev.ppf"));
    Command debugSmall = cliReverse(files.small, out / "heap-rev.ppf");
    debugSmall.arguments.push_back("--debug");
    heapRow(grouped(p.smallRecords) + " records, --debug", debugSmall);
    Command debugBig = cliReverse(files.ordered, out / "heap-rev.ppf");
    debugBig.arguments.push_back("--debug");
    heapRow(grouped(p.records) + " records, ordered, --debug", debugBig);
    const auto [low, high] = std::minmax_element(peaks.begin(), peaks.end());
    // Allocator rounding and CLI11's own strings vary by a few hundred bytes; growth with the patch would not.
    const bool flat = peaks[1] <= peaks[0] + 64 * 1024 && peaks[4] <= peaks[3] + 64 * 1024;
    ratio("largest peak / smallest peak", static_cast<double>(*high) / static_cast<double>(*low), "flat,<16M",
          flat && *high < (std::int64_t{16} << 20));
    for (const char* name : {"heap-rev.ppf", "heap-rev-debug.txt", "heap.txt"}) {
        fs::remove(out / name);
    }
    if (options.smoke) {
        std::printf("\nSmoke run: the case is tiny, so the figures above say nothing about speed.\n");
    }
    return 0;
}

}  // namespace
}  // namespace tolvane::bench

int main(int argc, char** argv) {
    CLI::App app("Times tolvane-cli against its floor and the alternatives, and measures its peak heap",
                 "tolvane_bench");
    tolvane::bench::Options o;
    std::int64_t imageMib = o.parameters.imageSize >> 20;
    bool noXdelta = false;
    app.add_option("--dir", o.folder, "folder for the case's files and the outputs")->capture_default_str();
    app.add_option("--runs", o.runs, "timed runs of each method")->capture_default_str()->check(CLI::Range(1, 100));
    app.add_option("--records", o.parameters.records, "records in the big patches")->capture_default_str();
    app.add_option("--small", o.parameters.smallRecords, "records in the small patch")->capture_default_str();
    app.add_option("--image-mib", imageMib, "image size in MiB")->capture_default_str()->check(CLI::Range(1, 2048));
    app.add_option("--seed", o.parameters.seed, "seed of the case")->capture_default_str();
    app.add_flag("--no-xdelta", noXdelta, "leave out the xdelta3 route");
    app.add_flag("--smoke", o.smoke, "a tiny case and one run, to show that the benchmark works");
    CLI11_PARSE(app, argc, argv);
    if (o.smoke) {
        o.runs = 1;
        o.parameters.records = 3000;
        o.parameters.smallRecords = 1000;
        imageMib = 4;
    }
    o.parameters.imageSize = imageMib << 20;
    o.parameters.withPatchedImage = !noXdelta;
    o.xdelta = !noXdelta;
    try {
        return tolvane::bench::benchmark(o);
    } catch (const std::exception& e) {
        std::cerr << "tolvane_bench: " << e.what() << '\n';
        return 1;
    }
}
