/*
 * Shrinks a font until every caption fits its box, trying the condensed face at each size before
 * stepping down.
 */
#include "window/WindowFont.h"

#include <QFontMetrics>

namespace tolvane::window {

namespace {

constexpr double kSmallestPointSize = 6.0;
constexpr double kPointStep = 0.5;

// Point sizes drop by half a point while they stay at 6 or above; a font set in pixels reports a
// point size of -1 and loses one pixel at a time instead.
bool smaller(QFont& font) {
    if (font.pointSizeF() > 0) {
        if (font.pointSizeF() - kPointStep < kSmallestPointSize) {
            return false;
        }
        font.setPointSizeF(font.pointSizeF() - kPointStep);
        return true;
    }
    if (font.pixelSize() <= 8) {
        return false;
    }
    font.setPixelSize(font.pixelSize() - 1);
    return true;
}

}  // namespace

bool captionsFit(const QFont& font, const std::vector<CaptionBox>& captions) {
    const QFontMetrics metrics(font);
    for (const auto& caption : captions) {
        if (metrics.horizontalAdvance(caption.text) + caption.padding > caption.box.width() ||
            metrics.height() > caption.box.height()) {
            return false;
        }
    }
    return true;
}

QFont fittedFont(const QFont& base, const std::vector<CaptionBox>& captions) {
    QFont font = base;
    do {
        if (captionsFit(font, captions)) {
            return font;
        }
        // Condensing a copy lets the next smaller size be tried at the base's width first.
        QFont condensed = font;
        condensed.setStretch(QFont::Condensed);
        if (captionsFit(condensed, captions)) {
            return condensed;
        }
    } while (smaller(font));
    // Nothing fitted, so the smallest size reached is returned uncondensed.
    return font;
}

}  // namespace tolvane::window
