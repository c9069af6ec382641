/*
 * Times making an undo patch directly from a VCDIFF patch and the original against the route
 * through xdelta3, which decodes the patched file and then encodes the way back. Two generated
 * cases of different sizes are kept between runs: the large one is timed, and both are used to see
 * whether the heap grows with the image. The undo left by the timed rounds is applied and compared
 * with the original before any figure is printed. Results go into a scratch folder that is removed
 * at the end, while the cases stay.
 */
#include "VcdiffBench.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <vector>

#include "BenchTools.h"

namespace fs = std::filesystem;

namespace tolvane::bench {
namespace {

struct VcdiffCase {
    fs::path original;
    fs::path patched;
    fs::path patch;
};

// The original: pseudo-random sectors with stretches of zeros, as a disc image has. The patched file: a few
// hundred scattered changes of a few hundred bytes (text and code patched in place), then a few stretches of
// 64 KiB rewritten (new graphics). xdelta3 makes the patch with its default settings.
VcdiffCase makeVcdiffCase(const fs::path& folder, std::int64_t mib) {
    const VcdiffCase files{folder / "original.bin", folder / "patched.bin", folder / "hack.vcdiff"};
    const fs::path stamp = folder / "case.txt";
    // This text is what a kept case is recognised by. A change to how the files are generated
    // needs a different text here, or files made the earlier way would be used again.
    const std::string description = "vcdiff case 1, " + std::to_string(mib) + " MiB";
    if (stampSays(stamp, description) && fs::exists(files.patch)) {
        return files;
    }
    fs::create_directories(folder);
    const std::int64_t size = mib << 20;
    // The fixed seed makes the files the same on every machine and every rebuild, so times of
    // separate runs concern the same data.
    SplitMix64 random(1);
    std::vector<std::uint8_t> block(std::size_t{1} << 20);
    std::ofstream original(files.original, std::ios::binary | std::ios::trunc);
    std::ofstream patched(files.patched, std::ios::binary | std::ios::trunc);
    for (std::int64_t at = 0; at < size; at += static_cast<std::int64_t>(block.size())) {
        random.fill(block.data(), block.size());
        // Counting from 0, this takes the MiB blocks 3, 10, 17 and so on, and clears 195,904 bytes
        // in each.
        if ((at >> 20) % 7 == 3) {
            std::fill(block.begin() + 4096, block.begin() + 200000, 0);
        }
        // The same buffer serves both files, so the original must be written before the change is
        // made in it and the patched file after.
        original.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
        // About one change in every MiB, at an offset that wanders; every 64th MiB a stretch of 64 KiB.
        const std::uint64_t where = random.next();
        // Keeping 70,000 bytes free at the end means even the longest change stays inside the
        // block: the highest offset is 978,575, and 65,536 bytes from there end at 1,044,111 of
        // 1,048,576.
        const std::size_t offset = where % (block.size() - 70000);
        // Blocks 10, 74, 138 and so on get the long stretch, the others 16 to 415 bytes. The
        // length comes from the high bits of the same random number whose remainder gave the
        // offset.
        const std::size_t length = (at >> 20) % 64 == 10 ? 65536 : 16 + (where >> 40) % 400;
        for (std::size_t i = 0; i < length; ++i) {
            // The mask moves on with i and its low byte counts, so the change is no single
            // repeated value. Where that byte comes to zero, first at i = 166, the data stays as
            // it was.
            block[offset + i] = static_cast<std::uint8_t>(block[offset + i] ^ (0x5A + i));
        }
        patched.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    }
    // Closing flushes what is still buffered, so a full disk shows in the stream state tested next
    // and not after xdelta3 has read a short file.
    original.close();
    patched.close();
    if (!original || !patched) {
        fail("cannot write the VCDIFF case into " + folder.string());
    }
    mustRun({{"xdelta3", "-e", "-f", "-s", files.original.string(), files.patched.string(), files.patch.string()}, {}});
    // Written last, once xdelta3 has made the patch, so a first build that breaks off leaves no
    // stamp and is done again.
    std::ofstream(stamp) << description << '\n';
    return files;
}

// A method of one or more steps whose times add up; fewer rounds for the slow xdelta3 route.
struct Steps {
    std::string label;
    std::vector<Command> steps;
    // Files the steps write; they are deleted before every round of the method.
    std::vector<fs::path> outputs;
    // Timed rounds; the untimed round comes on top, so the steps run once more than this.
    int runs = 0;
    std::vector<double> times;
};

}  // namespace

void vcdiffBenchmark(const VcdiffBenchOptions& options) {
    const fs::path folder = fs::absolute(options.folder);
    std::cout << "Preparing the VCDIFF case in " << folder << " (kept for later runs; xdelta3 makes the patch) ..."
              << std::endl;
    const VcdiffCase big = makeVcdiffCase(folder, options.imageMib);
    const VcdiffCase small = makeVcdiffCase(folder / "small", options.smallImageMib);
    const fs::path out = folder / "out";
    fs::create_directories(out);
    const std::string original = big.original.string();
    const std::string patch = big.patch.string();
    const fs::path undo = out / "undo.vcdiff";
    const fs::path decoded = out / "decoded.bin";
    const fs::path routeUndo = out / "route-undo.vcdiff";

    // The medians further down are taken by position, so the order here is fixed: reverse, plain
    // decoding, then the two-step route.
    std::vector<Steps> methods;
    methods.push_back({"tolvane-cli reverse (the undo from the patch and the original)",
                       {{{options.cli, "reverse", patch, original, undo.string()}, {}}},
                       {undo},
                       options.runs,
                       {}});
    methods.push_back({"xdelta3 -d (the patched file from the patch and the original) alone",
                       {{{"xdelta3", "-d", "-f", "-s", original, patch, decoded.string()}, {}}},
                       {decoded},
                       options.runs,
                       {}});
    // The second step encodes with the decoded file as its source and the original as its target,
    // so it needs the first step's output and its result leads from patched back to original.
    methods.push_back({"xdelta3 route: xdelta3 -d, then xdelta3 -e -s patched original",
                       {{{"xdelta3", "-d", "-f", "-s", original, patch, decoded.string()}, {}},
                        {{"xdelta3", "-e", "-f", "-s", decoded.string(), original, routeUndo.string()}, {}}},
                       {decoded, routeUndo},
                       options.xdeltaRuns,
                       {}});
    int rounds = 0;
    for (const Steps& m : methods) {
        rounds = std::max(rounds, m.runs);
    }
    std::cout << "Timing the VCDIFF case: 1 untimed round, then " << rounds << " rounds ..." << std::endl;
    for (int round = 0; round <= rounds; ++round) {
        for (Steps& m : methods) {
            // Round 0 is the untimed one. With 5 runs for the first two methods and 2 for the
            // route, rounds go from 0 to 5 and the route sits out 3, 4 and 5.
            if (round > m.runs) {
                continue;
            }
            for (const fs::path& output : m.outputs) {
                // Every round creates its files afresh instead of overwriting old ones; a file not
                // there yet is no error. The sync that follows writes out what earlier commands
                // left in the page cache, so that work is not charged to this method.
                fs::remove(output);
            }
            ::sync();
            double total = 0;
            for (const Command& step : m.steps) {
                total += mustRun(step).seconds;
            }
            if (round > 0) {
                m.times.push_back(total);
            }
        }
    }

    // The timed undo must be one xdelta3 applies to the patched file, giving back the original.
    const fs::path restored = out / "restored.bin";
    // The undo of the last reverse round is still there, since the other methods do not list it
    // among their outputs.
    mustRun({{"xdelta3", "-d", "-f", "-s", big.patched.string(), undo.string(), restored.string()}, {}});
    // With -s, cmp prints nothing and tells of a difference by its exit status alone.
    mustRun({{"cmp", "-s", restored.string(), original}, {}});

    std::printf("\nVCDIFF case: image %lld MiB, xdelta3 patch %.2f MiB (%s), undo %.2f MiB\n",
                static_cast<long long>(options.imageMib), static_cast<double>(fs::file_size(big.patch)) / 1048576.0,
                "xdelta3 -e with its defaults", static_cast<double>(fs::file_size(undo)) / 1048576.0);
    printTimesHeader(false);
    for (const Steps& m : methods) {
        printTimesRow(m.label, m.times, nullptr);
    }
    const double reverse = median(methods[0].times);
    const double decode = median(methods[1].times);
    const double route = median(methods[2].times);
    std::printf("\nRatios of medians (VCDIFF)\n");
    // The two ratios point opposite ways. With 2 s for reverse, 70 s for the route and 1.25 s for
    // decoding, the first is 35 and the second 1.6, and both targets are met.
    printRatio("xdelta3 route / tolvane-cli reverse", route / reverse, ">= 30x", route / reverse >= 30);
    printRatio("tolvane-cli reverse / xdelta3 -d alone", reverse / decode, "<= 2x", reverse / decode <= 2);

    std::printf("\nPeak heap, VCDIFF (every malloc counted by an LD_PRELOAD shim)\n");
    const fs::path heapUndo = out / "heap-undo.vcdiff";
    std::vector<std::int64_t> peaks;
    // Small before big, because the flatness test takes the first peak as its base.
    for (const VcdiffCase* c : {&small, &big}) {
        const auto size = static_cast<long long>(fs::file_size(c->original) >> 20);
        peaks.push_back(
            heapRow(options.heapShim, "tolvane-cli reverse, " + std::to_string(size) + " MiB image",
                    {{options.cli, "reverse", c->patch.string(), c->original.string(), heapUndo.string()}, {}},
                    out / "heap.txt"));
    }
    const std::int64_t slack = std::int64_t{4} << 20;
    const bool flat = peaks[1] <= peaks[0] + slack;
    const bool under = std::max(peaks[0], peaks[1]) < (std::int64_t{64} << 20);
    // Peaks of 20 and 23 MiB meet the target, 20 and 25 count as growing, and 70 and 71 are flat
    // but too high. When both conditions fail, growth is the one reported.
    printHeapTarget("tolvane-cli reverse, VCDIFF: largest, flat in the image size?", std::max(peaks[0], peaks[1]),
                    "flat,<64M", flat && under ? "met" : (flat ? "MISSED (too high)" : "MISSED (grows)"));
    fs::remove_all(out);
}

}  // namespace tolvane::bench
