#include "IdentifyBench.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <vector>

#include "CdCase.h"
#include "Spawn.h"

namespace fs = std::filesystem;

namespace tolvane::bench {
namespace {

constexpr int kFolderImages = 10;

[[noreturn]] void fail(const std::string& what) {
    std::cerr << "tolvane_bench: " << what << '\n';
    std::exit(1);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Finished mustRun(const Command& command, int okExit = 0) {
    const Finished finished = run(command);
    if (finished.exitCode != 0 && finished.exitCode != okExit) {
        fail("failed (exit " + std::to_string(finished.exitCode) + "): " + show(command) + "\n" + finished.errors);
    }
    return finished;
}

// What a command printed on stdout.
std::string outputOf(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        line += "'" + argument + "' ";
    }
    std::string text;
    if (FILE* pipe = ::popen(line.c_str(), "r"); pipe != nullptr) {
        std::array<char, 4096> buffer{};
        for (std::size_t n = 0; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
            text.append(buffer.data(), n);
        }
        ::pclose(pipe);
    }
    return text;
}

// A Logiqx DAT of one game per image, its checksums as rhash gives them: the route the timed runs are held against.
void writeDat(const fs::path& dat, const std::vector<fs::path>& images) {
    std::vector<std::string> arguments = {"rhash", "--printf=%s %c %m %h %f\\n"};
    for (const fs::path& image : images) {
        arguments.push_back(image.string());
    }
    std::istringstream lines(outputOf(arguments));
    std::ofstream out(dat);
    out << "<?xml version=\"1.0\"?>\n<datafile>\n\t<header><name>Benchmark</name></header>\n";
    std::string size, crc, md5, sha1, name;
    int games = 0;
    while (lines >> size >> crc >> md5 >> sha1 >> name) {
        out << "\t<game name=\"Game " << games << "\"><rom name=\"" << name << "\" size=\"" << size << "\" crc=\""
            << crc << "\" md5=\"" << md5 << "\" sha1=\"" << sha1 << "\" status=\"verified\"/></game>\n";
        ++games;
    }
    out << "</datafile>\n";
    if (games != static_cast<int>(images.size())) {
        fail("rhash gave the checksums of " + std::to_string(games) + " of " + std::to_string(images.size()) +
             " images");
    }
}

fs::path chdOf(const fs::path& folder, const fs::path& image) {
    const fs::path chd = folder / "cd.chd";
    if (fs::exists(chd) && fs::last_write_time(chd) >= fs::last_write_time(image)) {
        return chd;
    }
    std::ofstream(folder / "cd.cue") << "FILE \"" << image.filename().string()
                                     << "\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
    std::cout << "Packing the CD image with chdman createcd (once) ..." << std::endl;
    mustRun({{"chdman", "createcd", "-f", "-i", (folder / "cd.cue").string(), "-o", (folder / "cd.chd.part").string()},
             {}});
    fs::rename(folder / "cd.chd.part", chd);
    return chd;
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

}  // namespace

void identifyBenchmark(const IdentifyBenchOptions& options) {
    const fs::path folder = fs::absolute(options.folder);
    std::cout << "Preparing the identify case in " << folder << " (kept for later runs) ..." << std::endl;
    const CdCase cd = makeCdCase(folder, options.cdSectors);
    std::vector<fs::path> tenImages;
    for (int i = 0; i < kFolderImages; ++i) {
        // Ten images of a tenth of the CD each, of sizes apart.
        tenImages.push_back(
            makeCdCase(folder / "ten" / std::to_string(i), options.cdSectors / kFolderImages + i).image);
    }
    const fs::path dat = folder / "benchmark.dat";
    std::vector<fs::path> listed = tenImages;
    listed.push_back(cd.image);
    writeDat(dat, listed);
    const std::optional<fs::path> chd = options.chd ? std::optional(chdOf(folder, cd.image)) : std::nullopt;

    const std::string cli = options.cli;
    const std::string cdImage = cd.image.string();
    std::vector<Timed> methods;
    methods.push_back({"rhash",
                       "rhash --crc32 --md5 --sha1 of the CD image",
                       {{"rhash", "--crc32", "--md5", "--sha1", cdImage}, {}}});
    methods.push_back(
        {"identify", "tolvane-cli identify of the CD image", {{cli, "identify", cdImage, "--dat", dat.string()}, {}}});
    methods.push_back({"identifyEdc",
                       "  the same with --edc (the sectors' codes in the same read)",
                       {{cli, "identify", cdImage, "--dat", dat.string(), "--edc"}, {}},
                       1});
    methods.push_back(
        {"check", "  tolvane-cli check of the CD image's EDC/ECC alone", {{cli, "check", cdImage}, {}}, 1});
    std::vector<std::string> rhashTen = {"rhash", "--crc32", "--md5", "--sha1"};
    for (const fs::path& image : tenImages) {
        rhashTen.push_back(image.string());
    }
    methods.push_back({"rhashTen", "rhash --crc32 --md5 --sha1 of a folder of ten images", {rhashTen, {}}});
    methods.push_back({"identifyTen",
                       "tolvane-cli identify of the folder of ten images",
                       {{cli, "identify", (folder / "ten").string(), "--dat", dat.string()}, {}}});
    // The floor of identify over any image kind: its slowest hash over the disc's bytes, on one core.
    methods.push_back({"md5", "  md5sum of the CD image (the slowest hash alone)", {{"md5sum", cdImage}, {}}});
    if (chd) {
        methods.push_back({"decodeChd",
                           "decoding the CHD's hunks alone (its disc read through the image layer)",
                           {{options.decoder.string(), chd->string()}, {}}});
        methods.push_back({"identifyChd",
                           "tolvane-cli identify of the CHD",
                           {{cli, "identify", chd->string(), "--dat", dat.string()}, {}}});
    }

    std::cout << "Timing identify: 1 untimed round, then " << options.runs << " rounds ..." << std::endl;
    for (int round = 0; round <= options.runs; ++round) {
        for (Timed& m : methods) {
            const Finished finished = mustRun(m.command, m.okExit);
            if (round > 0) {
                m.times.push_back(finished.seconds);
                m.cpu.push_back(finished.cpuSeconds);
            }
        }
    }
    // Each timed identify found its images in the DAT that rhash's checksums made.
    for (const Timed& m : methods) {
        if (m.key.rfind("identify", 0) == 0 && m.key != "identifyEdc" && run(m.command).exitCode != 0) {
            fail("identify did not match every image: " + show(m.command));
        }
    }

    std::printf("\nIdentify case: a raw CD image of %lld sectors (%.2f MiB), a folder of %d images of a tenth of it\n",
                static_cast<long long>(cd.sectors), static_cast<double>(fs::file_size(cd.image)) / 1048576.0,
                kFolderImages);
    std::printf("%-84s %4s %8s %8s %8s %8s\n", "", "runs", "median", "min", "max", "CPU");
    const auto find = [&](const std::string& key) -> const Timed& {
        return *std::find_if(methods.begin(), methods.end(), [&](const Timed& m) { return m.key == key; });
    };
    for (const Timed& m : methods) {
        std::printf("%-84s %4zu %7.3fs %7.3fs %7.3fs %7.3fs\n", m.label.c_str(), m.times.size(), median(m.times),
                    *std::min_element(m.times.begin(), m.times.end()),
                    *std::max_element(m.times.begin(), m.times.end()), median(m.cpu));
    }
    const auto med = [&](const std::string& key) { return median(find(key).times); };
    std::printf("\nRatios of medians (identify)\n");
    const auto ratio = [](const char* what, double value, const char* target, bool met) {
        std::printf("  %-64s %8.2fx   target %-8s %s\n", what, value, target, met ? "met" : "MISSED");
    };
    const auto info = [](const char* what, double value) { std::printf("  %-64s %8.2fx\n", what, value); };
    ratio("identify / rhash, one CD image", med("identify") / med("rhash"), "<= 1.1x",
          med("identify") / med("rhash") <= 1.1);
    ratio("rhash / identify, a folder of ten images", med("rhashTen") / med("identifyTen"), ">= 3x",
          med("rhashTen") / med("identifyTen") >= 3);
    info("  identify --edc / identify, one CD image", med("identifyEdc") / med("identify"));
    info("  identify --edc / check of the EDC/ECC alone", med("identifyEdc") / med("check"));
    if (chd) {
        ratio("identify of the CHD / decoding its hunks alone", med("identifyChd") / med("decodeChd"), "<= 1.2x",
              med("identifyChd") / med("decodeChd") <= 1.2);
        // The floor of both: the slowest hash (MD5) over the same bytes on one core, whatever the decoding costs.
        info("  identify of the CHD / identify of the CD image", med("identifyChd") / med("identify"));
        info("  identify of the CHD / md5sum of the CD image", med("identifyChd") / med("md5"));
        info("  decoding the CHD's hunks alone / md5sum of the CD image", med("decodeChd") / med("md5"));
    } else {
        std::printf("  CHD: not measured (--no-chd)\n");
    }

    std::printf("\nPeak heap, identify (every malloc counted by an LD_PRELOAD shim)\n");
    const fs::path report = folder / "heap.txt";
    std::vector<std::pair<std::string, Command>> heapRows = {
        {"identify of one image of a tenth of the CD",
         {{cli, "identify", tenImages[0].string(), "--dat", dat.string()}, {}}},
        {"identify of the CD image", find("identify").command},
        {"identify of the CD image with --edc", find("identifyEdc").command},
        {"identify of the folder of ten images", find("identifyTen").command}};
    if (chd) {
        heapRows.push_back({"identify of the CHD", find("identifyChd").command});
        heapRows.push_back({"  decoding the CHD's hunks alone", find("decodeChd").command});
    }
    std::vector<std::int64_t> peaks;
    for (const auto& [what, command] : heapRows) {
        const auto peak = peakHeap(options.heapShim, command, report, what.find("--edc") != std::string::npos ? 1 : 0);
        if (!peak) {
            fail("the heap shim wrote no report for " + what);
        }
        std::printf("  %-64s %9.2f MiB\n", what.c_str(), static_cast<double>(*peak) / 1048576.0);
        peaks.push_back(*peak);
    }
    // One image of a tenth of the CD against the whole CD: the blocks and hash states do not grow with the image.
    const bool flat = peaks[1] <= peaks[0] + (std::int64_t{1} << 20);
    std::printf("  %-64s %9.2f MiB   target %-8s %s\n", "identify of the CD image / of a tenth of it",
                static_cast<double>(peaks[1]) / 1048576.0, "flat", flat ? "met" : "MISSED");
}

}  // namespace tolvane::bench
