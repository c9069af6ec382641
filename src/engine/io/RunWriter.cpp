/*
 * Gathers pieces in memory as one contiguous run that begins at file offset m_start, and hands
 * that run to the file when a piece cannot join it or flush() is called.
 */
#include "engine/io/RunWriter.h"

#include <algorithm>
#include <cstring>

#include "engine/io/File.h"

namespace tolvane::engine {

void RunWriter::write(std::int64_t target, std::span<const std::uint8_t> data) {
    if (data.empty()) {
        return;
    }
    const auto length = static_cast<std::int64_t>(data.size());
    const auto runEnd = m_start + static_cast<std::int64_t>(m_run.size());
    // A piece may begin inside the run or right at its end, but not before it or past a gap: with
    // a run over [100, 110), targets 100 to 110 can join.
    const bool joins = !m_run.empty() && target >= m_start && target <= runEnd &&
                       std::max(runEnd, target + length) - m_start <= static_cast<std::int64_t>(kMaxRun);
    if (!joins) {
        flush();
        m_start = target;
    }
    const auto at = static_cast<std::size_t>(target - m_start);
    if (at + data.size() > m_run.size()) {
        m_run.resize(at + data.size());
    }
    std::memcpy(m_run.data() + at, data.data(), data.size());
}

void RunWriter::flush() {
    if (!m_run.empty()) {
        m_file.writeAt(m_start, m_run);
        m_run.clear();
    }
}

}  // namespace tolvane::engine
