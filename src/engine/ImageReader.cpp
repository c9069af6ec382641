#include "engine/ImageReader.h"

#include <algorithm>
#include <cstring>

namespace tolvane::engine {

namespace {

// How far past the previous read a new one may start and still count as part of an ascending run.
constexpr std::int64_t kNearby = std::int64_t{256} * 1024;

}  // namespace

ImageReader::ImageReader(File image) : m_file(std::move(image)), m_size(m_file.size()) {}

void ImageReader::read(std::int64_t offset, std::span<std::uint8_t> out) {
    const std::int64_t wanted = static_cast<std::int64_t>(out.size());
    const std::int64_t available = std::clamp<std::int64_t>(m_size - offset, 0, wanted);
    std::fill(out.begin() + available, out.end(), std::uint8_t{0});
    if (available == 0) {
        return;
    }
    const auto count = static_cast<std::size_t>(available);
    const bool inWindow = offset >= m_windowStart && offset + available <= m_windowStart + m_windowLength;
    const bool nearby = offset >= m_lastEnd - kNearby && offset <= m_lastEnd + kNearby;
    m_lastEnd = offset + available;
    if (inWindow) {
        std::memcpy(out.data(), m_window.data() + (offset - m_windowStart), count);
        return;
    }
    if (!nearby) {
        // A jump: one read of just these bytes, keeping the window for a run that may resume.
        m_file.readExactlyAt(offset, out.first(count));
        return;
    }
    if (m_window.empty()) {
        m_window.resize(kWindowSize);
    }
    const std::int64_t length = std::min<std::int64_t>(static_cast<std::int64_t>(kWindowSize), m_size - offset);
    m_windowStart = offset;
    m_windowLength = 0;
    m_file.readExactlyAt(offset, std::span<std::uint8_t>(m_window.data(), static_cast<std::size_t>(length)));
    m_windowLength = length;
    std::memcpy(out.data(), m_window.data(), count);
}

}  // namespace tolvane::engine
