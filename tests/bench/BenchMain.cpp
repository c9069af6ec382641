// The benchmark: reverses the big case with tolvane-cli and times it side by side with its floor (copying the
// patch, reading the image) and with the alternatives, each several times in interleaved rounds after one
// untimed round, and prints medians and ratios. Then it checks that the timed runs wrote the right bytes and
// measures the peak heap of tolvane-cli at the small and the big record count.

#include <sched.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "BenchCase.h"
#include "BenchTools.h"
#include "CartridgeCase.h"
#include "CdBench.h"
#include "CueBench.h"
#include "DatCase.h"
#include "IdentifyBench.h"
#include "VcdiffBench.h"

namespace fs = std::filesystem;

namespace tolvane::bench {
namespace {

// One row of the tables. runTimed runs its steps and appends to `times` and `cpu` together, so the
// two stay the same length; the medians are taken from them at the end.
struct Method {
    std::string label;
    std::vector<Command> steps;     // timed one after the other; their times add up
    std::vector<fs::path> outputs;  // removed before every run, outside the timing
    int runs = 0;                   // timed runs, after one untimed run
    int okExit = 0;                 // besides 0, an exit code that means success (a check that finds a misfit)
    std::vector<double> times{};
    std::vector<double> cpu{};  // user + system seconds of the same runs
    bool cold = false;          // every run starts from an empty page cache
    // Where the program writes the wall and CPU seconds of its own work ("WALL CPU"), when those are what is timed
    // instead of the whole process: the window's Reverse from the click on, without the start of a Qt program.
    fs::path report{};
};

// Empties the page cache, as after a reboot or for a file not read in a long while; false where this process may
// not (it takes root).
bool dropPageCache() {
    ::sync();
    // The kernel drops clean pages only, which is why the sync comes first. Without the right to
    // write here the stream fails to open and stays in a failed state.
    std::ofstream control("/proc/sys/vm/drop_caches");
    control << "3\n";
    // Sends the text to the kernel now, so that a refused write shows in good() instead of being
    // lost when the stream closes.
    control.flush();
    return control.good();
}

// Puts a comma before each group of three digits, working from the right so that earlier positions
// stay valid: 1234567 becomes 1234,567 and then 1,234,567. Expects a value of zero or more, since
// a minus sign would be counted as a digit.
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

// A file that is missing or cannot be opened gives an empty result, not an error. The check of the
// patched image below relies on that to skip a file that was not made.
Bytes readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes;
}

// Runs the steps of a method once and, if `keep` is set, records the sums. What is not to be
// measured, such as removing old outputs, flushing and emptying the cache, happens before the
// first step starts.
void runTimed(Method& method, bool keep) {
    // Old outputs go first, so a later comparison cannot pass on a file left by an earlier run.
    // Names that do not exist, such as "none", are no error for remove.
    for (const auto& output : method.outputs) {
        fs::remove(output);
    }
    // Leftover dirty pages from the run before must not be written back during this one.
    ::sync();
    // Comes after the removals and the sync, as the last thing to touch the cache before the
    // steps. A cold row timed with a full cache would be wrong without showing it, hence the hard
    // stop.
    if (method.cold && !dropPageCache()) {
        fail("could not empty the page cache for " + method.label);
    }
    // Without this, a program that writes no report would be credited with the times of the run
    // before.
    if (!method.report.empty()) {
        fs::remove(method.report);
    }
    double total = 0;
    double cpu = 0;
    for (const Command& step : method.steps) {
        const Finished finished = run(step);
        // okExit is 0 for most methods, and then the second test adds nothing; the check rows set
        // it to 1.
        if (finished.exitCode != 0 && finished.exitCode != method.okExit) {
            fail("failed (exit " + std::to_string(finished.exitCode) + "): " + show(step) + "\n" + finished.errors);
        }
        total += finished.seconds;
        cpu += finished.cpuSeconds;
    }
    // The program's own two figures replace the sums taken around the process, wall time first and
    // then CPU.
    if (!method.report.empty()) {
        std::ifstream report(method.report);
        if (!(report >> total >> cpu)) {
            fail("no times in " + method.report.string() + " after " + method.label);
        }
    }
    // False for the untimed first round, which still does the whole work to bring files into the
    // page cache.
    if (keep) {
        method.times.push_back(total);
        method.cpu.push_back(cpu);
    }
}

// Where the records of a PPF 2.0 file end, by the trailing-block rule.
std::size_t recordAreaEnd(const Bytes& patch) {
    // `f` is the file size. The last 20 bytes of a patch with a trailer are the 16-byte end marker
    // and the 4-byte text length, so f - 20 and f - 19 hold its '@' and 'E'.
    const std::size_t f = patch.size();
    if (f >= 20 && patch[f - 20] == 0x40 && patch[f - 19] == 0x45) {
        std::int32_t length = 0;
        std::memcpy(&length, patch.data() + f - 4, 4);
        // 38 is the 18-byte begin marker, the 16-byte end marker and the 4-byte length. With a
        // text of 10 bytes the trailer takes 48, so a file of 5048 bytes has its records end at
        // 5000.
        return f - 38 - static_cast<std::size_t>(length);
    }
    return f;
}

// Applies a patch to an image, as an applier would (the benchmark's records all lie inside the image).
void applyTo(Bytes& image, const Bytes& patch) {
    // Records start right after the 1084-byte header. One without data still moves `at` by 5, so
    // the loop ends.
    const std::size_t end = recordAreaEnd(patch);
    for (std::size_t at = 1084; at < end;) {
        std::int32_t target = 0;
        std::memcpy(&target, patch.data() + at, 4);
        const std::size_t length = patch[at + 4];
        // Records are applied in file order, so the later one wins where two overlap. The order
        // matters for an undo patch as much as for the patch itself.
        std::memcpy(image.data() + target, patch.data() + at + 5, length);
        at += 5 + length;
    }
}

// The two must have the same total size, even when only part of them is compared. `to` is cut back
// to that size, but `from` must not lie beyond it.
bool sameRange(const Bytes& a, const Bytes& b, std::size_t from, std::size_t to) {
    return a.size() == b.size() && std::equal(a.begin() + static_cast<std::ptrdiff_t>(from),
                                              a.begin() + static_cast<std::ptrdiff_t>(std::min(to, a.size())),
                                              b.begin() + static_cast<std::ptrdiff_t>(from));
}

// What main hands to benchmark. Sizes are in bytes here although the command line takes MiB, and
// main fills the nested case options with folders, tool paths and run counts before use.
struct Options {
    fs::path folder = "/tmp/tolvane-bench";
    int runs = 5;
    int xdeltaRuns = 3;
    CaseParameters parameters;
    // A second, smaller case, timed in the same rounds against its own floor.
    CaseParameters second;
    // These switches leave out whole parts. A part left out has no entry in the method table, so
    // code that prints its ratios must ask first.
    bool withSecond = true;
    bool xdelta = true;
    // The CHD rows: the image packed by chdman createcd (kept beside the case), and the routes through chdman.
    bool chd = true;
    int chdRuns = 2;
    // In benchmark this shrinks the cartridge case and prints a closing note; the other small
    // sizes are set by main.
    bool smoke = false;
    bool hot = true;  // the hot-cache rows and the heap figures; the cold rows run whenever they can
    // The raw CD case: its EDC/ECC check and its read as an ECM image.
    bool cd = true;
    CdBenchOptions cdCase;
    // The CUE case: a set of track files beside its merged BIN.
    bool cue = true;
    CueBenchOptions cueCase;
    // The large image of the UPS and BPS rows: a CD's worth.
    std::int64_t deltaImageSize = std::int64_t{640} << 20;
    // The DAT whose load is timed: the size of the largest published ones.
    std::int64_t datBytes = std::int64_t{80} << 20;
    bool vcdiff = true;
    VcdiffBenchOptions vcdiffCase;
    bool identify = true;
    IdentifyBenchOptions identifyCase;
};

// Goes through four stages: make the cases, register the methods, time them in rounds, then check
// outputs and print ratios and heap peaks. A missed target is printed but does not change the
// result, which is 0; a wrong output ends in fail instead.
int benchmark(const Options& options) {
    // Made absolute once, so the paths handed to the programs and written to the tables do not
    // depend on a working directory.
    const fs::path folder = fs::absolute(options.folder);
    const CaseParameters& p = options.parameters;
    std::cout << "Preparing the case in " << folder << " (kept for later runs) ..." << std::endl;
    const CaseStats stats = makeCase(folder, p);
    const CaseFiles files(folder);
    // Outputs live apart from the case's files, so that they can be deleted together at the end
    // while the case stays for the next run.
    const fs::path out = folder / "out";
    fs::create_directories(out);

    const std::string cli = TOLVANE_CLI_PATH;
    const std::string image = files.image.string();
    // Every program that reverses takes SOURCE IMAGE REVERSE; the outputs all go to the same folder.
    const auto reversal = [&](const std::string& program, const fs::path& patch, const fs::path& reverse) {
        Command command{{program, patch.string(), image, reverse.string()}, {}};
        // The other programs that reverse take the three paths directly; tolvane-cli needs its
        // subcommand in front of them.
        if (program == cli) {
            command.arguments.insert(command.arguments.begin() + 1, "reverse");
        }
        return command;
    };
    // The copy has the same name whatever patch is copied, which lets one syncCopy command serve
    // all the floors.
    const auto cp = [&](const fs::path& patch) {
        return Command{{"cp", patch.string(), (out / "copy.ppf").string()}, {}};
    };
    const Command cat{{"cat", image}, {}};
    // Flushes this one file, so the floor pays for writing its own copy and not for dirty pages
    // elsewhere.
    const Command syncCopy{{"sync", (out / "copy.ppf").string()}, {}};

    // The map finds a method by key but sorts by name, so `order` separately keeps the sequence in
    // which methods are run and printed.
    std::map<std::string, Method> m;
    std::vector<std::string> order;
    // Leaving `runs` at 0 means the general number of runs; the slow routes pass their own. The
    // output name is relative to `out`.
    const auto add = [&](const std::string& key, std::string label, std::vector<Command> steps, const char* output,
                         int runs = 0, int okExit = 0) {
        // Keys must be unique: emplace keeps the first method under a key, while the key would
        // still be listed, and so timed and printed, twice.
        m.emplace(key, Method{.label = std::move(label),
                              .steps = std::move(steps),
                              .outputs = {out / output},
                              .runs = runs > 0 ? runs : options.runs,
                              .okExit = okExit});
        order.push_back(key);
    };
    const std::string small = grouped(p.smallRecords) + " records";
    // The least work a reversal can get by with: read the patch, write a file of about its size,
    // and read the image. The ratios further down are taken against this.
    add("floor", "floor: cp of the ordered patch + cat of the image", {cp(files.ordered), cat}, "copy.ppf");
    add("floorRandom", "floor: cp of the random-order patch + cat of the image", {cp(files.shuffled), cat}, "copy.ppf");
    // The reverse patch is flushed to disk before it moves into place, so the floor flushes its copy too.
    add("floorSync", "floor with the flush: cp of the ordered patch + sync of the copy + cat of the image",
        {cp(files.ordered), syncCopy, cat}, "copy.ppf");
    add("floorSyncRandom", "floor with the flush: cp of the random-order patch + sync + cat",
        {cp(files.shuffled), syncCopy, cat}, "copy.ppf");
    add("cp", "  cp of the patch alone", {cp(files.ordered)}, "copy.ppf");
    // This step writes no file. The name merely satisfies the parameter, and removing a file that
    // is not there does no harm.
    add("cat", "  cat of the image alone", {cat}, "copy.ppf");
    add("cpSync", "  cp of the patch + sync of the copy (flushed to disk, as tolvane does)",
        {cp(files.ordered), syncCopy}, "copy.ppf");
    add("ordered", "tolvane-cli reverse, ordered patch", {reversal(cli, files.ordered, out / "ordered-rev.ppf")},
        "ordered-rev.ppf");
    add("random", "tolvane-cli reverse, random-order patch", {reversal(cli, files.shuffled, out / "random-rev.ppf")},
        "random-rev.ppf");
    add("ppf30", "tolvane-cli reverse, the ordered records as PPF 3.0",
        {reversal(cli, files.ppf30, out / "ppf30-rev.ppf")}, "ppf30-rev.ppf");
    // Another program with the same arguments and the same expected output, which is later
    // compared byte for byte with that of tolvane-cli.
    add("nosync", "  ordered, without the flush to disk (bench-only build)",
        {reversal(TOLVANE_NOSYNC_PATH, files.ordered, out / "nosync-rev.ppf")}, "nosync-rev.ppf");
    // tolvane-cli reverse checks the image against the patch before it reverses; these show that part alone,
    // and the Reverse command without it.
    add("check", "  its image check alone (tolvane-cli check), ordered",
        {Command{{cli, "check", files.ordered.string(), image}, {}}}, "none", 0, 1);
    // Exit code 1 is accepted here as well as 0, so a check that reports a misfit is still timed.
    add("checkRandom", "  its image check alone (tolvane-cli check), random order",
        {Command{{cli, "check", files.shuffled.string(), image}, {}}}, "none", 0, 1);
    add("command", "  the Reverse command without the image check, ordered",
        {reversal(TOLVANE_COMMAND_PATH, files.ordered, out / "command-rev.ppf")}, "command-rev.ppf");
    add("commandRandom", "  the Reverse command without the image check, random order",
        {reversal(TOLVANE_COMMAND_PATH, files.shuffled, out / "command-random-rev.ppf")}, "command-random-rev.ppf");
    // Takes the command by value and changes its own copy, so the caller's command keeps its
    // flush.
    const auto noFlush = [](Command command) {
        command.arguments.push_back("--no-flush");
        return command;
    };
    add("walk", "  the same without the flush to disk either, ordered",
        {noFlush(reversal(TOLVANE_COMMAND_PATH, files.ordered, out / "walk-rev.ppf"))}, "walk-rev.ppf");
    add("walkRandom", "  the same without the flush to disk either, random order",
        {noFlush(reversal(TOLVANE_COMMAND_PATH, files.shuffled, out / "walk-random-rev.ppf"))}, "walk-random-rev.ppf");
    // A DAT the size of the largest published ones, loaded and indexed, as a run that identifies images does before it
    // hashes anything.
    std::cout << "Preparing the large DAT in " << folder << " ..." << std::endl;
    const DatCase dat = makeDatCase(folder, options.datBytes);
    const std::string datName = "DAT (" + mib(static_cast<double>(fs::file_size(dat.dat))) + ", " + grouped(dat.games) +
                                " games, " + grouped(dat.files) + " files): ";
    add("catDat", datName + "cat of it", {Command{{"cat", dat.dat.string()}, {}}}, "none");
    // The size and CRC-32 of the DAT's last file go along with the path. The same command is run
    // once more after the timing, and its printed counts are checked against the DAT as generated.
    const std::vector<std::string> datLoad = {TOLVANE_DATLOAD_PATH, std::to_string(dat.lastSize),
                                              std::to_string(dat.lastCrc), dat.dat.string()};
    add("datLoad", datName + "loaded and indexed (size, CRC-32, SHA-1)", {Command{datLoad, {}}}, "none");
    // CaseFiles cannot be made without a folder, so it waits in an optional. That secondStats has
    // a value is also the sign, later on, that the second case was timed.
    std::optional<CaseFiles> secondFiles;
    std::optional<CaseStats> secondStats;
    if (options.withSecond) {
        // A sibling folder, because the files of both cases have the same names and would
        // overwrite each other in one.
        const fs::path secondFolder = folder.string() + "-second";
        std::cout << "Preparing the second case in " << secondFolder << " ..." << std::endl;
        secondStats = makeCase(secondFolder, options.second);
        secondFiles.emplace(secondFolder);
        const std::string secondImage = secondFiles->image.string();
        const Command secondCat{{"cat", secondImage}, {}};
        const auto secondReversal = [&](const fs::path& patch, const char* reverse) {
            return Command{{cli, "reverse", patch.string(), secondImage, (out / reverse).string()}, {}};
        };
        const std::string name = "second case (" + mib(static_cast<double>(options.second.imageSize)) + ", " +
                                 grouped(options.second.records) + " records): ";
        // The floor reuses copy.ppf, while the reversals of this case write names that start with
        // "second-", so the first case's outputs survive for the checks.
        add("floorSync2", name + "floor with the flush, ordered", {cp(secondFiles->ordered), syncCopy, secondCat},
            "copy.ppf");
        add("floorSyncRandom2", name + "floor with the flush, random order",
            {cp(secondFiles->shuffled), syncCopy, secondCat}, "copy.ppf");
        add("ordered2", name + "tolvane-cli reverse, ordered",
            {secondReversal(secondFiles->ordered, "second-ordered-rev.ppf")}, "second-ordered-rev.ppf");
        add("random2", name + "tolvane-cli reverse, random order",
            {secondReversal(secondFiles->shuffled, "second-random-rev.ppf")}, "second-random-rev.ppf");
    }
    // The cartridge case: IPS and BPS patches of the same scattered changes to a ROM.
    const CartridgeFiles cart = makeCartridgeCase(folder / "cartridge", options.smoke);
    const std::string cartName =
        "cartridge (" + mib(static_cast<double>(cart.romSize)) + ", " + grouped(cart.records) + " changes): ";
    const auto cartReverse = [&](const fs::path& patch, const fs::path& rom, const fs::path& undo) {
        return Command{{cli, "reverse", patch.string(), rom.string(), undo.string()}, {}};
    };
    // The BPS patch is copied for this floor, and the IPS rows are measured against it too.
    add("cartFloor", cartName + "floor: cp of the BPS patch + sync of the copy + cat of the ROM",
        {cp(cart.bps), syncCopy, Command{{"cat", cart.rom.string()}, {}}}, "copy.ppf");
    add("cartIps", cartName + "tolvane-cli reverse, IPS", {cartReverse(cart.ips, cart.rom, out / "cart-rev.ips")},
        "cart-rev.ips");
    add("cartBps", cartName + "tolvane-cli reverse, BPS", {cartReverse(cart.bps, cart.rom, out / "cart-rev.bps")},
        "cart-rev.bps");
    // apply takes the image first and the patch second, the other way round from reverse.
    add("cartBpsApply", cartName + "tolvane-cli apply -o, BPS",
        {Command{{cli, "apply", cart.rom.string(), cart.bps.string(), "-o", (out / "cart-patched.bin").string()}, {}}},
        "cart-patched.bin");
    // The large image for UPS and BPS: the CRC-32s of a disc-sized image against a read of it.
    const LargeDeltaFiles delta = makeLargeDeltaCase(folder / "large-delta", options.deltaImageSize);
    const std::string deltaName = "large image for UPS and BPS (" + mib(static_cast<double>(delta.size)) + ", " +
                                  grouped(delta.changes) + " changes): ";
    // A plain read of the image is the whole floor here; no patch is copied and nothing is
    // flushed.
    add("catDelta", deltaName + "cat of it", {Command{{"cat", delta.image.string()}, {}}}, "none");
    add("bpsReverse", deltaName + "tolvane-cli reverse, BPS",
        {Command{{cli, "reverse", delta.bps.string(), delta.image.string(), (out / "delta-rev.bps").string()}, {}}},
        "delta-rev.bps");
    add("upsReverse", deltaName + "tolvane-cli reverse, UPS",
        {Command{{cli, "reverse", delta.ups.string(), delta.image.string(), (out / "delta-rev.ups").string()}, {}}},
        "delta-rev.ups");
    add("small", "tolvane-cli reverse, first " + small, {reversal(cli, files.small, out / "small-rev.ppf")},
        "small-rev.ppf");
    // Runs on the small patch and not the big one. Its time is multiplied up later by the ratio of
    // the record counts.
    add("perbyte", "per-byte method, first " + small,
        {reversal(TOLVANE_PERBYTE_PATH, files.small, out / "small-perbyte.ppf")}, "small-perbyte.ppf");
    // Encodes from the patched image back to the original, so the result is an undo file. This is
    // the route for which makeCase writes patched.bin.
    if (options.xdelta) {
        add("xdelta", "xdelta3 -e -s patched.bin original.bin undo.vcdiff",
            {Command{{"xdelta3", "-e", "-s", files.patched.string(), image, (out / "undo.vcdiff").string()}, {}}},
            "undo.vcdiff", options.xdeltaRuns);
    }
    // Empty when the CHD rows are left out; the checks, ratios and heap rows below test it before
    // they use those methods.
    std::optional<fs::path> chd;
    if (options.chd) {
        chd = packedChd(folder, files.image, "image", "MODE2/2352", "the image");
        const std::string c = chd->string();
        // x.cue and x.bin are not among the methods' outputs and so stay in place from one run to
        // the next; -f lets chdman overwrite them.
        const Command extract{
            {"chdman", "extractcd", "-f", "-i", c, "-o", (out / "x.cue").string(), "-ob", (out / "x.bin").string()},
            {}};
        // Written once, before any timing. It names y.bin, which does not exist until the apply
        // step of chdExtractApplyCreate has run. The stream is a temporary and closes at the end
        // of this statement, so the sheet is on hand for chdman.
        std::ofstream(out / "y.cue") << "FILE \"y.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
        add("chdReverse", "CHD: tolvane-cli reverse, ordered, on image.chd",
            {Command{{cli, "reverse", files.ordered.string(), c, (out / "chd-rev.ppf").string()}, {}}}, "chd-rev.ppf");
        // The steps run in order and their times add up: the second needs the BIN that the first
        // unpacks. The result must equal that of chdReverse, which reads the CHD itself.
        add("chdExtractReverse", "CHD: chdman extractcd + tolvane-cli reverse on the BIN, ordered",
            {extract, Command{{cli, "reverse", files.ordered.string(), (out / "x.bin").string(),
                               (out / "chd-bin-rev.ppf").string()},
                              {}}},
            "chd-bin-rev.ppf", options.chdRuns);
        add("chdSmall", "CHD: tolvane-cli reverse, first " + small + ", on image.chd",
            {Command{{cli, "reverse", files.small.string(), c, (out / "chd-small-rev.ppf").string()}, {}}},
            "chd-small-rev.ppf");
        add("chdApply", "CHD: tolvane-cli apply image.chd ordered.ppf -o out.chd",
            {Command{{cli, "apply", c, files.ordered.string(), "-o", (out / "applied.chd").string()}, {}}},
            "applied.chd");
        // The long way round to the same goal as chdApply: unpack, patch the BIN, pack again.
        // y.cue, written above, describes the patched BIN to createcd.
        add("chdExtractApplyCreate", "CHD: chdman extractcd + tolvane-cli apply -o y.bin + chdman createcd",
            {extract,
             Command{{cli, "apply", (out / "x.bin").string(), files.ordered.string(), "-o", (out / "y.bin").string()},
                     {}},
             Command{{"chdman", "createcd", "-f", "-i", (out / "y.cue").string(), "-o", (out / "y.chd").string()}, {}}},
            "y.chd", options.chdRuns);
    }
#ifdef TOLVANE_WINDOW_BENCH_PATH
    Command window = reversal(TOLVANE_WINDOW_BENCH_PATH, files.ordered, out / "window-rev.ppf");
    // The offscreen platform lets the Qt program run on a machine without a display.
    window.environment.push_back("QT_QPA_PLATFORM=offscreen");
    add("window", "window Reverse command (Qt offscreen), ordered patch, the whole program", {window},
        "window-rev.ppf");
    // What a person waits for after the click, in a window already up: the program's own measure of its Reverse.
    Command windowClick = reversal(TOLVANE_WINDOW_BENCH_PATH, files.ordered, out / "window-click-rev.ppf");
    windowClick.environment.push_back("QT_QPA_PLATFORM=offscreen");
    // The path must be the one set as the method's report two lines down: the program writes there
    // and runTimed reads it.
    windowClick.environment.push_back("TOLVANE_BENCH_REPORT=" + (out / "window-click.times").string());
    add("windowClick", "  the same, from the click to its message", {windowClick}, "window-click-rev.ppf");
    // Set afterwards because add has no parameter for it. From now on the row shows the program's
    // own figures and not those of the whole process.
    m.at("windowClick").report = out / "window-click.times";
    // Mostly the start of a Qt program: what the window costs whatever the patch.
    Command windowSmall = reversal(TOLVANE_WINDOW_BENCH_PATH, files.small, out / "window-small-rev.ppf");
    windowSmall.environment.push_back("QT_QPA_PLATFORM=offscreen");
    add("windowSmall", "  the same, first " + small, {windowSmall}, "window-small-rev.ppf");
#endif

    // From an empty page cache, as for an image just downloaded or not read in a long while: timed in rounds of
    // their own after the others, which need the cache full.
    const bool canDropCache = ::geteuid() == 0 && dropPageCache();
    // Stays empty when the cache cannot be emptied, and the cold rounds are then skipped.
    std::vector<std::string> coldOrder;
    if (canDropCache) {
        const auto addCold = [&](const std::string& key, std::string label, std::vector<Command> steps,
                                 const char* output) {
            // The prefix sets these rows apart in the table. They have no untimed first round,
            // since there is nothing to warm up.
            m.emplace(key, Method{.label = "cold: " + std::move(label),
                                  .steps = std::move(steps),
                                  .outputs = {out / output},
                                  .runs = options.runs,
                                  .cold = true});
            coldOrder.push_back(key);
        };
        addCold("coldFloor", "floor with the flush, ordered patch", {cp(files.ordered), syncCopy, cat}, "copy.ppf");
        addCold("coldFloorRandom", "floor with the flush, random-order patch", {cp(files.shuffled), syncCopy, cat},
                "copy.ppf");
        addCold("coldOrdered", "tolvane-cli reverse, ordered patch",
                {reversal(cli, files.ordered, out / "cold-ordered-rev.ppf")}, "cold-ordered-rev.ppf");
        addCold("coldRandom", "tolvane-cli reverse, random-order patch",
                {reversal(cli, files.shuffled, out / "cold-random-rev.ppf")}, "cold-random-rev.ppf");
    }
    // Drops the hot rows from the timing while their methods stay in the map unused. The cold rows
    // have their own list and are not touched.
    if (!options.hot) {
        order.clear();
    }

    // The longest run count decides the number of rounds, so a method with more runs than the
    // general setting still gets them.
    int rounds = 0;
    for (const auto& key : order) {
        rounds = std::max(rounds, m.at(key).runs);
    }
    if (!order.empty()) {
        std::cout << "Timing " << order.size() << " methods: 1 untimed round, then " << rounds
                  << " rounds, each method once per round ..." << std::endl;
    }
    // Round 0 is the untimed one, hence rounds + 1 passes. Taking turns spreads a slow spell of
    // the machine over the methods instead of charging it to one.
    for (int round = 0; round <= rounds && !order.empty(); ++round) {
        for (const auto& key : order) {
            // A method drops out once it has its runs. With 5 rounds, xdelta3 at 3 runs takes part
            // in round 0, untimed, and in rounds 1 to 3.
            if (round <= m.at(key).runs) {
                runTimed(m.at(key), round > 0);
            }
        }
    }
    if (!coldOrder.empty()) {
        std::cout << "Timing " << coldOrder.size() << " methods from an empty page cache, " << options.runs
                  << " rounds ..." << std::endl;
        // Each round starts one method later, so that no method always runs after the same one: what a run
        // leaves behind (memory to reclaim, the disk still busy) then weighs on every method alike.
        for (int round = 0; round < options.runs; ++round) {
            for (std::size_t i = 0; i < coldOrder.size(); ++i) {
                // With four methods, round 1 runs them as 1, 2, 3, 0 and round 2 as 2, 3, 0, 1.
                runTimed(m.at(coldOrder[(i + static_cast<std::size_t>(round)) % coldOrder.size()]), true);
            }
        }
        for (const char* other : {"cold-ordered-rev.ppf", "cold-random-rev.ppf"}) {
            // Adding 5 to the pointer skips "cold-", so cold-ordered-rev.ppf is compared with
            // ordered-rev.ppf. That file exists only if the hot rows ran.
            if (options.hot && readAll(out / other) != readAll(out / (other + 5))) {
                fail(std::string(other) + " differs from " + (other + 5));
            }
        }
    }

    if (options.hot) {
        // The timed runs must have done the real work.
        {
            // Holds the output of the last timed run, since runTimed removes the file before each
            // one.
            const Bytes reverse = readAll(out / "ordered-rev.ppf");
            for (const char* other :
                 {"nosync-rev.ppf", "command-rev.ppf", "walk-rev.ppf", "window-rev.ppf", "window-click-rev.ppf"}) {
                // The existence test is there for the two window files, which a build without the
                // window does not produce.
                if (fs::exists(out / other) && readAll(out / other) != reverse) {
                    fail(std::string(other) + " differs from ordered-rev.ppf");
                }
            }
            // Compared among themselves and not with the ordered result, because these came from a
            // patch with its records in another order.
            const Bytes random = readAll(out / "random-rev.ppf");
            if (readAll(out / "command-random-rev.ppf") != random || readAll(out / "walk-random-rev.ppf") != random) {
                fail("the random-order reverse patches differ");
            }
            // Read into memory and changed there; patched.bin on disk stays as it is. When the
            // file is missing this is empty and the round trip is skipped.
            Bytes patched = readAll(files.patched.string());
            if (!patched.empty()) {
                // A full round trip: image.bin patched by the ordered records, then by the undo
                // patch, must be image.bin again.
                applyTo(patched, reverse);
                if (patched != readAll(files.image)) {
                    fail("the ordered reverse patch applied to patched.bin does not give back image.bin");
                }
            }
            // rfind with position 0 tests how the text starts, without searching further. The
            // counts must be those of the generated DAT, and a lookup that reports " 0 found" is
            // refused even if they are right.
            if (const std::string loaded = outputOf(datLoad);
                loaded.rfind(std::to_string(dat.games) + " games, " + std::to_string(dat.files) + " files, ", 0) != 0 ||
                loaded.find(" 0 found") != std::string::npos) {
                fail("the large DAT did not load as written: " + loaded);
            }
            // Both were made from the same patch, one reading the CHD directly and one the
            // unpacked BIN, so any difference means the two read different image bytes.
            if (chd && readAll(out / "chd-rev.ppf") != readAll(out / "chd-bin-rev.ppf")) {
                fail("reverse on image.chd differs from reverse on the BIN chdman unpacks from it");
            }
            if (chd) {
                const Finished verified = run(Command{{"chdman", "verify", "-i", (out / "applied.chd").string()}, {}});
                if (verified.exitCode != 0) {
                    fail("chdman verify fails on the CHD that apply wrote:\n" + verified.errors);
                }
            }
            // The reference leaves the header's image size and check block as they were; the tool updates them.
            const Bytes ours = readAll(out / "small-rev.ppf");
            const Bytes reference = readAll(out / "small-perbyte.ppf");
            // Bytes 0 to 55 are the signature, one byte and the description; 1084 onwards are the
            // records and the trailer. The gap, 56 to 1083, is the image size and check block.
            if (!sameRange(ours, reference, 0, 56) || !sameRange(ours, reference, 1084, ours.size())) {
                fail("the per-byte method and tolvane-cli disagree on small.ppf");
            }
        }

        const auto med = [&](const std::string& key) { return median(m.at(key).times); };
        const auto cpu = [&](const std::string& key) { return median(m.at(key).cpu); };
        // 1,000,000 over 10,000 records gives 100 with the defaults. The cast matters, as
        // whole-number division would lose the fraction for other counts.
        const double scale = static_cast<double>(p.records) / static_cast<double>(p.smallRecords);

        // May be lower than the number of cores online, so both are printed; a time is hard to
        // compare without knowing it.
        const int usable = usableCores();
        std::printf(
            "\nCase: image %s, %s records (%s data bytes, %s of 255 bytes), patch %s; %ld cores, %d of them "
            "allowed to this run\n",
            mib(static_cast<double>(p.imageSize)).c_str(), grouped(stats.records).c_str(),
            grouped(stats.dataBytes).c_str(), grouped(stats.fullRecords).c_str(),
            mib(static_cast<double>(fs::file_size(files.ordered))).c_str(), ::sysconf(_SC_NPROCESSORS_ONLN), usable);
        if (secondStats) {
            std::printf("Second case: image %s, %s records, patch %s\n",
                        mib(static_cast<double>(options.second.imageSize)).c_str(),
                        grouped(secondStats->records).c_str(),
                        mib(static_cast<double>(fs::file_size(secondFiles->ordered))).c_str());
        }
        std::printf(
            "Hot page cache, wall time of each run, medians of the timed runs; CPU is user + system time of\n"
            "the whole run (every step, the children it waited for included), median\n\n");
        printTimesHeader(true);
        for (const auto& key : order) {
            printTimesRow(m.at(key).label, m.at(key).times, &m.at(key).cpu);
        }
        char scaledLabel[96];
        std::snprintf(scaledLabel, sizeof scaledLabel, "per-byte method, scaled to %s records (x%.1f)",
                      grouped(p.records).c_str(), scale);
        // The column for the number of runs is left blank because this row is calculated, on the
        // assumption that time grows in step with the record count.
        std::printf("%-84s %4s %7.3fs\n", scaledLabel, "", med("perbyte") * scale);

        std::printf("\nRatios of medians\n");
        const auto& ratio = printRatio;
        const auto& info = printInfo;
        const double ordered = med("ordered");
        // Prints the quotient beside its limit and whether it was met. %g drops needless zeros, so
        // 1.25 shows as "<= 1.25x" and 2.0 as "<= 2x".
        const auto atMost = [&](const char* what, double a, double b, double target) {
            char text[32];
            std::snprintf(text, sizeof text, "<= %gx", target);
            ratio(what, a / b, text, a / b <= target);
        };
        // Each reversal is held against the floor that copies the same patch, as the copy of the
        // ordered and the shuffled file may cost differently.
        atMost("tolvane-cli reverse ordered / floor with the flush", ordered, med("floorSync"), 1.25);
        atMost("tolvane-cli reverse random order / floor with the flush", med("random"), med("floorSyncRandom"), 1.6);
        if (secondStats) {
            atMost("second case: reverse ordered / its floor with the flush", med("ordered2"), med("floorSync2"), 1.25);
            atMost("second case: reverse random order / its floor with the flush", med("random2"),
                   med("floorSyncRandom2"), 1.6);
        }
        atMost("CPU: tolvane-cli reverse ordered / floor with the flush", cpu("ordered"), cpu("floorSync"), 2.0);
        // Printed for information, without a target, like the other rows that go through `info`.
        info("  CPU: tolvane-cli reverse random order / floor with the flush", cpu("random") / cpu("floorSyncRandom"));
        info("  tolvane-cli reverse ordered / floor without the flush", ordered / med("floor"));
        info("  tolvane-cli reverse random order / floor without the flush", med("random") / med("floorRandom"));
        info("  PPF 3.0, ordered / floor", med("ppf30") / med("floor"));
        info("  PPF 3.0 / PPF 2.0, ordered", med("ppf30") / ordered);
        // The image check reads the image in the reversal's own walk; run apart, the two would take this long.
        info("  check alone + Reverse command alone, one after the other / tolvane-cli reverse, ordered",
             (med("check") + med("command")) / ordered);
        info("  the same, random order", (med("checkRandom") + med("commandRandom")) / med("random"));
        info("  ordered without the flush to disk / floor", med("nosync") / med("floor"));
        info("  Reverse command without the image check, ordered / floor", med("command") / med("floor"));
        info("  Reverse command without the image check, random / floor", med("commandRandom") / med("floorRandom"));
        info("  the same without the flush either, ordered / floor", med("walk") / med("floor"));
        info("  the same without the flush either, random / floor", med("walkRandom") / med("floorRandom"));
        info("  cp + sync / floor", med("cpSync") / med("floor"));
        // If the small patch takes 3 s by this method, a scale of 100 makes it 300 s; against 2 s
        // for the ordered reversal that is 150x. Here higher is better, so the row does not use
        // atMost.
        const double perByte = med("perbyte") * scale / ordered;
        ratio("per-byte method (scaled per record) / tolvane-cli ordered", perByte, ">= 50x", perByte >= 50);
        // Needs no scaling, since both sides ran on small.ppf. Fixed costs such as starting the
        // program weigh more in it.
        info("  per-byte method / tolvane-cli on the same small patch", med("perbyte") / med("small"));
        // Asks the map first because `med` would throw on a key that was never added.
        if (m.count("xdelta") != 0) {
            ratio("xdelta3 / tolvane-cli ordered", med("xdelta") / ordered, ">= 10x", med("xdelta") / ordered >= 10);
        }
        if (m.count("window") != 0) {
            // Finding "window" is enough to use "windowClick" as well: both are added in the same
            // conditional block. The figure for the click is the program's own report, against the
            // whole run of tolvane-cli.
            atMost("window's Reverse, click to message / tolvane-cli reverse, ordered", med("windowClick"), ordered,
                   1.05);
            info("  CPU: the same", cpu("windowClick") / cpu("ordered"));
            info("  the whole window program, Qt's start included / tolvane-cli reverse", med("window") / ordered);
            info("  window's Reverse, click to message / Reverse command without the image check",
                 med("windowClick") / med("command"));
        } else {
            std::printf("  window: not measured (built without the window)\n");
        }
        if (chd) {
            // A limit of 0.2 asks the direct route to take at most a fifth of the time of
            // unpacking first.
            atMost("CHD: reverse on the CHD / extractcd + reverse on the BIN", med("chdReverse"),
                   med("chdExtractReverse"), 0.2);
            atMost("CHD: apply -o OUT.chd / extractcd + apply + createcd", med("chdApply"),
                   med("chdExtractApplyCreate"), 0.2);
            const double smallChd = med("chdSmall");
            // Judged in seconds and not as a ratio, so the row is printed here by hand with the
            // same column widths.
            std::printf("  %-64s %8.3fs   target %-8s %s\n", "CHD: reverse of the small patch on the CHD, seconds",
                        smallChd, "< 1s", smallChd < 1.0 ? "met" : "MISSED");
            info("  CHD: reverse on the CHD / reverse on the BIN, ordered", med("chdReverse") / ordered);
        } else {
            std::printf("  CHD: not measured (--no-chd)\n");
        }
        {
            const double datSeconds = med("datLoad");
            const std::string what =
                "DAT of " + mib(static_cast<double>(fs::file_size(dat.dat))) + ": load and index, seconds";
            // Another absolute limit. The ratio to a plain read of the same file follows as
            // information.
            std::printf("  %-64s %8.3fs   target %-8s %s\n", what.c_str(), datSeconds, "<= 2s",
                        datSeconds <= 2.0 ? "met" : "MISSED");
            std::printf("  %-64s %8.3fs\n", "  CPU: the same, seconds", cpu("datLoad"));
            info("  DAT load and index / cat of the DAT", datSeconds / med("catDat"));
        }
        atMost("large image: tolvane-cli reverse, BPS / cat of the image", med("bpsReverse"), med("catDelta"), 1.5);
        atMost("large image: tolvane-cli reverse, UPS / cat of the image", med("upsReverse"), med("catDelta"), 1.5);
        info("  CPU: BPS reverse / cat of the image", cpu("bpsReverse") / cpu("catDelta"));
        info("  CPU: UPS reverse / cat of the image", cpu("upsReverse") / cpu("catDelta"));
        info("cartridge: tolvane-cli reverse, IPS / its floor", med("cartIps") / med("cartFloor"));
        info("cartridge: tolvane-cli reverse, BPS / its floor", med("cartBps") / med("cartFloor"));
        info("cartridge: tolvane-cli apply -o, BPS / its floor", med("cartBpsApply") / med("cartFloor"));
    }

    if (canDropCache) {
        std::printf("\nCold page cache: the page cache emptied before every run (%d runs each), medians\n\n",
                    options.runs);
        printTimesHeader(true);
        for (const auto& key : coldOrder) {
            printTimesRow(m.at(key).label, m.at(key).times, &m.at(key).cpu);
        }
        const auto coldRatio = [&](const char* what, const std::string& a, const std::string& b, double target) {
            // Reads the map directly because `med` exists only inside the block for the hot rows,
            // which may not have run.
            const double value = median(m.at(a).times) / median(m.at(b).times);
            char text[32];
            std::snprintf(text, sizeof text, "<= %gx", target);
            printRatio(what, value, text, value <= target);
        };
        // These limits are tighter than the hot ones, 1.1 against 1.25 and 1.3 against 1.6: with
        // an empty cache the disk takes part of the time on both sides.
        coldRatio("cold: tolvane-cli reverse ordered / cold floor with the flush", "coldOrdered", "coldFloor", 1.1);
        coldRatio("cold: tolvane-cli reverse random order / cold floor with the flush", "coldRandom", "coldFloorRandom",
                  1.3);
    } else {
        std::printf(
            "\nCold page cache: not measured; emptying the page cache needs root (run the benchmark as root "
            "for these rows)\n");
    }
    // Without the hot rows there are no undo files of the cartridge and large images to verify,
    // and the heap figures and the separate cases are left out too.
    if (!options.hot) {
        fs::remove_all(out);
        return 0;
    }

    // The timed undo patches must undo: verify applies both in turn.
    for (const auto& [patch, undo, rom] :
         {std::tuple{cart.ips, out / "cart-rev.ips", cart.rom}, std::tuple{cart.bps, out / "cart-rev.bps", cart.rom},
          std::tuple{delta.bps, out / "delta-rev.bps", delta.image},
          std::tuple{delta.ups, out / "delta-rev.ups", delta.image}}) {
        // verify gets the patch, its undo and the unpatched image. This covers the formats that
        // the byte comparisons above did not.
        const Finished verified = run(Command{{cli, "verify", patch.string(), undo.string(), rom.string()}, {}});
        if (verified.exitCode != 0) {
            fail("the undo patch " + undo.string() + " does not undo: " + verified.errors);
        }
    }

    std::printf("\nPeak heap (every malloc counted by an LD_PRELOAD shim)\n");
    // Runs the command once under the shim, prints the row and hands the peak back for the
    // verdicts. The report file is shared by these runs, so they must go one at a time.
    const auto heapRow = [&](const std::string& what, Command command, int okExit = 0) {
        const auto peak = peakHeap(TOLVANE_HEAP_SHIM_PATH, std::move(command), out / "heap.txt", okExit);
        // No value means that the shim left no report, which must not pass for a peak of zero.
        if (!peak) {
            fail("the heap shim wrote no report for " + what);
        }
        std::printf("  %-64s %12s\n", what.c_str(), mib(static_cast<double>(*peak)).c_str());
        return *peak;
    };
    const auto withDebug = [](Command command) {
        command.arguments.push_back("--debug");
        return command;
    };
    const std::string big = grouped(p.records) + " records";
    // The heap runs write to the same file in turn; only their memory is of interest, not what
    // they wrote.
    const fs::path heapOut = out / "heap-rev.ppf";
    // The order of the rows matters to the verdict: index 0 is the small case, 1 to 3 the big
    // ones, 4 the small case with --debug and 5 the big one with it.
    std::vector<std::int64_t> cliPeaks;
    cliPeaks.push_back(heapRow("tolvane-cli reverse, " + small + ", ordered", reversal(cli, files.small, heapOut)));
    cliPeaks.push_back(heapRow("tolvane-cli reverse, " + big + ", ordered", reversal(cli, files.ordered, heapOut)));
    cliPeaks.push_back(
        heapRow("tolvane-cli reverse, " + big + ", random order", reversal(cli, files.shuffled, heapOut)));
    cliPeaks.push_back(heapRow("tolvane-cli reverse, " + big + ", PPF 3.0", reversal(cli, files.ppf30, heapOut)));
    cliPeaks.push_back(
        heapRow("tolvane-cli reverse --debug, " + small + ", ordered", withDebug(reversal(cli, files.small, heapOut))));
    cliPeaks.push_back(
        heapRow("tolvane-cli reverse --debug, " + big + ", ordered", withDebug(reversal(cli, files.ordered, heapOut))));
    const auto addUndo = [&](const fs::path& patch) {
        return Command{{cli, "add-undo", patch.string(), image, heapOut.string()}, {}};
    };
    // Has its own list because the growth is judged within one command. Index 0 is again the small
    // case.
    std::vector<std::int64_t> addUndoPeaks;
    addUndoPeaks.push_back(heapRow("tolvane-cli add-undo, " + small + ", ordered", addUndo(files.small)));
    addUndoPeaks.push_back(heapRow("tolvane-cli add-undo, " + big + ", ordered", addUndo(files.ordered)));
    addUndoPeaks.push_back(heapRow("tolvane-cli add-undo, " + big + ", random order", addUndo(files.shuffled)));
    // Same layout as above: the small case first, then the big one in both orders.
    std::vector<std::int64_t> commandPeaks;
    commandPeaks.push_back(heapRow("  Reverse command without the image check, " + small + ", ordered",
                                   reversal(TOLVANE_COMMAND_PATH, files.small, heapOut)));
    commandPeaks.push_back(heapRow("  Reverse command without the image check, " + big + ", ordered",
                                   reversal(TOLVANE_COMMAND_PATH, files.ordered, heapOut)));
    commandPeaks.push_back(heapRow("  Reverse command without the image check, " + big + ", random order",
                                   reversal(TOLVANE_COMMAND_PATH, files.shuffled, heapOut)));
    // Buffers sized by the block, not the patch, differ a little with the records' order and lengths; growth with
    // the patch would show as many MiB between the small and the big case.
    const std::int64_t slack = std::int64_t{1} << 20;
    // Rows from `debugFrom` on are the --debug runs, compared among themselves; each group starts with the small
    // case.
    const auto verdict = [&](const char* what, const std::vector<std::int64_t>& peaks, std::size_t debugFrom) {
        // `flat` means that no big run needs more than 1 MiB above the small run of its group.
        // With 10,000 and 1,000,000 records that allows about one byte for each further record, so
        // a list of the records would show.
        bool flat = true;
        for (std::size_t i = 1; i < peaks.size(); ++i) {
            // With debugFrom at 4, row 5 is measured against row 4 and rows 1 to 3 against row 0.
            // When debugFrom is the size of the list there is one group, and the second choice is
            // not taken.
            const std::int64_t base = i < debugFrom ? peaks[0] : peaks[debugFrom];
            // The first row of the debug group is its own yardstick and is let through here; the
            // 16 MiB limit below still applies to it.
            flat = flat && (i == debugFrom || peaks[i] <= base + slack);
        }
        // The largest peak over both groups, so the --debug runs must stay under the limit as
        // well.
        const std::int64_t high = *std::max_element(peaks.begin(), peaks.end());
        const bool met = flat && high < (std::int64_t{16} << 20);
        std::printf("  %-64s %12s   target %-8s %s\n", what, mib(static_cast<double>(high)).c_str(), "flat,<16M",
                    met ? "met" : (flat ? "MISSED (too high)" : "MISSED (grows)"));
    };
    // The 4 is the index of the first --debug row; adding a row before it means raising this
    // number.
    verdict("tolvane-cli reverse: largest, and the same at both sizes?", cliPeaks, 4);
    if (chd) {
        std::vector<std::int64_t> chdPeaks;
        chdPeaks.push_back(
            heapRow("CHD: tolvane-cli reverse, " + small + ", ordered",
                    Command{{cli, "reverse", files.small.string(), chd->string(), heapOut.string()}, {}}));
        chdPeaks.push_back(
            heapRow("CHD: tolvane-cli reverse, " + big + ", ordered",
                    Command{{cli, "reverse", files.ordered.string(), chd->string(), heapOut.string()}, {}}));
        // The decoded hunks' cache fills with the hunks a patch touches, up to its bound of 4 MiB; beyond that the
        // peak must not grow with the patch.
        const std::int64_t cache = std::int64_t{4} << 20;
        // Allows 4 MiB for the cache and 1 MiB of slack: a small run at 6 MiB lets the big one
        // reach 11.
        const bool flat = chdPeaks[1] <= chdPeaks[0] + cache + slack;
        const bool low = chdPeaks[1] < (std::int64_t{16} << 20);
        std::printf("  %-64s %12s   target %-8s %s\n", "CHD: tolvane-cli reverse: largest, and bounded by the cache?",
                    mib(static_cast<double>(chdPeaks[1])).c_str(), "<+4M,<16M",
                    flat && low ? "met" : (flat ? "MISSED (too high)" : "MISSED (grows)"));
    }
    verdict("tolvane-cli add-undo: largest, and the same at both sizes?", addUndoPeaks, addUndoPeaks.size());
    verdict("  the Reverse command alone: largest, and the same at both sizes?", commandPeaks, 3);
    // The byte-level formats: flat in the ROM's size, and under 64 MiB.
    for (const auto& [format, patch, largerPatch] :
         {std::tuple{"IPS", cart.ips, cart.largerIps}, std::tuple{"BPS", cart.bps, cart.largerBps}}) {
        // Two sizes of ROM are compared here instead of two record counts. Both runs write to the
        // same output name, which is not read afterwards.
        const std::int64_t smaller = heapRow(
            std::string("tolvane-cli reverse, ") + format + ", " + mib(static_cast<double>(cart.romSize)) + " ROM",
            cartReverse(patch, cart.rom, out / "cart-heap"));
        const std::int64_t larger = heapRow(std::string("tolvane-cli reverse, ") + format + ", " +
                                                mib(static_cast<double>(cart.largerRomSize)) + " ROM",
                                            cartReverse(largerPatch, cart.largerRom, out / "cart-heap"));
        const bool flat = larger <= smaller + slack;
        // Strictly below the limit, and for the larger of the two, as the smaller ROM may have the
        // higher peak within the slack.
        const bool met = flat && std::max(smaller, larger) < (std::int64_t{64} << 20);
        std::printf("  %-64s %12s   target %-8s %s\n",
                    (std::string("tolvane-cli reverse, ") + format + ": largest").c_str(),
                    mib(static_cast<double>(std::max(smaller, larger))).c_str(), "flat,<64M", met ? "met" : "MISSED");
    }
    // The case is kept for the next run; the outputs are not.
    fs::remove_all(out);
    // These parts come after the outputs are gone; main gives them folders of their own beside the
    // main one.
    if (options.cd) {
        cdBenchmark(options.cdCase);
    }
    if (options.cue) {
        cueBenchmark(options.cueCase);
    }
    if (options.identify) {
        identifyBenchmark(options.identifyCase);
    }
    if (options.vcdiff) {
        vcdiffBenchmark(options.vcdiffCase);
    }
    if (options.smoke) {
        std::printf("\nSmoke run: the case is tiny, so the figures above say nothing about speed.\n");
    }
    return 0;
}

// The exit code of one part of the benchmark; what it throws is said on stderr, with exit 1.
int reported(const std::function<int()>& part) {
    // Turns an exception into a message and an exit code, so a failed check ends the program in an
    // orderly way and not by terminate. Only what derives from std::exception is caught.
    try {
        return part();
    } catch (const std::exception& e) {
        std::cerr << "tolvane_bench: " << e.what() << '\n';
        return 1;
    }
}

// One case timed alone: 0 once it has printed its rows.
int alone(const std::function<void()>& part) {
    // Wraps a part that returns nothing, so it can share the error handling of `reported`.
    return reported([&] {
        part();
        return 0;
    });
}

}  // namespace
}  // namespace tolvane::bench

// Reads the options, shrinks them for a smoke run, fills in the separate cases and then starts one
// case alone or the whole benchmark. The order matters: run counts and sizes are copied into the
// nested options, so they must be final by then.
int main(int argc, char** argv) {
    CLI::App app("Times tolvane-cli against its floor and the alternatives, and measures its peak heap",
                 "tolvane_bench");
    tolvane::bench::Options o;
    // The command line speaks MiB and the options hold bytes, so sizes go through locals and are
    // shifted back after parsing. The default of 2^29 bytes shows as 512.
    std::int64_t imageMib = o.parameters.imageSize >> 20;
    bool noXdelta = false;
    // Set before the option is declared, because capture_default_str takes the value shown in the
    // help text at that moment.
    o.second.records = 400'000;
    std::int64_t secondMib = 256;
    bool noSecond = false;
    app.add_option("--dir", o.folder, "folder for the case's files and the outputs")->capture_default_str();
    app.add_option("--runs", o.runs, "timed runs of each method")->capture_default_str()->check(CLI::Range(1, 100));
    app.add_option("--records", o.parameters.records, "records in the big patches")->capture_default_str();
    app.add_option("--small", o.parameters.smallRecords, "records in the small patch")->capture_default_str();
    // 2048 MiB is exactly the 2 GiB that makeCase accepts at most. The record counts have no such
    // range here; makeCase checks them itself.
    app.add_option("--image-mib", imageMib, "image size in MiB")->capture_default_str()->check(CLI::Range(1, 2048));
    app.add_option("--seed", o.parameters.seed, "seed of the case")->capture_default_str();
    app.add_option("--xdelta-runs", o.xdeltaRuns, "timed runs of xdelta3, which takes minutes on the big case")
        ->capture_default_str()
        ->check(CLI::Range(1, 100));
    app.add_flag("--no-xdelta", noXdelta, "leave out the xdelta3 route");
    app.add_option("--second-records", o.second.records, "records in the second case's patches")->capture_default_str();
    app.add_option("--second-image-mib", secondMib, "the second case's image size in MiB")
        ->capture_default_str()
        ->check(CLI::Range(1, 2048));
    app.add_flag("--no-second", noSecond, "leave out the second case");
    app.add_option("--cd-sectors", o.cdCase.sectors, "sectors of the raw CD image whose EDC/ECC are checked")
        ->capture_default_str()
        ->check(CLI::Range(1, 1'000'000));
    std::int64_t deltaMib = 640;
    app.add_option("--delta-image-mib", deltaMib, "the large image of the UPS and BPS rows, in MiB")
        ->capture_default_str()
        ->check(CLI::Range(1, 4096));
    std::int64_t datMib = 80;
    app.add_option("--dat-mib", datMib, "the DAT whose load is timed, in MiB")
        ->capture_default_str()
        ->check(CLI::Range(1, 512));
    bool noChd = false;
    app.add_flag("--no-chd", noChd, "leave out the CHD rows (they need chdman, from mame-tools)");
    app.add_option("--chd-runs", o.chdRuns, "timed runs of the routes through chdman, which take a minute each")
        ->capture_default_str()
        ->check(CLI::Range(1, 100));
    app.add_flag("--smoke", o.smoke, "a tiny case and one run, to show that the benchmark works");
    bool coldOnly = false;
    app.add_flag("--cold-only", coldOnly, "only the rows from an empty page cache (as root)");
    bool noVcdiff = false;
    app.add_flag("--no-vcdiff", noVcdiff, "leave out the VCDIFF case (a CD-sized image and an xdelta3 patch)");
    app.add_option("--vcdiff-image-mib", o.vcdiffCase.imageMib, "the VCDIFF case's image size in MiB")
        ->capture_default_str()
        ->check(CLI::Range(2, 4096));
    bool onlyVcdiff = false;
    bool noIdentify = false;
    app.add_flag("--no-identify", noIdentify, "leave out the identify rows (beside rhash, on a CD, ten images, a CHD)");
    bool onlyIdentify = false;
    app.add_flag("--only-identify", onlyIdentify, "time only the identify rows");
    app.add_flag("--only-vcdiff", onlyVcdiff, "time only the VCDIFF case");
    bool noCd = false;
    app.add_flag("--no-cd", noCd, "leave out the raw CD case (EDC/ECC check, ECM image read)");
    bool onlyCd = false;
    app.add_flag("--only-cd", onlyCd, "time only the raw CD case");
    bool noCue = false;
    app.add_flag("--no-cue", noCue, "leave out the CUE case (a sheet and its track files beside the merged BIN)");
    bool onlyCue = false;
    app.add_flag("--only-cue", onlyCue, "time only the CUE case");
    // Returns from main by itself on a bad argument or on --help, so nothing below runs in those
    // cases.
    CLI11_PARSE(app, argc, argv);
    // Comes after parsing, so --smoke overrides the sizes and counts given beside it. It must also
    // come before the shifts below, which use its MiB values.
    if (o.smoke) {
        o.runs = 1;
        o.xdeltaRuns = 1;
        o.parameters.records = 3000;
        o.parameters.smallRecords = 1000;
        imageMib = 4;
        secondMib = 2;
        o.second.records = 1500;
        o.cdCase.sectors = 3000;
        o.cdCase.smallSectors = 1000;
        deltaMib = 4;
        datMib = 1;
    }
    o.deltaImageSize = deltaMib << 20;
    o.datBytes = datMib << 20;
    o.parameters.imageSize = imageMib << 20;
    o.second.imageSize = secondMib << 20;
    // Keeps the small count within the second case's records, as makeCase demands: the defaults
    // give min(400000, 10000) = 10000.
    o.second.smallRecords = std::min(o.second.records, o.parameters.smallRecords);
    // The second case has no xdelta3 row and no round-trip check, so its patched image would be
    // written for nothing.
    o.second.withPatchedImage = false;
    o.withSecond = !noSecond;
    o.xdelta = !noXdelta;
    o.chd = !noChd;
    o.vcdiff = !noVcdiff;
    // A reference into the options, so what is set here is what benchmark later passes on.
    tolvane::bench::VcdiffBenchOptions& v = o.vcdiffCase;
    // The separate cases use the main folder's name with a suffix, so they lie beside it and
    // follow --dir.
    v.folder = o.folder.string() + "-vcdiff";
    v.cli = TOLVANE_CLI_PATH;
    v.heapShim = TOLVANE_HEAP_SHIM_PATH;
    v.runs = o.runs;
    v.xdeltaRuns = o.xdeltaRuns;
    // Set here and not in the block above, which leaves the VCDIFF sizes alone; it overrides
    // --vcdiff-image-mib.
    if (o.smoke) {
        v.imageMib = 8;
        v.smallImageMib = 4;
    }
    tolvane::bench::CdBenchOptions& c = o.cdCase;
    c.folder = o.folder.string() + "-cd";
    c.cli = TOLVANE_CLI_PATH;
    c.reader = TOLVANE_READ_PATH;
    c.heapShim = TOLVANE_HEAP_SHIM_PATH;
    c.runs = o.runs;
    o.cd = !noCd;
    // The --only options are looked at one after another, so when several are given the first in
    // this order wins: CD, CUE, identify, VCDIFF. The large main case is not prepared for them.
    if (onlyCd) {
        return tolvane::bench::alone([&] { tolvane::bench::cdBenchmark(c); });
    }
    tolvane::bench::CueBenchOptions& cue = o.cueCase;
    cue.folder = o.folder.string() + "-cue";
    cue.cli = TOLVANE_CLI_PATH;
    cue.runs = o.runs;
    // The CUE case has no size option of its own and follows --cd-sectors, as does the CD of the
    // identify rows.
    cue.sectors = o.cdCase.sectors;
    o.cue = !noCue;
    if (onlyCue) {
        return tolvane::bench::alone([&] { tolvane::bench::cueBenchmark(cue); });
    }
    tolvane::bench::IdentifyBenchOptions& id = o.identifyCase;
    id.folder = o.folder.string() + "-identify";
    id.cli = TOLVANE_CLI_PATH;
    id.decoder = TOLVANE_DECODE_PATH;
    id.heapShim = TOLVANE_HEAP_SHIM_PATH;
    id.runs = o.runs;
    id.cdSectors = o.cdCase.sectors;
    // Follows --no-chd, so that switch also reaches the identify rows.
    id.chd = o.chd;
    o.identify = !noIdentify;
    if (onlyIdentify) {
        return tolvane::bench::alone([&] { tolvane::bench::identifyBenchmark(id); });
    }
    if (onlyVcdiff) {
        return tolvane::bench::alone([&] { tolvane::bench::vcdiffBenchmark(v); });
    }
    o.hot = !coldOnly;
    // The cold rows need only the first case, so the parts used by the hot rows or by the closing
    // cases are switched off. The patched image serves xdelta3 and the hot round-trip check,
    // neither of which runs here.
    if (coldOnly) {
        o.withSecond = false;
        o.xdelta = false;
        o.vcdiff = false;
        o.cd = false;
        o.cue = false;
        o.identify = false;
        o.parameters.withPatchedImage = false;
    }
    return tolvane::bench::reported([&] { return tolvane::bench::benchmark(o); });
}
