#pragma once

#include <QRect>

namespace tolvane::window {

// The layout is given in twips (1/1440 inch); Qt works in device-independent pixels of 1/96 inch, so 15 twips
// make one pixel and high-DPI scaling does the rest.
inline constexpr int kTwipsPerPixel = 15;

// The one rounding rule of the layout: to the nearest pixel, halves away from zero.
constexpr int twipsToPixels(int twips) {
    const int half = kTwipsPerPixel / 2;
    return twips >= 0 ? (twips + half) / kTwipsPerPixel : -((-twips + half) / kTwipsPerPixel);
}

constexpr QRect twipsRect(int left, int top, int width, int height) {
    return QRect(twipsToPixels(left), twipsToPixels(top), twipsToPixels(width), twipsToPixels(height));
}

}  // namespace tolvane::window
