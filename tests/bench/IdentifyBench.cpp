/*
 * Times tolvane-cli against rhash, md5sum and a bare CHD decoder over the same disc bytes, then
 * measures their heap. The images come first, because the DAT is written from rhash's checksums of
 * them and the CHD is packed from the large one. The commands go into one table of keyed entries;
 * the timing fills in their times, and the ratios and heap rows look entries up by key, so a
 * renamed key must change there too. Matching is checked after the timing and before any result is
 * printed, so a failed match stops the benchmark without figures.
 */
#include "IdentifyBench.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <vector>

#include "BenchTools.h"
#include "CdCase.h"

namespace fs = std::filesystem;

namespace tolvane::bench {
namespace {

// Serves both as the number of images and as the divisor of the CD's sectors, so the folder holds
// about as many bytes as the single CD image. The row texts say "ten" and "a tenth" in words and
// do not follow a change here.
constexpr int kFolderImages = 10;

// A Logiqx DAT of one game per image, its checksums as rhash gives them: the route the timed runs are held against.
void writeDat(const fs::path& dat, const std::vector<fs::path>& images) {
    // The doubled backslash hands rhash the two characters \n, which it turns into a line end
    // itself. The fields are size, CRC-32, MD5, SHA-1 and file name, in the order the loop below
    // reads them.
    std::vector<std::string> arguments = {"rhash", "--printf=%s %c %m %h %f\\n"};
    for (const fs::path& image : images) {
        arguments.push_back(image.string());
    }
    std::istringstream lines(outputOf(arguments));
    std::ofstream out(dat);
    out << "<?xml version=\"1.0\"?>\n<datafile>\n\t<header><name>Benchmark</name></header>\n";
    std::string size, crc, md5, sha1, name;
    int games = 0;
    // Extraction splits on any white space, not on lines, so a file name with a space in it would
    // shift the fields of every image after it. The image names must therefore have none.
    while (lines >> size >> crc >> md5 >> sha1 >> name) {
        out << "\t<game name=\"Game " << games << "\"><rom name=\"" << name << "\" size=\"" << size << "\" crc=\""
            << crc << "\" md5=\"" << md5 << "\" sha1=\"" << sha1 << "\" status=\"verified\"/></game>\n";
        ++games;
    }
    out << "</datafile>\n";
    // An image that rhash could not read gives no line. Without this count the DAT would lack its
    // game, and the failure would show up later as a wrong identification.
    if (games != static_cast<int>(images.size())) {
        fail("rhash gave the checksums of " + std::to_string(games) + " of " + std::to_string(images.size()) +
             " images");
    }
}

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
    // Unlike the images, the DAT is written anew on every run. It lists the ten small images and
    // the CD image together, so one file serves all the identify commands. The CHD has no entry of
    // its own: it has to match through the disc it holds, by the CD image's checksums.
    const fs::path dat = folder / "benchmark.dat";
    std::vector<fs::path> listed = tenImages;
    listed.push_back(cd.image);
    writeDat(dat, listed);
    // Empty when CHDs are switched off; the rows, ratios and heap runs that need one test this
    // value and drop out together.
    const std::optional<fs::path> chd =
        options.chd ? std::optional(packedChd(folder, cd.image, "cd", "MODE1/2352", "the CD image")) : std::nullopt;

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
    // rhash is given the ten files by name, while tolvane-cli below gets their parent folder and
    // finds them itself, so its time includes that search.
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

    // Fills in the times that the medians below are taken from, so every method must be in the
    // table by now.
    timeRounds("identify", options.runs, methods);
    // Each timed identify found its images in the DAT that rhash's checksums made.
    for (const Timed& m : methods) {
        // The prefix test picks identify, identifyTen and identifyChd, and the && chain keeps the
        // other commands from being started again. These are extra runs outside the timing.
        // identifyEdc is left out, so a nonzero exit from it does not end the benchmark here.
        if (m.key.rfind("identify", 0) == 0 && m.key != "identifyEdc" && run(m.command).exitCode != 0) {
            fail("identify did not match every image: " + show(m.command));
        }
    }

    std::printf("\nIdentify case: a raw CD image of %lld sectors (%.2f MiB), a folder of %d images of a tenth of it\n",
                static_cast<long long>(cd.sectors), static_cast<double>(fs::file_size(cd.image)) / 1048576.0,
                kFolderImages);
    printTimes(methods);
    // Returns a reference into the table, which the explicit return type keeps from becoming a
    // copy. The table must not grow while such references are in use.
    const auto find = [&](const std::string& key) -> const Timed& { return timedByKey(methods, key); };
    const auto med = [&](const std::string& key) { return median(find(key).times); };
    std::printf("\nRatios of medians (identify)\n");
    // Here the tool's time is on top and smaller is better: 1.05 s against rhash's 1.00 s gives
    // 1.05 and meets the target. The folder ratio below is turned round, so there larger is
    // better: 6 s for rhash against 1.5 s gives 4.
    printRatio("identify / rhash, one CD image", med("identify") / med("rhash"), "<= 1.1x",
               med("identify") / med("rhash") <= 1.1);
    printRatio("rhash / identify, a folder of ten images", med("rhashTen") / med("identifyTen"), ">= 3x",
               med("rhashTen") / med("identifyTen") >= 3);
    printInfo("  identify --edc / identify, one CD image", med("identifyEdc") / med("identify"));
    printInfo("  identify --edc / check of the EDC/ECC alone", med("identifyEdc") / med("check"));
    if (chd) {
        printRatio("identify of the CHD / decoding its hunks alone", med("identifyChd") / med("decodeChd"), "<= 1.2x",
                   med("identifyChd") / med("decodeChd") <= 1.2);
        // The floor of both: the slowest hash (MD5) over the same bytes on one core, whatever the decoding costs.
        printInfo("  identify of the CHD / identify of the CD image", med("identifyChd") / med("identify"));
        printInfo("  identify of the CHD / md5sum of the CD image", med("identifyChd") / med("md5"));
        printInfo("  decoding the CHD's hunks alone / md5sum of the CD image", med("decodeChd") / med("md5"));
    } else {
        std::printf("  CHD: not measured (--no-chd)\n");
    }

    std::printf("\nPeak heap, identify (every malloc counted by an LD_PRELOAD shim)\n");
    const fs::path report = folder / "heap.txt";
    // The first two rows must stay the tenth and the whole CD, in this order, because the flatness
    // test below reads their peaks by position. The CHD rows are added at the end for the same
    // reason.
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
    peaks.reserve(heapRows.size());
    for (const auto& [what, command] : heapRows) {
        // The last argument is chosen by finding "--edc" in the row's text, not in its command, so
        // rewording that label would change it.
        peaks.push_back(
            heapRow(options.heapShim, what, command, report, what.find("--edc") != std::string::npos ? 1 : 0));
    }
    // One image of a tenth of the CD against the whole CD: the blocks and hash states do not grow with the image.
    const bool flat = peaks[1] <= peaks[0] + (std::int64_t{1} << 20);
    // With the default 333,000 sectors of 2352 bytes the image grows from about 75 MiB to 747 MiB,
    // while the peak may grow by 1 MiB at most: 12 MiB for the tenth allows 13 MiB for the whole.
    // A lower peak for the larger image also counts as flat.
    printHeapTarget("identify of the CD image / of a tenth of it", peaks[1], "flat", flat ? "met" : "MISSED");
}

}  // namespace tolvane::bench
