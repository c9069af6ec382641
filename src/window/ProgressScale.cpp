/*
 * Halves a 64-bit maximum until it fits an int, then shifts every clamped position by the same
 * number of bits.
 */
#include "window/ProgressScale.h"

#include <algorithm>
#include <limits>

namespace tolvane::window {

ProgressScale::ProgressScale(std::int64_t maximum) : m_fullMaximum(std::max<std::int64_t>(maximum, 0)) {
    // A maximum of 3,000,000,000 takes one shift and becomes 1,500,000,000.
    while ((m_fullMaximum >> m_shift) > std::numeric_limits<int>::max()) {
        ++m_shift;
    }
    m_maximum = static_cast<int>(m_fullMaximum >> m_shift);
}

int ProgressScale::map(std::int64_t value) const {
    return static_cast<int>(std::clamp<std::int64_t>(value, 0, m_fullMaximum) >> m_shift);
}

// Multiplied across to avoid division: with maximum 100 and 200 pixels, 1 is already visible.
bool ProgressScale::visible(std::int64_t value, int pixels) const {
    return std::int64_t{map(value)} * pixels >= std::int64_t{kVisiblePixels} * m_maximum;
}

}  // namespace tolvane::window
