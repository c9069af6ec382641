#pragma once

#include <cstdint>

namespace tolvane::window {

// Maps the builder's 64-bit positions onto a progress bar's int range. Patches past 2 GiB are scaled down by a
// power of two, so that the last position still lands exactly on the bar's maximum.
class ProgressScale {
public:
    ProgressScale() = default;
    explicit ProgressScale(std::int64_t maximum);

    int maximum() const { return m_maximum; }
    // Values outside 0..maximum are held at the nearer end.
    int map(std::int64_t value) const;
    // Whether `value` fills enough of a bar `pixels` wide for a person to see it filled at all.
    bool visible(std::int64_t value, int pixels) const;

    static constexpr int kVisiblePixels = 2;

private:
    std::int64_t m_fullMaximum = 0;
    int m_shift = 0;
    int m_maximum = 0;
};

}  // namespace tolvane::window
