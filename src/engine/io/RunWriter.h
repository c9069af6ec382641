#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tolvane::engine {

class File;

// Writes records' data into a file, joining records that continue or overlap the one before into one write,
// so that a patch of back-to-back records costs a few large writes rather than one per record. Later data wins
// where records overlap, as it would written one by one. Writing past the file's end grows it, with zeros
// between.
class RunWriter {
public:
    static constexpr std::size_t kMaxRun = std::size_t{1} << 20;

    explicit RunWriter(File& file) : m_file(file) { m_run.reserve(kMaxRun); }

    void write(std::int64_t target, std::span<const std::uint8_t> data);
    // Writes what is still held; call before syncing or closing the file.
    void flush();

private:
    File& m_file;
    std::vector<std::uint8_t> m_run;
    std::int64_t m_start = 0;
};

}  // namespace tolvane::engine
