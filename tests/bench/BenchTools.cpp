/*
 * Carries out the benchmark's runs and prints its report. Commands pass through mustRun, runInto
 * or peakHeap, which end the process through fail on an unexpected exit, so callers may use a
 * result without checking it. timeRounds appends seconds to each Timed, timedByKey finds one again
 * by key, and the print functions reduce the collected times to medians. The byte writers at the
 * end append to a buffer that saveBytes then stores in one go.
 */
#include "BenchTools.h"

#include <sched.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace tolvane::bench {

void fail(const std::string& what) {
    std::cerr << "tolvane_bench: " << what << '\n';
    std::exit(1);
}

// Takes a copy, so sorting leaves the caller's values in run order. There must be at least one
// value. An even count averages the middle two: 1, 2, 3, 10 gives 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Finished mustRun(const Command& command, int okExit) {
    Finished finished = run(command);
    // With the default okExit of 0 both tests are the same, and only a zero exit passes.
    if (finished.exitCode != 0 && finished.exitCode != okExit) {
        fail("failed (exit " + std::to_string(finished.exitCode) + "): " + show(command) + "\n" + finished.errors);
    }
    return finished;
}

namespace {

std::string shellLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        line += "'" + argument + "' ";
    }
    return line;
}

}  // namespace

// The exit status is not looked at, and a pipe that cannot be opened gives the same empty text as
// a command that prints nothing.
std::string outputOf(const std::vector<std::string>& arguments) {
    std::string text;
    if (FILE* pipe = ::popen(shellLine(arguments).c_str(), "r"); pipe != nullptr) {
        std::array<char, 4096> buffer{};
        for (std::size_t n = 0; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
            text.append(buffer.data(), n);
        }
        ::pclose(pipe);
    }
    return text;
}

void runInto(const Command& command, const fs::path& output, int okExit) {
    const std::string line = shellLine(command.arguments) + "> '" + output.string() + "'";
    const int status = std::system(line.c_str());
    // WIFEXITED comes first because WEXITSTATUS means something only for a normal exit; a shell
    // ended by a signal fails here.
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != okExit)) {
        fail("failed: " + line);
    }
}

// cmp exits 0 only for equal contents, so a file that is missing or unreadable counts as
// different.
bool sameFiles(const fs::path& a, const fs::path& b) {
    return run(Command{{"cmp", "-s", a.string(), b.string()}, {}}).exitCode == 0;
}

int usableCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Counts the CPUs in the affinity mask, which can be fewer than the machine has, for example
    // under taskset.
    return ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : -1;
}

fs::path packedChd(const fs::path& folder, const fs::path& image, const std::string& stem, const std::string& trackMode,
                   const std::string& what) {
    fs::path chd = folder / (stem + ".chd");
    // An existing CHD is reused while it is at least as new as the image; rewriting the image
    // makes the next call pack again.
    if (fs::exists(chd) && fs::last_write_time(chd) >= fs::last_write_time(image)) {
        return chd;
    }
    const fs::path cue = folder / (stem + ".cue");
    const fs::path part = folder / (stem + ".chd.part");
    // The cue sheet names the image without its folder, so the image must lie in `folder` too. The
    // temporary stream closes at the end of this statement, so the sheet is on disk before chdman
    // reads it.
    std::ofstream(cue) << "FILE \"" << image.filename().string() << "\" BINARY\n  TRACK 01 " << trackMode
                       << "\n    INDEX 01 00:00:00\n";
    std::cout << "Packing " << what << " with chdman createcd (once) ..." << std::endl;
    // Packing goes to a .part file that is renamed only after success; an interrupted run
    // therefore leaves no .chd for the check above to accept. The -f lets chdman overwrite a
    // leftover .part.
    mustRun({{"chdman", "createcd", "-f", "-i", cue.string(), "-o", part.string()}, {}});
    fs::rename(part, chd);
    return chd;
}

std::optional<std::int64_t> peakHeap(const fs::path& shim, Command command, const fs::path& report, int okExit) {
    // Removes the last run's report, which would otherwise be read as this run's if the shim wrote
    // nothing.
    fs::remove(report);
    // `command` is a copy, so the preload does not leak into the caller's later, timed runs.
    command.environment.push_back("LD_PRELOAD=" + shim.string());
    command.environment.push_back("TOLVANE_HEAP_REPORT=" + report.string());
    mustRun(command, okExit);
    std::ifstream in(report);
    std::string word;
    std::int64_t bytes = 0;
    // The report must start with the word and a number, as in "peak_heap_bytes 1048576"; a missing
    // or different one gives nothing.
    if (in >> word >> bytes && word == "peak_heap_bytes") {
        return bytes;
    }
    return std::nullopt;
}

void timeRounds(const std::string& what, int runs, std::vector<Timed>& methods,
                const std::function<void(const Timed&)>& after) {
    std::cout << "Timing " << what << ": 1 untimed round, then " << runs << " rounds ..." << std::endl;
    // Round 0 is the untimed one, so 5 runs start each method 6 times. Going through all methods
    // within a round spreads a slow drift of the machine over them instead of loading it onto one.
    for (int round = 0; round <= runs; ++round) {
        for (Timed& m : methods) {
            const Finished finished = mustRun(m.command, m.okExit);
            if (round > 0) {
                m.times.push_back(finished.seconds);
                m.cpu.push_back(finished.cpuSeconds);
            }
            // Called after the untimed round's runs as well, when the method's times may still be
            // empty.
            if (after) {
                after(m);
            }
        }
    }
}

// The reference points into `methods` and lasts only until that vector is changed or destroyed.
const Timed& timedByKey(const std::vector<Timed>& methods, const std::string& key) {
    const auto found = std::find_if(methods.begin(), methods.end(), [&](const Timed& m) { return m.key == key; });
    if (found == methods.end()) {
        fail("no timed method " + key);
    }
    return *found;
}

void printTimesHeader(bool withCpu) {
    std::printf("%-84s %4s %8s %8s %8s", "", "runs", "median", "min", "max");
    if (withCpu) {
        std::printf(" %8s", "CPU");
    }
    std::printf("\n");
}

// `times` must not be empty, since the minimum and maximum are dereferenced. Each figure is 7 wide
// plus its "s", which fits the header's columns of 8.
void printTimesRow(const std::string& label, const std::vector<double>& times, const std::vector<double>* cpu) {
    std::printf("%-84s %4zu %7.3fs %7.3fs %7.3fs", label.c_str(), times.size(), median(times),
                *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()));
    if (cpu != nullptr) {
        std::printf(" %7.3fs", median(*cpu));
    }
    std::printf("\n");
}

void printTimes(const std::vector<Timed>& methods) {
    printTimesHeader(true);
    for (const Timed& m : methods) {
        printTimesRow(m.label, m.times, &m.cpu);
    }
}

void printRatio(const std::string& what, double value, const std::string& target, bool met) {
    std::printf("  %-64s %8.2fx   target %-8s %s\n", what.c_str(), value, target.c_str(), met ? "met" : "MISSED");
}

void printInfo(const std::string& what, double value) {
    std::printf("  %-64s %8.2fx\n", what.c_str(), value);
}

void printAtMost(const std::string& what, double a, double b, double target) {
    std::printf("  %-64s %8.2fx   target <= %gx %s\n", what.c_str(), a / b, target, a / b <= target ? "met" : "MISSED");
}

void printHeap(const std::string& what, std::int64_t bytes) {
    std::printf("  %-64s %9.2f MiB\n", what.c_str(), static_cast<double>(bytes) / 1048576.0);
}

void printHeapTarget(const std::string& what, std::int64_t bytes, const std::string& target,
                     const std::string& verdict) {
    std::printf("  %-64s %9.2f MiB   target %-8s %s\n", what.c_str(), static_cast<double>(bytes) / 1048576.0,
                target.c_str(), verdict.c_str());
}

std::int64_t heapRow(const fs::path& shim, const std::string& what, const Command& command, const fs::path& report,
                     int okExit) {
    const auto peak = peakHeap(shim, command, report, okExit);
    if (!peak) {
        fail("the heap shim wrote no report for " + what);
    }
    printHeap(what, *peak);
    return *peak;
}

bool stampSays(const fs::path& stamp, const std::string& description) {
    std::ifstream in(stamp);
    std::string line;
    // A missing or empty stamp fails the getline and so counts as not current.
    return std::getline(in, line) && line == description;
}

// Tens go in the high four bits and units in the low four, so 59 becomes 0x59. Two digits are all
// that fit: `value` must be 0 to 99.
std::uint8_t bcd(unsigned value) {
    return static_cast<std::uint8_t>(((value / 10) << 4) | (value % 10));
}

void putNumber(Bytes& out, std::uint64_t value) {
    for (;;) {
        const auto low = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
        if (value == 0) {
            out.push_back(low | 0x80);
            return;
        }
        out.push_back(low);
        // The high bit marks the last byte. Taking one off for each further byte gives every value
        // a single encoding, with no overlap between lengths: 127 is FF, 128 is 00 80, and 300 is
        // 2C 81 (300 >> 7 is 2, less one is 1).
        --value;
    }
}

void putLe(Bytes& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

void saveBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings out write errors that the destructor would swallow; a failed open is
    // caught by the same test.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

}  // namespace tolvane::bench
