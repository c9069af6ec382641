#pragma once

// What the benchmark's cases share: running a program and failing loudly, timing methods in rounds, the tables and
// ratio lines of the report, the peak heap under the LD_PRELOAD shim, and the seeded bytes and little writers the
// cases' files are made of.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Spawn.h"

namespace tolvane::bench {

using Bytes = std::vector<std::uint8_t>;

// Says what went wrong on stderr and ends the benchmark with exit 1.
[[noreturn]] void fail(const std::string& what);

double median(std::vector<double> values);

// Runs the command; any exit besides 0 and `okExit` (a check that finds a misfit exits 1) ends the benchmark.
Finished mustRun(const Command& command, int okExit = 0);

// What a command printed on stdout.
std::string outputOf(const std::vector<std::string>& arguments);

// What a command prints on stdout, into a file; any exit besides 0 and `okExit` ends the benchmark.
void runInto(const Command& command, const std::filesystem::path& output, int okExit = 0);

bool sameFiles(const std::filesystem::path& a, const std::filesystem::path& b);

// The cores this process may run on, or -1 where the system does not say.
int usableCores();

// `image` as a CD of one track of `trackMode` packed by chdman into `folder`/`stem`.chd, once, and kept beside it.
std::filesystem::path packedChd(const std::filesystem::path& folder, const std::filesystem::path& image,
                                const std::string& stem, const std::string& trackMode, const std::string& what);

// The peak heap of one run of the command under the shim, or nothing when the shim wrote no report.
std::optional<std::int64_t> peakHeap(const std::filesystem::path& shim, Command command,
                                     const std::filesystem::path& report, int okExit = 0);

// A method of one command, timed in rounds beside the others of its case.
struct Timed {
    std::string key;
    std::string label;
    Command command;
    int okExit = 0;
    std::vector<double> times{};
    std::vector<double> cpu{};  // user + system seconds of the same runs
};

// One untimed round, then `runs` timed ones, each method once per round; `after` looks at each run's outcome.
void timeRounds(const std::string& what, int runs, std::vector<Timed>& methods,
                const std::function<void(const Timed&)>& after = {});

const Timed& timedByKey(const std::vector<Timed>& methods, const std::string& key);

// The table of times: a header, then a row a method with its runs, median, min, max and, where given, median CPU.
void printTimesHeader(bool withCpu);
void printTimesRow(const std::string& label, const std::vector<double>& times, const std::vector<double>* cpu);
void printTimes(const std::vector<Timed>& methods);

// The lines under "Ratios of medians": a ratio held against a target, one given for information, and a ratio of
// two medians with its upper bound.
void printRatio(const std::string& what, double value, const std::string& target, bool met);
void printInfo(const std::string& what, double value);
void printAtMost(const std::string& what, double a, double b, double target);

// The lines of a peak heap table: one run's peak, and the largest against its target.
void printHeap(const std::string& what, std::int64_t bytes);
void printHeapTarget(const std::string& what, std::int64_t bytes, const std::string& target,
                     const std::string& verdict);

// The peak heap of one run, printed as a row of the heap table; no report from the shim ends the benchmark.
std::int64_t heapRow(const std::filesystem::path& shim, const std::string& what, const Command& command,
                     const std::filesystem::path& report, int okExit = 0);

// Whether the first line of the case's stamp file is `description`: the case's files are current.
bool stampSays(const std::filesystem::path& stamp, const std::string& description);

// splitmix64: tiny, fast, and the same on every compiler (the standard distributions are not).
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : m_state(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    std::uint64_t below(std::uint64_t bound) { return bound == 0 ? 0 : next() % bound; }

    void fill(std::uint8_t* out, std::size_t count) {
        std::size_t i = 0;
        for (; i + 8 <= count; i += 8) {
            const std::uint64_t word = next();
            std::memcpy(out + i, &word, 8);
        }
        if (i < count) {
            const std::uint64_t word = next();
            std::memcpy(out + i, &word, count - i);
        }
    }

private:
    std::uint64_t m_state;
};

// xorshift64, for the disc cases' sector bytes.
class XorShift64 {
public:
    explicit XorShift64(std::uint64_t seed) : m_state(seed) {}

    std::uint64_t next() {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return m_state;
    }

    // Each word's bytes lowest first.
    void fill(std::uint8_t* bytes, std::size_t size) {
        for (std::size_t at = 0; at < size; at += 8) {
            const std::uint64_t word = next();
            for (std::size_t b = 0; b < 8 && at + b < size; ++b) {
                bytes[at + b] = static_cast<std::uint8_t>(word >> (8 * b));
            }
        }
    }

private:
    std::uint64_t m_state;
};

std::uint8_t bcd(unsigned value);

// The variable-length number of UPS and BPS patches.
void putNumber(Bytes& out, std::uint64_t value);

// `bytes` bytes of `value`, lowest first.
void putLe(Bytes& out, std::uint64_t value, int bytes);

// Writes the file whole; a failed write throws.
void saveBytes(const std::filesystem::path& path, const Bytes& bytes);

}  // namespace tolvane::bench
